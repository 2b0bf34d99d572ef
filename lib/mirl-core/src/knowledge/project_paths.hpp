#pragma once
// Where a project file really leads, for the scan and the read, which show
// nothing that lies outside the project.

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::knowledge {

// realpath of the path; none (errno set) when it cannot be resolved.
inline std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Whether a canonical path lies below a canonical root (not the root itself).
inline bool lies_inside(std::string_view path, std::string_view root) {
  if (root == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

}  // namespace mirl::knowledge
