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
  MIRL_TRY(Snapshot s, project::load_project_snapshot(core_of(open), std::nullopt));
  commands::Snapshot snap;
  snap.project_path = std::move(s.project_path);
  snap.revision = std::move(s.revision);
  snap.completion_policy = s.strict ? parse::CompletionPolicy::Strict : parse::CompletionPolicy::Normal;
  snap.columns = std::move(s.columns);
  snap.tasks = std::move(s.tasks);
  snap.today = std::move(s.today);
  snap.sources = std::move(s.sources);
  // A project opened as one file keeps that file selected.
  snap.selected_source = s.selected_source ? std::move(s.selected_source) : open.selected_source;
  snap.warnings = std::move(s.warnings);
  return snap;
}

}  // namespace mirl::desktop
