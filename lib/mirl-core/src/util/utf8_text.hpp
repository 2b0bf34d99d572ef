#pragma once
// UTF-8 helpers of the scanners: lossy conversion, Unicode alphanumerics and
// full lower-casing through ICU.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace mirl::util {

// The decoder and validity check of util/text.hpp, under the names the
// scanners use.
using text::decode_utf8;
using text::is_valid_utf8;

// Replaces every ill-formed subsequence with U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view s);

// Alphabetic, or a number of category Nd, Nl or No. "_" is not.
bool is_unicode_alnum(std::int32_t cp) noexcept;

// Full lower-case mapping of the root locale, context included (final sigma).
// Text ICU cannot map comes back unchanged.
std::string to_lower_full(std::string_view text);

// Unicode White_Space trims; the same as mirl::text's, kept under these names
// for existing callers.
inline std::string_view trim_unicode_space_start(std::string_view s) { return text::trim_white_space_start(s); }
inline std::string_view trim_unicode_space_end(std::string_view s) { return text::trim_white_space_end(s); }
inline std::string_view trim_unicode_space(std::string_view s) { return text::trim_white_space(s); }

}  // namespace mirl::util
