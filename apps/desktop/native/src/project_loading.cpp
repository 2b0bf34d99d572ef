#include "project_loading.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "mirl/history.hpp"
#include "mirl/loading.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

Result<fs::path> writable_source_path(const ProjectCore& open, const std::optional<std::string>& requested) {
  MIRL_TRY(CoreService bound, project::select_writable_source(open, requested));
  if (!bound.current_path) return fs::path();
  return *bound.current_path;
}

Result<fs::path> writable_source_path(const ProjectCore& open, const std::optional<std::string>& requested,
                                      const project::SourceDiscovery& discovery) {
  MIRL_TRY(CoreService bound, project::select_writable_source(open, requested, discovery));
  if (!bound.current_path) return fs::path();
  return *bound.current_path;
}

namespace {

// The path a task file deleted from the project had, when its journal still
// names it: a relative path of plain names whose folder is inside the
// project, reached without a link, and nothing at the path now.
std::optional<fs::path> deleted_source_path(const fs::path& root, const std::string& relative) {
  const fs::path rel(relative);
  if (relative.empty() || rel.is_absolute() || !rel.has_filename()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
  }
  std::error_code ec;
  const fs::path folder = fs::canonical((root / rel).parent_path(), ec);
  if (ec || folder != (root / rel).parent_path().lexically_normal() || !fs::is_directory(folder, ec)) {
    return std::nullopt;
  }
  const fs::path path = folder / rel.filename();
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return std::nullopt;
  auto entries = history::list_history(history::history_dir_for(path), path);
  if (!entries || entries->empty()) return std::nullopt;
  return path;
}

}  // namespace

Result<HistorySource> history_source(const ProjectCore& open, const std::optional<std::string>& requested) {
  if (!open.root) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  MIRL_TRY(project::SourceDiscovery discovery, project::discover_sources(open.root, open.source));
  auto writable = project::select_writable_source(open, requested, discovery);
  if (writable) return HistorySource{writable->current_path.value_or(fs::path()), false};

  const project::DiscoveredSource* chosen = nullptr;
  if (requested) {
    for (const auto& d : discovery.sources) {
      if (d.source.path == *requested) chosen = &d;
    }
  } else if (discovery.sources.size() == 1) {
    chosen = &discovery.sources[0];
  }
  // Deleted since: its stored versions are still to be had, and one of them
  // can bring it back.
  if (chosen == nullptr && (requested || discovery.sources.empty())) {
    std::error_code ec;
    const fs::path root = fs::canonical(*open.root, ec);
    if (!ec) {
      if (auto gone = deleted_source_path(root, requested.value_or(open.source.value_or("MIRL.md")))) {
        return HistorySource{std::move(*gone), true};
      }
    }
  }
  // A managed source that cannot be written stays refused; only one that no
  // longer parses as managed can be mended from its history.
  if (chosen == nullptr || chosen->source.status == "managed") return std::unexpected(writable.error());
  auto resolved = project::resolve_source_path(open.root, chosen->source.path);
  if (!resolved || !project::is_source_writable(*resolved)) return std::unexpected(writable.error());
  auto entries = history::list_history(history::history_dir_for(*resolved), *resolved);
  if (!entries || entries->empty()) return std::unexpected(writable.error());
  return HistorySource{std::move(*resolved), true};
}

Result<commands::Snapshot> open_project_snapshot(const ProjectCore& open) {
  // No source is requested, so the board names none, as every other board
  // of the open project does; a project opened as one file still shows only it.
  return project::load_project_snapshot(open, std::nullopt);
}

}  // namespace mirl::desktop
