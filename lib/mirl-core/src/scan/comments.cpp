/*
 * Finds lines whose comment opens with a task marker and adds them to the report with path and
 * line number. scan_code_comments searches the whole text for marker-like letter pairs, confirms a
 * full marker, works out the line around it and hands that line to scan_line. There the comment's
 * start is looked for outside quotes, the marker must come first in the body, and the remaining
 * text is trimmed and checked against the known keys. Lines are judged one by one, so quote state
 * does not carry over.
 */
#include <array>
#include <cstring>

#include "mirl/scan.hpp"
#include "scan/lines.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirl::scan {

namespace {

// Upper-case, because only the scanned text is folded before comparing. A new marker also needs
// its first two letters in both loops of next_marker_candidate, unless they are there already, or
// the search does not stop at it.
constexpr std::array<std::string_view, 4> kMarkers = {"TODO", "FIXME", "HACK", "XXX"};

bool starts_with_ascii_nocase(std::string_view s, std::string_view upper) {
  if (s.size() < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Where the comment body starts on this (trimmed) line, or npos.
std::size_t comment_body_start(std::string_view t, CommentLeaders leaders) {
  if (t.starts_with('*') && !t.starts_with("*/")) return 1;  // block comment continuation
  // Bytes that need a closer look: quotes and the first bytes of the leaders.
  bool interesting[256] = {};
  interesting[static_cast<unsigned char>('"')] = interesting[static_cast<unsigned char>('\'')] =
      interesting[static_cast<unsigned char>('`')] = true;
  // The first byte is read unchecked, so a leader must not be empty.
  for (std::string_view leader : leaders) interesting[static_cast<unsigned char>(leader[0])] = true;
  char quote = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (quote != 0) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (!interesting[static_cast<unsigned char>(c)]) continue;
    if (is_quote(c)) {
      quote = c;
      continue;
    }
    for (std::string_view leader : leaders) {
      if (c == leader[0] && (leader.size() == 1 || (i + 1 < t.size() && t[i + 1] == leader[1]))) {
        return i + leader.size();
      }
    }
  }
  return std::string_view::npos;
}

std::string_view trim_chars(std::string_view s, std::string_view lead, std::string_view trail) {
  const std::size_t b = s.find_first_not_of(lead);
  if (b == std::string_view::npos) return {};
  s.remove_prefix(b);
  const std::size_t e = s.find_last_not_of(trail);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

void scan_line(std::string_view path, std::size_t number, std::string_view line, const TaskKeys& keys,
               ScanReport& report, CommentLeaders leaders) {
  const std::string_view t = text::trim_white_space_start(line);
  const std::size_t at = comment_body_start(t, leaders);
  if (at == std::string_view::npos) return;
  const std::string_view body = text::trim_white_space_start(t.substr(at));
  for (std::string_view marker : kMarkers) {
    if (!starts_with_ascii_nocase(body, marker)) continue;
    if (body.size() > marker.size()) {
      std::size_t len = 0;
      const auto next = util::decode_utf8(body, marker.size(), len);
      if (next == '_' || util::is_unicode_alnum(next)) continue;
    }
    std::string_view text = trim_chars(body.substr(marker.size()), "\t ()-:", "-/\t *>");
    text = text::trim_white_space(text);
    if (text.empty()) return;
    // A known text is counted, not reported. scan_tree_choosing_source passes empty keys at first
    // and makes this same test later, in drop_known.
    if (!keys.empty() && keys.contains(normalize_scan_text(text))) {
      ++report.stats.duplicates_filtered;
      return;
    }
    report.code_comments.push_back(CodeCommentFinding{std::string(path), number, std::string(marker), std::string(text)});
    return;
  }
}

// Offset of the first place at or after `from` that may start a marker: the
// letter pairs "to", "fi", "ha", "xx" in any ASCII case. Every marker begins
// with one of them, so lines without such a pair cannot hold a finding.
std::size_t next_marker_candidate(std::string_view s, std::size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i bit = _mm_set1_epi8(0x20);
  const __m128i t = _mm_set1_epi8('t'), f = _mm_set1_epi8('f'), h = _mm_set1_epi8('h'), x = _mm_set1_epi8('x');
  const __m128i o = _mm_set1_epi8('o'), ii = _mm_set1_epi8('i'), a = _mm_set1_epi8('a');
  // The second load starts one byte later and ends at i + 17, so that many bytes must remain.
  // Steps of 16 lose no pair, since c1 already holds the byte after the block.
  while (i + 17 <= n) {
    const __m128i c0 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), bit);
    const __m128i c1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1)), bit);
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(c0, t), _mm_cmpeq_epi8(c1, o)),
                     _mm_and_si128(_mm_cmpeq_epi8(c0, f), _mm_cmpeq_epi8(c1, ii))),
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(c0, h), _mm_cmpeq_epi8(c1, a)),
                     _mm_and_si128(_mm_cmpeq_epi8(c0, x), _mm_cmpeq_epi8(c1, x))));
    const int mask = _mm_movemask_epi8(hit);
    // Bit k stands for a pair starting at i + k, so the lowest set bit is the earliest.
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  for (; i + 1 < n; ++i) {
    const unsigned char c0 = p[i] | 0x20, c1 = p[i + 1] | 0x20;
    if ((c0 == 't' && c1 == 'o') || (c0 == 'f' && c1 == 'i') || (c0 == 'h' && c1 == 'a') || (c0 == 'x' && c1 == 'x'))
      return i;
  }
  return std::string_view::npos;
}

// Whether a whole marker (any ASCII case) starts at `at`.
bool marker_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  for (std::string_view marker : kMarkers)
    if (starts_with_ascii_nocase(rest, marker)) return true;
  return false;
}

}  // namespace

void scan_code_comments(std::string_view path, std::string_view text, const TaskKeys& keys, ScanReport& report,
                        CommentLeaders leaders) {
  // Only lines that hold a whole marker are examined; every other line would
  // be skipped by the per-line rules anyway. Line numbers are counted on the way.
  std::size_t line_start = 0;
  std::size_t number = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t hit = next_marker_candidate(text, pos);
    if (hit == std::string_view::npos) return;
    if (!marker_at(text, hit)) {
      // A mere pair, such as the "to" in "total", moves the search on by one byte and leaves the
      // line cursor behind for the loop below to catch up.
      pos = hit + 1;
      continue;
    }
    // Advance the line cursor to the line holding `hit`.
    for (;;) {
      const void* nl = std::memchr(text.data() + line_start, '\n', hit - line_start);
      if (nl == nullptr) break;
      line_start = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
      ++number;
    }
    const void* nl = std::memchr(text.data() + hit, '\n', text.size() - hit);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::size_t content_end = end;
    if (nl && content_end > line_start && text[content_end - 1] == '\r') --content_end;
    scan_line(path, number, text.substr(line_start, content_end - line_start), keys, report, leaders);
    if (!nl) return;
    line_start = end + 1;
    ++number;
    // scan_line has judged the whole line, so the search resumes after it and a line with two
    // markers is not reported twice.
    pos = line_start;
  }
}

}  // namespace mirl::scan
