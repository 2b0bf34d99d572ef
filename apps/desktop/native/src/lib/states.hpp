#pragma once
// The five managed states of the desktop program.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <expected>
#include <string_view>
#include <vector>
#include <optional>
#include <string>

#include "auth/state.hpp"
#include "lib/guarded.hpp"
#include "lib/setup_hook.hpp"
#include "mirl/loading.hpp"
#include "watch/watchers.hpp"
#include "mirl/ai_feed.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::desktop {

inline constexpr std::string_view kBackendPoisoned = "desktop backend lock is poisoned";
inline constexpr std::string_view kWatcherPoisoned = "desktop watcher lock is poisoned";
inline constexpr std::string_view kStatusPoisoned = "desktop status lock is poisoned";
inline constexpr std::string_view kSyncStatusPoisoned = "sync status lock is poisoned";

// The open project of the current-project service: the core's object.
using ProjectCore = project::DesktopCore;

// Starts the open project's task-file watcher into the slot; the error is the
// watcher's text. Replaceable so tests can make it fail.
using TaskWatcherPort = std::function<std::expected<void, std::string>(
    const commands::DesktopHandle& handle, watch::WatcherSlot& slot, std::string_view project_path,
    watch::SnapshotBuilder build, std::vector<std::filesystem::path> sources)>;

// A core with no project open, the system clock and the 2-second lock wait.
ProjectCore new_project_core();

// A capture whose task was added but which could not be marked triaged: the
// task and the file it went to, so that triaging it again adds no second
// task. Kept for the life of the process.
struct RetainedTriage {
  std::string task_id;
  std::filesystem::path source;
};
struct RetainedTriages {
  std::mutex mu;
  std::map<std::string, RetainedTriage> by_capture;
};

struct AppState {
  std::optional<ai::AiFeedStore> ai_store;
  std::shared_ptr<Guarded<ProjectCore>> backend =
      std::make_shared<Guarded<ProjectCore>>(std::string(kBackendPoisoned), new_project_core());
  std::optional<std::filesystem::path> preferences_file;
  watch::WatcherSlot task_watcher;
  // Shared with the task-file watcher: what the page already has of the files.
  std::shared_ptr<watch::ShownRevisions> shown_revisions = std::make_shared<watch::ShownRevisions>();
  watch::WatcherSlot ai_watcher;
  StatusSlot startup_status;
  TaskWatcherPort start_task_watcher = watch::start_task_file_watcher;
  RetainedTriages retained_triages;
};

struct WorkspaceState {
  std::optional<std::filesystem::path> folder;
};

struct ReadingState {
  std::optional<reading::ReadingStore> store;
};

struct SyncLinkStatus {
  enum class State : std::uint8_t { Idle, Connecting, Online, Offline };
  State state = State::Idle;
  std::uint64_t retry_in = 0;
  std::optional<std::string> error;
};

struct SyncWatchState {
  std::atomic<std::uint64_t> generation{0};
  Guarded<SyncLinkStatus> status{std::string(kSyncStatusPoisoned)};
};

// The account: sign-in record, token, error and device key.
using AuthState = auth::AuthState;

}  // namespace mirl::desktop
