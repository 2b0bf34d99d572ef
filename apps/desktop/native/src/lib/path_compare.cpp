/*
 * Compares two paths component by component as plain text, without touching the file system.
 */
#include "lib/path_compare.hpp"

namespace mirl::desktop {

namespace {

// Next non-empty component from `i`; empty when none is left.
std::string_view next_component(std::string_view s, std::size_t& i) {
  while (i < s.size() && s[i] == '/') ++i;
  std::size_t start = i;
  while (i < s.size() && s[i] != '/') ++i;
  return s.substr(start, i - start);
}

}  // namespace

bool same_path_components(std::string_view a, std::string_view b) {
  const bool a_root = !a.empty() && a.front() == '/';
  const bool b_root = !b.empty() && b.front() == '/';
  // "a/b" and "/a/b" split into the same components, so this check alone tells them apart.
  if (a_root != b_root) return false;
  std::size_t i = 0, j = 0;
  for (;;) {
    auto ca = next_component(a, i);
    auto cb = next_component(b, j);
    if (ca != cb) return false;
    // Both ended together: "/a//b/" and "/a/b" each give a, b, then empty.
    if (ca.empty()) return true;
  }
}

}  // namespace mirl::desktop
