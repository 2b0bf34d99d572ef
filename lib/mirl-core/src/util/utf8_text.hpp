#pragma once
// Small UTF-8 helpers shared by the scanners and the inbox reader. The
// character classes are Unicode's (through ICU), not the C locale's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirl::util {

// Whole text is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// Decodes the code point at `pos`; sets `len` to its byte length. An
// ill-formed sequence gives -1 with len = length of its maximal subpart (>= 1).
std::int32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) noexcept;

// Replaces every ill-formed subsequence with U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view s);

// Unicode White_Space.
bool is_unicode_space(std::int32_t cp) noexcept;

// Alphabetic, or a number of category Nd, Nl or No. "_" is not.
bool is_unicode_alnum(std::int32_t cp) noexcept;

std::string_view trim_unicode_space_start(std::string_view s) noexcept;
std::string_view trim_unicode_space_end(std::string_view s) noexcept;
inline std::string_view trim_unicode_space(std::string_view s) noexcept {
  return trim_unicode_space_end(trim_unicode_space_start(s));
}

}  // namespace mirl::util
