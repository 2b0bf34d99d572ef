#include "project_loading.hpp"

#include <memory>

#include "mirl/clock.hpp"
#include "mirl/io.hpp"
#include "mirl/loading.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

namespace {

// One context for every call, so the git facts are cached between boards.
project::DesktopCore core_of(const ProjectCore& open) {
  static const CoreService service = core_service_new(io::kAdvisoryLockTimeout, std::make_shared<SystemClock>());
  project::DesktopCore core = project::new_desktop_core(service);
  core.root = open.project;
  core.source = open.selected_source;
  return core;
}

}  // namespace

Result<fs::path> writable_source_path(const ProjectCore& open, const std::optional<std::string>& requested) {
  MIRL_TRY(CoreService bound, project::select_writable_source(core_of(open), requested));
  if (!bound.current_path) return fs::path();
  return *bound.current_path;
}

Result<commands::Snapshot> open_project_snapshot(const ProjectCore& open) {
  MIRL_TRY(Snapshot snap, project::load_project_snapshot(core_of(open), std::nullopt));
  // A project opened as one file keeps that file selected.
  if (!snap.selected_source) snap.selected_source = open.selected_source;
  return snap;
}

}  // namespace mirl::desktop
