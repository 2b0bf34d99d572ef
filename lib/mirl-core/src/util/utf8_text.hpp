#pragma once
// UTF-8 helpers of the scanners: a fast validity check, decoding with
// maximal-subpart error lengths, lossy conversion, and Unicode alphanumerics
// through ICU.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace mirl::util {

// Whole text is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// Decodes the code point at `pos`; sets `len` to its byte length. An
// ill-formed sequence gives -1 with len = length of its maximal subpart (>= 1).
std::int32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) noexcept;

// Replaces every ill-formed subsequence with U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view s);

// Alphabetic, or a number of category Nd, Nl or No. "_" is not.
bool is_unicode_alnum(std::int32_t cp) noexcept;

// Unicode White_Space trims; the same as mirl::text's, kept under these names
// for existing callers.
inline std::string_view trim_unicode_space_start(std::string_view s) { return text::trim_white_space_start(s); }
inline std::string_view trim_unicode_space_end(std::string_view s) { return text::trim_white_space_end(s); }
inline std::string_view trim_unicode_space(std::string_view s) { return text::trim_white_space(s); }

}  // namespace mirl::util
