#pragma once
// YAML texts that would cost a careless reader time, memory or its stack.

#include <cstddef>
#include <string>

namespace mirl::testing {

// Keys a0 to a8, each a sequence of nine aliases of the one before: about
// 400 million nodes once expanded, under 500 bytes as written.
inline std::string alias_bomb() {
  std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 9; ++i) {
    const std::string prev = std::to_string(i - 1);
    text.append("a").append(std::to_string(i)).append(": &a").append(std::to_string(i)).append(" [");
    for (int k = 0; k < 9; ++k) text.append(k ? ", *a" : "*a").append(prev);
    text.append("]\n");
  }
  return text;
}

// `levels` nested flow sequences around `inner`.
inline std::string nested_sequences(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace mirl::testing
