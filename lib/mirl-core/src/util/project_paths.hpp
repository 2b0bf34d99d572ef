#pragma once
// Where a project file really leads: the knowledge scan and read and the
// session files show and touch nothing that lies outside the project.

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mirl/error.hpp"

namespace mirl::util {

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

inline CoreError leads_outside(const std::filesystem::path& path) {
  return CoreError::io(path, "path leads outside the project");
}

// Where a link that leads nowhere would lead, as far as that can be said.
inline std::optional<std::string> dangling_target(const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::path to = std::filesystem::read_symlink(link, ec);
  if (ec) return std::nullopt;
  if (to.is_relative()) to = link.parent_path() / to;
  to = std::filesystem::weakly_canonical(to, ec);
  if (ec) return std::nullopt;
  return to.native();
}

// Each of the nested folders `root/a`, `root/a/b` … that exists must resolve
// inside the root: a link to elsewhere is refused, also one whose target
// does not exist yet. The first missing one ends the walk,
// since what lies under it is missing too.
inline Result<void> check_folders_inside(const std::filesystem::path& root,
                                         std::initializer_list<std::string_view> components) {
  const std::optional<std::string> canonical_root = real_path(root.native());
  if (!canonical_root) return std::unexpected(CoreError::io(root, std::error_code(errno, std::system_category())));
  std::filesystem::path at = root;
  for (std::string_view c : components) {
    at /= c;
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected(CoreError::io(at, std::error_code(errno, std::system_category())));
    }
    std::optional<std::string> target = real_path(at.native());
    const bool dangling = !target && S_ISLNK(st.st_mode);
    if (dangling) target = dangling_target(at);
    if (!target || !lies_inside(*target, *canonical_root)) return std::unexpected(leads_outside(at));
    if (dangling) return {};  // nothing below it exists
  }
  return {};
}

}  // namespace mirl::util
