/*
 * Holds the small text tools the reader uses on HTML: escaping, entity decoding, whitespace
 * collapsing, tag stripping, attribute and meta lookup, shortening and word counts. They scan
 * strings or run patterns and build no document tree. Lookups return decoded text, so a caller
 * that puts a result back into HTML must escape it again. Tag stripping and meta lookup both
 * decode entities before collapsing whitespace, so that blanks written as entities are collapsed
 * too. Apart from compiled patterns nothing is kept between calls.
 */
#include "mirl/reading/html_text.hpp"

#include <cmath>
#include <cstring>

#include "util/regex.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::reading {
namespace {

// Goes once from left to right and does not search what it has just inserted: "&amp;amp;" with
// "&amp;" to "&" gives "&amp;". The text to find must not be empty, or the search would stay in
// one place for ever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  auto at = s.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t copied = 0;
  while (at != std::string::npos) {
    out.append(s, copied, at - copied);
    out.append(to);
    copied = at + from.size();
    at = s.find(from, copied);
  }
  out.append(s, copied, std::string::npos);
  s = std::move(out);
}

// Apostrophes are left alone in both modes, so an escaped attribute value has to stand between
// double quotes.
std::string escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quote) {
          out += "&quot;";
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
  return out;
}

// The bytes that can start a White_Space character: ASCII white space and
// the lead bytes of U+0085/U+00A0, U+1680, U+2000..U+205F and U+3000.
bool may_start_space(unsigned char b) {
  return b == ' ' || (b >= '\t' && b <= '\r') || b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3;
}

// Group 0 is the whole match, so group 1 is the first capture. No match and a capture that took no
// part both give nullopt; an empty capture gives an empty string.
std::optional<std::string> first_group(const util::Regex& re, std::string_view text) {
  auto m = re.find(text);
  if (!m || m->groups.size() < 2 || !m->groups[1]) return std::nullopt;
  return std::string(*m->groups[1]);
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return util::is_unicode_alnum(static_cast<std::int32_t>(c));
}

}  // namespace

bool counts_as_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2FA1F);
}

std::string escape_html_text(std::string_view text) { return escape(text, false); }

std::string escape_html_attr(std::string_view text) { return escape(text, true); }

std::string decode_html_entities(std::string_view text) {
  std::string s(text);
  if (s.find('&') == std::string::npos) return s;
  replace_all(s, "&amp;", "&");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&#39;", "'");
  replace_all(s, "&nbsp;", " ");
  return s;
}

// A space is written only in front of a run that follows another, so both ends come out trimmed: "
// a \n b " becomes "a b". Text of nothing but white space becomes empty.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of characters that are not white space, copied at once.
    const std::size_t start = i;
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      // Stepping by single bytes may land inside a character. That does no harm, as UTF-8
      // continuation bytes (0x80 to 0xBF) are never among the lead bytes tested.
      if (!may_start_space(b)) {
        ++i;
        continue;
      }
      const auto d = text::decode_at(text, i);
      // The lead byte only hints at a space, as many other characters share it; the decoded
      // character decides.
      if (text::is_white_space(d.cp)) break;
      i += d.len;
    }
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, i - start));
    }
    while (i < text.size() && may_start_space(static_cast<unsigned char>(text[i]))) {
      const auto d = text::decode_at(text, i);
      if (!text::is_white_space(d.cp)) break;
      i += d.len;
    }
  }
  return out;
}

std::string strip_html_tags(std::string_view html) {
  // Every match of (?is)<[^>]+> becomes one space: a "<" with at least one
  // character before the next ">". Without a later ">" nothing more matches.
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from < html.size()) {
    const auto* lt = static_cast<const char*>(std::memchr(html.data() + from, '<', html.size() - from));
    if (lt == nullptr) break;
    const auto open = static_cast<std::size_t>(lt - html.data());
    const auto* gt = static_cast<const char*>(std::memchr(lt + 1, '>', html.size() - open - 1));
    if (gt == nullptr) break;
    const auto close = static_cast<std::size_t>(gt - html.data());
    if (close == open + 1) {  // "<>" is no tag; the ">" may close a later one
      // Moves on by one byte only, past the "<", so the next search starts at the ">".
      from = open + 1;
      continue;
    }
    out.append(html.substr(copied, open - copied));
    // The space keeps neighbouring blocks apart: "<p>a</p><p>b</p>" gives "a b", not "ab".
    out += ' ';
    copied = close + 1;
    from = close + 1;
  }
  out.append(html.substr(copied));
  // Entities are decoded after the tags are gone, so an escaped "&lt;b&gt;" in the text survives
  // as visible "<b>" instead of being stripped.
  return collapse_whitespace(decode_html_entities(out));
}

// The name goes into the pattern as it stands, so it must hold no regex signs. Only values in
// double quotes, with no blanks around the "=", are found.
std::optional<std::string> html_attr_value(std::string_view attrs, std::string_view name) {
  const util::Regex re(std::string(name) + R"re(="([^"]*)")re");
  auto value = first_group(re, attrs);
  if (!value) return std::nullopt;
  return decode_html_entities(*value);
}

std::optional<std::string> meta_content(std::string_view html, std::string_view key) {
  const std::string quoted = util::regex_quote(key);
  // Attributes may come in either order, so a second pattern with content first is tried when this
  // one finds nothing. The key is quoted to be matched literally.
  const util::Regex key_first(R"((?is)<meta\b[^>]*?(?:property|name)\s*=\s*["'])" + quoted +
                              R"(["'][^>]*?content\s*=\s*["']([^"']*)["'])");
  auto value = first_group(key_first, html);
  if (!value) {
    const util::Regex content_first(R"((?is)<meta\b[^>]*?content\s*=\s*["']([^"']*)["'][^>]*?(?:property|name)\s*=\s*["'])" +
                                    quoted + R"(["'])");
    value = first_group(content_first, html);
  }
  if (!value) return std::nullopt;
  auto text = collapse_whitespace(decode_html_entities(*value));
  // Blank content counts as absent, so callers can go on to their next source.
  if (text.empty()) return std::nullopt;
  return text;
}

// Both keys share one pattern, so the earlier matching tag wins, whichever key it has. Unlike
// meta_content, it demands content of at least one character and does not trim it.
std::optional<std::string> og_image_url(std::string_view html) {
  static const util::Regex key_first(
      R"((?is)<meta\b[^>]*?(?:property|name)\s*=\s*["'](?:og:image|twitter:image)["'][^>]*?content\s*=\s*["']([^"']+)["'])");
  static const util::Regex content_first(
      R"((?is)<meta\b[^>]*?content\s*=\s*["']([^"']+)["'][^>]*?(?:property|name)\s*=\s*["'](?:og:image|twitter:image)["'])");
  auto value = first_group(key_first, html);
  if (!value) value = first_group(content_first, html);
  if (!value) return std::nullopt;
  return decode_html_entities(*value);
}

// The limit counts characters, and the ellipsis comes on top of it: with a limit of 3, "abcd"
// becomes "abc…" while "abc" stays unchanged.
std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size() && count < max_chars) {
    i += text::decode_at(text, i).len;
    ++count;
  }
  if (i >= text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out += "\u2026";
  return out;
}

// Each CJK character counts as one, and so does each unbroken run of other letters and digits. A
// CJK character ends a run, so "a你b" counts 3; so does punctuation, so "don't" counts 2.
WordCount count_words(std::string_view text) {
  std::uint64_t cjk = 0;
  std::uint64_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = text::decode_at(text, i);
    i += d.len;
    if (counts_as_cjk(d.cp)) {
      ++cjk;
      in_word = false;
    } else if (is_word_char(d.cp)) {
      if (!in_word) ++words;
      in_word = true;
    } else {
      in_word = false;
    }
  }
  WordCount out;
  const std::uint64_t total = cjk + words;
  out.word_count = total > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(total);
  // Both shares are added before rounding up: 800 CJK characters and 230 words make 2 + 1 = 3
  // minutes, and one more character makes it 4.
  const double minutes = std::ceil(static_cast<double>(cjk) / 400.0 + static_cast<double>(words) / 230.0);
  out.reading_minutes = minutes >= 4294967295.0 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(minutes);
  if (total > 0 && out.reading_minutes == 0) out.reading_minutes = 1;
  return out;
}

}  // namespace mirl::reading
