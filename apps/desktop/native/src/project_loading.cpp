#include "project_loading.hpp"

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
