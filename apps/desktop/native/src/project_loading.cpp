#include "project_loading.hpp"

#include "mirl/loading.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

Result<fs::path> writable_source_path(const ProjectCore& open, const std::optional<std::string>& requested) {
  MIRL_TRY(CoreService bound, project::select_writable_source(open, requested));
  if (!bound.current_path) return fs::path();
  return *bound.current_path;
}

Result<commands::Snapshot> open_project_snapshot(const ProjectCore& open) {
  MIRL_TRY(Snapshot snap, project::load_project_snapshot(open, std::nullopt));
  // A project opened as one file keeps that file selected.
  if (!snap.selected_source && open.source) snap.selected_source = open.source;
  return snap;
}

}  // namespace mirl::desktop
