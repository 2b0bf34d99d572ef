/*
 * Handles text at byte level: fixed-width hex, UTF-8 stepping in both directions, trimming, line
 * splitting, strict integer parsing and debug quoting. The White_Space functions move by decode_at
 * or decode_before, which report a malformed byte as U+FFFD of length 1, so such a byte ends a
 * trim and a forward scan still advances. The trims return views into the caller's text, which
 * must outlive them, while LineIndex keeps only offsets.
 */
#include "util/text.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace mirl::text {

std::string hex16(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit back, four low bits at a time, so 0x1a2b gives twelve zeros and then
  // 1a2b.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    v >>= 4;
  }
  return out;
}

namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

Decoded decode_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {0, 0};
  std::size_t len = 0;
  const std::int32_t cp = decode_utf8(s, pos, len);
  // The length is 1, not the maximal subpart decode_utf8 reports, so a cut-off E2 82 yields two
  // U+FFFD, one per step.
  if (cp < 0) return {0xFFFD, 1};
  return {static_cast<char32_t>(cp), len};
}

Decoded decode_before(std::string_view s, std::size_t pos) {
  if (pos == 0 || pos > s.size()) return {0, 0};
  std::size_t start = pos - 1;
  std::size_t steps = 0;
  while (start > 0 && steps < 3 && (byte_at(s, start) & 0xC0) == 0x80) --start, ++steps;
  Decoded d = decode_at(s, start);
  // The sequence found must end exactly at pos. For bytes 61 80 and pos 2 the search backs up to
  // 61, which decodes to length 1 rather than 2, so the stray 80 is reported alone.
  if (d.len != pos - start) return {0xFFFD, 1};
  return d;
}

bool is_valid_utf8(std::string_view s) noexcept {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case; test eight bytes at once.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A set top bit in one of the eight bytes means non-ASCII; the decoder below takes one
      // character, then this test is tried again.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    std::size_t len = 0;
    if (decode_utf8(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  if (pos == 0 || pos == s.size()) return true;
  if (pos > s.size()) return false;
  return (byte_at(s, pos) & 0xC0) != 0x80;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_space_tab_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space_tab(s[i])) ++i;
  return s.substr(i);
}

std::string_view trim_space_tab_end(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && is_space_tab(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trim_space_tab(std::string_view s) { return trim_space_tab_end(trim_space_tab_start(s)); }

std::string_view trim_ascii_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ascii_ws(s[i])) ++i;
  std::size_t n = s.size();
  while (n > i && is_ascii_ws(s[n - 1])) --n;
  return s.substr(i, n - i);
}

std::size_t skip_white_space(std::string_view s, std::size_t pos, std::size_t limit) {
  limit = std::min(limit, s.size());
  while (pos < limit) {
    Decoded d = decode_at(s, pos);
    // A character that would cross limit is not skipped, so the result does not split it.
    if (!is_white_space(d.cp) || pos + d.len > limit) break;
    pos += d.len;
  }
  return pos;
}

std::string_view trim_white_space_start(std::string_view s) { return s.substr(skip_white_space(s, 0, s.size())); }

std::string_view trim_white_space_end(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0) {
    Decoded d = decode_before(s, n);
    if (!is_white_space(d.cp)) break;
    n -= d.len;
  }
  return s.substr(0, n);
}

std::string_view trim_white_space(std::string_view s) { return trim_white_space_end(trim_white_space_start(s)); }

bool contains_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_at(s, i);
    if (is_white_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

LineIndex::LineIndex(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    Line l;
    l.start = start;
    if (nl == std::string_view::npos) {
      l.content_end = text.size();
      l.next = text.size();
    } else {
      // For "a\r\nb" the first line gets content_end 1 and next 3. The nl > start test keeps the
      // look-back inside the text when it opens with a newline.
      l.content_end = (nl > start && text[nl - 1] == '\r') ? nl - 1 : nl;
      l.next = nl + 1;
    }
    lines_.push_back(l);
    start = l.next;
  }
}

std::optional<std::size_t> LineIndex::line_of(std::size_t offset) const {
  if (lines_.empty() || offset >= lines_.back().next) return std::nullopt;
  auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                             [](std::size_t off, const Line& l) { return off < l.start; });
  return static_cast<std::size_t>(it - lines_.begin()) - 1;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d against the maximum without computing it. For 18446744073709551615 the last
    // step compares equal and passes; with a final 6 the bound drops by one and the text is
    // refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint8_t> parse_u8(std::string_view s) {
  auto v = parse_u64(s);
  if (!v || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // parse_u64 accepts a plus of its own, so a second sign, as in "-+5", has to be refused here.
  if (s.empty() || s[0] == '+') return std::nullopt;
  auto mag = parse_u64(s);
  if (!mag) return std::nullopt;
  constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*mag > kMaxPos + 1) return std::nullopt;
    // A magnitude of 2^63 does not fit a positive int64, so the minimum is returned without
    // negating.
    if (*mag == kMaxPos + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*mag);
  }
  if (*mag > kMaxPos) return std::nullopt;
  return static_cast<std::int64_t>(*mag);
}

bool is_base36_lower(std::string_view s) {
  // An empty text passes, since all_of holds for an empty range.
  return std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z'); });
}

void append_debug_quoted(std::string& out, std::string_view s, C1Controls c1) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    if (c1 == C1Controls::Escape && c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace mirl::text
