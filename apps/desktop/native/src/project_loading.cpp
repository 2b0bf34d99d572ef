#include "project_loading.hpp"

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

Result<commands::Snapshot> open_project_snapshot(const ProjectCore& open) {
  // No source is requested, so the board names none, as every other board
  // of the open project does; a project opened as one file still shows only it.
  return project::load_project_snapshot(open, std::nullopt);
}

}  // namespace mirl::desktop
