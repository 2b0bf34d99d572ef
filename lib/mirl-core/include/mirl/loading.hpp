#pragma once
// The open project as the core sees it, its board snapshot (every shown
// source's board merged in path order) and the choice of the source a write
// goes to.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mirl/desktop.hpp"
#include "mirl/error.hpp"
#include "mirl/project.hpp"

namespace mirl::desktop {

// What the interface draws for the open project.
struct Snapshot {
  std::string project_path;
  std::string revision;  // 16 hex digits over the request, the sources and the warnings
  bool strict = false;   // "strict" as soon as one shown source is strict
  std::vector<BoardColumn> columns;
  std::vector<BoardTask> tasks;
  TodayLists today;
  std::vector<project::TaskSource> sources;
  std::optional<std::string> selected_source;
  std::vector<std::string> warnings;
};

}  // namespace mirl::desktop

namespace mirl::project {

struct DesktopCore {
  std::optional<std::filesystem::path> root;  // canonical project folder; none while no project is open
  std::optional<std::string> source;          // the one file of a project opened as a file
  desktop::TaskFileContext context;
  std::chrono::nanoseconds lock_timeout{std::chrono::seconds(2)};
};

DesktopCore new_desktop_core(desktop::TaskFileContext context);

// Discovers the sources, marks the loose ones, builds a board per shown
// source and merges them. A board that fails turns its source into an error
// source with a warning.
Result<desktop::Snapshot> load_project_snapshot(const DesktopCore& core, const std::optional<std::string>& requested,
                                                const std::vector<std::string>& loose = {});

// A copy of the context bound to the canonical path of the one writable
// source (the requested one, or the only managed one), checked by building
// its board.
Result<desktop::TaskFileContext> select_writable_source(const DesktopCore& core,
                                                        const std::optional<std::string>& requested);
// The same over a discovery of the core's sources already made.
Result<desktop::TaskFileContext> select_writable_source(const DesktopCore& core,
                                                        const std::optional<std::string>& requested,
                                                        const SourceDiscovery& discovery);

}  // namespace mirl::project

namespace mirl::desktop {

// An intent on the writable source (`requested`, or the only managed one),
// then the project's new snapshot as `load_project_snapshot` builds it for
// `view` and `loose` (by default the project's own choice): the board the
// caller shows next, so no second load has to follow the write.
Result<Snapshot> apply_project_intent(const project::DesktopCore& core, const std::optional<std::string>& requested,
                                      const DesktopIntent& intent, const std::optional<std::string>& view = std::nullopt,
                                      const std::vector<std::string>& loose = {});

}  // namespace mirl::desktop
