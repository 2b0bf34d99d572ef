#pragma once
// Small text builders shared by the test files.

#include <cstddef>
#include <string>
#include <string_view>

namespace mirl::testing {

inline std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace mirl::testing
