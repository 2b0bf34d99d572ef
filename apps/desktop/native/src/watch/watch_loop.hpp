#pragma once
// A watcher thread: filters what the file-system watcher reports, waits for
// the changes to settle (trailing debounce) and calls its emitter.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "watch/fs_event.hpp"
#include "watch/inotify_watcher.hpp"

namespace mirl::desktop::watch {

inline constexpr std::chrono::nanoseconds kTaskFileDebounce{100'000'000};
inline constexpr std::chrono::nanoseconds kAgentFeedDebounce{150'000'000};

// Called on the watcher thread: without an error once a burst has settled,
// with the watcher's error text at once.
using Emitter = std::function<void(const std::optional<std::string>& error)>;

// The absolute paths of the open project's task sources, refreshed by the
// emitter from each snapshot it builds.
class SourceSet {
 public:
  std::vector<std::filesystem::path> get() const {
    std::lock_guard lock(mu_);
    return paths_;
  }
  void set(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mu_);
    paths_ = std::move(paths);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> paths_;
};

// Dropping it stops the thread, waits for it, then closes the watcher.
class WatchHandle {
 public:
  WatchHandle() = default;
  WatchHandle(WatchHandle&& other) noexcept;
  WatchHandle& operator=(WatchHandle&& other) noexcept;
  WatchHandle(const WatchHandle&) = delete;
  WatchHandle& operator=(const WatchHandle&) = delete;
  ~WatchHandle();

  bool running() const { return thread_.joinable(); }

 private:
  friend std::expected<WatchHandle, std::string> start_watch(struct WatchConfig cfg);
  void stop() noexcept;

  int stop_fd_ = -1;
  std::unique_ptr<InotifyWatcher> watcher_;
  std::thread thread_;
};

struct WatchConfig {
  std::filesystem::path target;  // absolute
  std::filesystem::path dir;     // the folder to watch
  bool recursive = false;
  std::chrono::nanoseconds debounce = kTaskFileDebounce;
  Emitter emit;
  std::shared_ptr<SourceSet> sources;  // may be absent
  StatFn stat = stat_following_links;
};

// Creates the file-system watcher; tests replace it to make creation fail.
using FsWatcherFactory = std::function<std::expected<std::unique_ptr<InotifyWatcher>, std::string>(
    const std::filesystem::path& dir, bool recursive)>;
// Gives the previous factory; an empty one restores the inotify default.
FsWatcherFactory set_fs_watcher_factory(FsWatcherFactory factory);

// Creates the watcher and starts its thread; the error is the watcher's text.
std::expected<WatchHandle, std::string> start_watch(WatchConfig cfg);

// The absolute form of a watch target: "." and ".." folded, links kept, the
// path need not exist.
std::filesystem::path absolute_watch_path(const std::filesystem::path& p);

}  // namespace mirl::desktop::watch
