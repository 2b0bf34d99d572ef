#pragma once
// The base hash of a previewed rewrite: SipHash-1-3 with zero keys over the
// text's bytes followed by 0xFF, as 16 lowercase hexadecimal digits. The
// interface sends it back so a rewrite applies only to the text it was built on.

#include <cstdint>
#include <string>
#include <string_view>

namespace mirl {

// SipHash-1-3 (one compression round, three finalisation rounds), 64-bit output.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

std::string text_hash(std::string_view text);

}  // namespace mirl
