#pragma once
// fnv1a64 of a whole file's bytes. A board command reads the same task file
// several times (the write's checks, the read-back, discovery), and the hash
// goes byte by byte while comparing bytes runs many times faster, so the
// hashes of the last few large texts are kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/text.hpp"
#include "util/text_memo.hpp"

namespace mirl::text {

inline std::uint64_t file_hash(std::string_view bytes) {
  constexpr std::size_t kKeptFrom = std::size_t{64} << 10;  // below this, hashing is as quick as looking up
  if (bytes.size() < kKeptFrom) return fnv1a64(bytes);
  static util::TextMemo<std::uint64_t> memo(4, std::size_t{16} << 20);
  if (auto known = memo.find(bytes)) return *known;
  const std::uint64_t h = fnv1a64(bytes);
  memo.keep(bytes, std::make_shared<const std::uint64_t>(h));
  return h;
}

inline std::string file_hash_hex(std::string_view bytes) { return hex16(file_hash(bytes)); }

}  // namespace mirl::text
