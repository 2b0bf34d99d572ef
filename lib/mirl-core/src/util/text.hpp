#pragma once
// Small text helpers shared by the core: UTF-8, whitespace classes, line
// index, hashing and strict integer parsing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::text {

// 64-bit FNV-1a over the bytes.
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t h = kFnvOffsetBasis) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

// 16 lowercase hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t v);

// fnv1a64 written as hex16.
inline std::string content_hash_hex(std::string_view bytes) { return hex16(fnv1a64(bytes)); }

}  // namespace mirl::text
