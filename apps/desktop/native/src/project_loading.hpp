#pragma once
// The open project's task sources as the desktop's own writes and boards need
// them, over the core's project loading: which source a write goes to, and
// the board of the open project.

#include <filesystem>
#include <optional>
#include <string>

#include "commands/core_records.hpp"
#include "lib/states.hpp"
#include "mirl/error.hpp"
#include "mirl/project.hpp"

namespace mirl::desktop {

// The canonical path of the source a write goes to (the requested one, or the
// project's only managed source); empty when the choice has no file.
Result<std::filesystem::path> writable_source_path(const ProjectCore& core,
                                                   const std::optional<std::string>& requested);
// The same over a discovery of the core's sources already made.
Result<std::filesystem::path> writable_source_path(const ProjectCore& core, const std::optional<std::string>& requested,
                                                   const project::SourceDiscovery& discovery);

// The source the history commands reach: the one a write goes to, or a task
// file that was managed and no longer reads as one (a conflict marker, a bad
// frontmatter, a cut ID, a size past the read limit), when its journal holds
// restore points of it and the file could be written; or one deleted since
// whose journal holds restore points of it. Any other choice fails as
// writable_source_path does.
struct HistorySource {
  std::filesystem::path path;  // canonical; empty when the choice has no file
  bool broken = false;         // the file does not read as a managed task file now, or is gone
};
Result<HistorySource> history_source(const ProjectCore& core, const std::optional<std::string>& requested);

// The board of the open project as its plain snapshot gives it: of the file
// it was opened as, or of every source merged in path order; no source is
// requested, so `selected_source` is null.
Result<commands::Snapshot> open_project_snapshot(const ProjectCore& core);

}  // namespace mirl::desktop
