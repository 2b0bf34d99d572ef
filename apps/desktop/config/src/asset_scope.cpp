/*
 * Turns a requested path into a real one by resolving both it and the library folder with realpath
 * and comparing the results. Text checks come first, then resolution, containment and file type;
 * the first step that fails decides the refusal text. Links and ".." are gone before the
 * comparison, so a link inside the folder that points elsewhere is refused.
 */
#include "mirl/desktop/config/asset_scope.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace mirl::desktop::config {
namespace {

std::optional<std::string> real_path(const std::string& p) {
  // With a null buffer realpath allocates its result, which free must release.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// True when `path` is `root` or lies below it, compared by whole components,
// so "/h/.mirl/reading-old" is not inside "/h/.mirl/reading".
bool within(const std::string& path, const std::string& root) {
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  // Root "/" already ends in the separator, so for "/etc" the character at index 1 is 'e', not a
  // slash.
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_asset_path(
    std::string_view requested, const std::optional<std::filesystem::path>& home) {
  const std::string req(requested);
  if (!home || home->empty() || !home->is_absolute()) {
    return std::unexpected("asset path refused (home folder unknown): " + req);
  }
  // An embedded zero would end the text early at c_str(), and a different path would be resolved.
  if (req.empty() || req.front() != '/' || req.find('\0') != std::string::npos) {
    return std::unexpected("asset path refused (not an absolute path): " + req);
  }
  const auto root = real_path((*home / ".mirl" / "reading").string());
  if (!root) return std::unexpected("asset path refused (reading library folder missing): " + req);
  const auto resolved = real_path(req);
  if (!resolved) return std::unexpected("asset path refused (not found): " + req);
  if (!within(*resolved, *root)) return std::unexpected("asset path refused (outside the asset scope): " + req);
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected("asset path refused (not a regular file): " + req);
  }
  return std::filesystem::path(*resolved);
}

}  // namespace mirl::desktop::config
