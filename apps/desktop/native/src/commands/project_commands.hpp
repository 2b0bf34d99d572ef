#pragma once
// Opening a project, starting one with a fresh task file, reading the board
// and changing tasks on it.

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "lib/states.hpp"

namespace mirl::desktop::commands {

// The new task file's bytes.
std::string_view new_task_file_template();

// Makes `path` current, watches it and remembers it. A watcher that cannot
// start does not undo the switch: the snapshot is answered and the watcher's
// text raised as "desktop://snapshot-error".
Reply open_and_watch(const DesktopHandle& handle, AppState& app, const std::string& path);

// Starts the open project's watcher seeded with `snapshot`'s sources.
std::expected<void, std::string> start_project_watcher(const DesktopHandle& handle, AppState& app,
                                                       const Snapshot& snapshot);

void route_project_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands

namespace mirl::desktop::commands {

// Opens the project desktop.json names and starts its watcher. A project that
// cannot be opened is dropped (the page then shows no project); one whose
// watcher cannot start stays open and its text is raised as
// "desktop://snapshot-error" once the page listens. desktop.json is not
// written.
void reopen_last_project(const DesktopHandle& handle, AppState& app);

}  // namespace mirl::desktop::commands
