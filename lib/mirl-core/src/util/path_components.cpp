#include "util/path_components.hpp"

namespace mirl::text {

namespace {

// Next non-empty component from `i`; empty when none is left.
std::string_view next_component(std::string_view s, std::size_t& i) {
  while (i < s.size() && s[i] == '/') ++i;
  const std::size_t start = i;
  while (i < s.size() && s[i] != '/') ++i;
  return s.substr(start, i - start);
}

}  // namespace

bool path_within(std::string_view path, std::string_view folder) {
  const bool path_root = !path.empty() && path.front() == '/';
  const bool folder_root = !folder.empty() && folder.front() == '/';
  if (path_root != folder_root) return false;
  std::size_t i = 0, j = 0;
  for (;;) {
    const auto want = next_component(folder, j);
    if (want.empty()) return true;
    if (next_component(path, i) != want) return false;
  }
}

}  // namespace mirl::text
