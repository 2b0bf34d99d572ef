#include "util/utf8_text.hpp"

#include <unicode/uchar.h>

#include <cstring>

namespace mirl::util {

namespace {

// Second-byte bounds per lead byte, from the well-formed table of Unicode
// chapter 3; anything outside them starts an ill-formed sequence.
struct LeadInfo {
  std::uint8_t len;
  std::uint8_t lo;
  std::uint8_t hi;
};

constexpr LeadInfo lead_info(unsigned char b) noexcept {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::int32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[pos];
  const LeadInfo li = lead_info(b0);
  if (li.len == 1) {
    len = 1;
    return b0;
  }
  if (li.len == 0) {
    len = 1;
    return -1;
  }
  std::int32_t cp = b0 & (0xFF >> (li.len + 1));
  std::size_t i = 1;
  for (; i < li.len; ++i) {
    if (pos + i >= n) break;
    const unsigned char b = p[pos + i];
    const unsigned char lo = i == 1 ? li.lo : 0x80;
    const unsigned char hi = i == 1 ? li.hi : 0xBF;
    if (b < lo || b > hi) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = i;
  return i == li.len ? cp : -1;
}

bool is_valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case; test eight bytes at once.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (decode_utf8(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    if (decode_utf8(s, i, len) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool is_unicode_alnum(std::int32_t cp) noexcept {
  if (cp < 0) return false;
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  if (u_isUAlphabetic(cp)) return true;
  const auto t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace mirl::util
