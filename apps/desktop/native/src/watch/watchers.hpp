#pragma once
// The two watchers of the desktop: the open project's task files and the
// agent feed. Each raises its event once a burst of changes has settled.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/desktop_handle.hpp"
#include "watch/watch_loop.hpp"

namespace mirl::desktop::watch {

// One watcher slot of the application state: a mutex over an optional
// running watcher. Replacing the watcher stops the old one under the mutex.
struct WatcherSlot {
  std::mutex mu;
  std::optional<WatchHandle> handle;
  bool poisoned = false;  // a holder failed while holding it; never cleared
};

// A snapshot as the task-file watcher emits it: its JSON form, and the
// absolute paths of its task sources (they are watched whatever their names).
// `unchanged` says every source still holds the bytes the page was last given:
// nothing is built and nothing is announced.
struct BuiltSnapshot {
  std::string json;
  std::vector<std::filesystem::path> sources;
  bool unchanged = false;
};

// Each task source's path and file hash, in discovery order.
using SourceRevisions = std::vector<std::pair<std::string, std::string>>;

// The file hashes of the sources as the page last received them, from a
// write's answer or the watcher's own announcement. A settled change that
// leaves every source at these hashes (the program's own write seen again)
// has nothing new to show.
class ShownRevisions {
 public:
  void set(SourceRevisions revisions) {
    std::lock_guard lock(mu_);
    revisions_ = std::move(revisions);
    known_ = true;
  }
  bool matches(const SourceRevisions& current) const {
    std::lock_guard lock(mu_);
    return known_ && revisions_ == current;
  }

 private:
  mutable std::mutex mu_;
  SourceRevisions revisions_;
  bool known_ = false;
};

// Builds the current snapshot of the open project under the backend's lock,
// as the snapshot command does; the error is the message text.
using SnapshotBuilder = std::function<std::expected<BuiltSnapshot, std::string>()>;

// The project folder joined with each source's relative path.
std::vector<std::filesystem::path> source_paths(const std::filesystem::path& project,
                                                const std::vector<std::string>& relative);

// Watches the project (a folder recursively; a file through its folder) and
// puts the watcher into `slot`, stopping the one there. `sources` seeds the
// task-source paths from the snapshot that opening the project returned.
// Must not be called with the backend's lock held.
std::expected<void, std::string> start_task_file_watcher(const commands::DesktopHandle& handle, WatcherSlot& slot,
                                                         std::string_view project_path, SnapshotBuilder build,
                                                         std::vector<std::filesystem::path> sources = {});

// The task-file watcher's emitter.
void emit_snapshot_changed(const commands::DesktopHandle& handle, const SnapshotBuilder& build,
                           const std::optional<std::string>& error, SourceSet* sources = nullptr);

// Creates the feed's folder when missing and watches the feed file through
// it. Failures go to standard error only.
void start_agent_feed_watcher(const commands::DesktopHandle& handle, WatcherSlot& slot,
                              const std::filesystem::path& feed_file);

// The agent-feed watcher's emitter.
void emit_ai_changed(const commands::DesktopHandle& handle, const std::optional<std::string>& error);

}  // namespace mirl::desktop::watch
