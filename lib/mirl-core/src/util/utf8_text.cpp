/*
 * Replaces malformed UTF-8, classifies code points and lower-cases whole texts, with ICU supplying
 * the character data and case mapping.
 */
#include "util/utf8_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <cstdint>
#include <memory>

namespace mirl::util {

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    // On failure len covers the malformed part, so E2 82 followed by "b" becomes one U+FFFD and
    // then "b".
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
  // Lets the negative result of decode_utf8 for malformed input be passed in directly.
  if (cp < 0) return false;
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  if (u_isUAlphabetic(cp)) return true;
  const auto t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};

}  // namespace

std::string to_lower_full(std::string_view text) {
  // Opened once per thread and reused; if opening fails it stays null and later calls on that
  // thread return their text unchanged.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
  }();
  if (!map || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // ICU has set n to the length needed, so the second attempt has room. Lower-casing can
      // lengthen text: U+0130 grows from two bytes to three.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace mirl::util
