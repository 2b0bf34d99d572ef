/*
 * Reduces text to a comparison key of lower-case alphanumeric words joined by single spaces, so
 * that case and punctuation do not tell two texts apart. Pure ASCII takes a shorter path.
 */
#include "mirl/scan.hpp"
#include "util/utf8_text.hpp"
#include "util/text.hpp"

namespace mirl::scan {

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The same key for ASCII text, where lower-casing and the alphanumeric test
// need no tables.
std::string normalize_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (char c : text) {
    c = text::ascii_lower(c);
    if (text::is_ascii_lower(c) || text::is_ascii_digit(c)) {
      // The space is written only once another word follows, so none leads or trails: "Fix: the
      // bug!" gives "fix the bug".
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

}  // namespace

std::string normalize_scan_text(std::string_view text) {
  if (is_ascii(text)) return normalize_ascii(text);
  // Lower-casing comes first, so the offsets and lengths below refer to the lowered copy, not to
  // the input.
  const std::string lower = util::to_lower_full(text);
  std::string out;
  out.reserve(lower.size());
  bool gap = false;
  std::size_t i = 0;
  while (i < lower.size()) {
    std::size_t len = 0;
    const auto cp = util::decode_utf8(lower, i, len);
    if (util::is_unicode_alnum(cp)) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(lower, i, len);
    } else {
      gap = true;
    }
    i += len;
  }
  return out;
}

}  // namespace mirl::scan
