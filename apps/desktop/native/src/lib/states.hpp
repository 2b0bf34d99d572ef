#pragma once
// The five managed states of the desktop program.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/guarded.hpp"
#include "mirl/ai_feed.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::desktop {

inline constexpr std::string_view kBackendPoisoned = "desktop backend lock is poisoned";
inline constexpr std::string_view kWatcherPoisoned = "desktop watcher lock is poisoned";
inline constexpr std::string_view kStatusPoisoned = "desktop status lock is poisoned";
inline constexpr std::string_view kSyncStatusPoisoned = "sync status lock is poisoned";

struct ShortcutStatus {
  enum class State : std::uint8_t { Pending, Registered, Error };
  State state = State::Pending;
  std::string message;  // State::Error only
};

struct DesktopStatus {
  std::optional<std::uint64_t> startup_ms;
  ShortcutStatus shortcut_status;
};

// The open project of the current-project service. Holds the two fields the
// desktop reads and replaces; the core's project object takes its place when
// the board code lands.
struct ProjectCore {
  std::optional<std::filesystem::path> project;
  std::optional<std::string> selected_source;
};

// A running watcher, stopped when its slot is replaced or cleared.
struct WatcherSlot {
  std::function<void()> stop;
};

struct AppState {
  std::optional<ai::AiFeedStore> ai_store;
  std::shared_ptr<Guarded<ProjectCore>> backend =
      std::make_shared<Guarded<ProjectCore>>(std::string(kBackendPoisoned));
  std::optional<std::filesystem::path> preferences_file;
  Guarded<std::optional<WatcherSlot>> task_watcher{std::string(kWatcherPoisoned)};
  Guarded<std::optional<WatcherSlot>> ai_watcher{std::string(kWatcherPoisoned)};
  Guarded<DesktopStatus> startup_status{std::string(kStatusPoisoned)};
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

struct AuthState {
  // Folder of the sign-in record; none when no safe folder was found.
  std::optional<std::filesystem::path> folder;
  // The signed-in account's image-proxy settings; none while signed out.
  std::function<std::optional<reading::ImageProxyConfig>()> image_proxy_settings = [] {
    return std::optional<reading::ImageProxyConfig>{};
  };
};

}  // namespace mirl::desktop
