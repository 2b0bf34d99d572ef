/*
 * Runs one thread per watch that turns file-system reports into debounced calls of the configured
 * emitter. start_watch creates the watcher and an eventfd, gives both to a WatchHandle and starts
 * run_loop, which polls the two descriptors until the eventfd is written. The thread keeps the raw
 * watcher pointer and the descriptor number, not the handle's address, so a handle can be moved
 * while its thread runs. WatchHandle::stop signals, joins and only then releases what the thread
 * was using.
 */
#include "watch/watch_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace mirl::desktop::watch {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_factory_mu;
FsWatcherFactory g_factory;

std::expected<std::unique_ptr<InotifyWatcher>, std::string> make_watcher(const fs::path& dir, bool recursive) {
  FsWatcherFactory f;
  {
    std::lock_guard lock(g_factory_mu);
    // Copied so that the factory runs without the lock; a factory that calls
    // set_fs_watcher_factory would otherwise block on itself.
    f = g_factory;
  }
  if (f) return f(dir, recursive);
  return InotifyWatcher::create(dir, recursive);
}

void run_loop(InotifyWatcher* watcher, int stop_fd, const WatchConfig& cfg) {
  bool settling = false;
  Clock::time_point deadline{};
  std::vector<FsReport> reports;
  for (;;) {
    timespec ts{};
    // A null timeout makes ppoll wait without limit, which is right while no change is pending.
    timespec* timeout = nullptr;
    if (settling) {
      const auto now = Clock::now();
      if (now >= deadline) {
        cfg.emit(std::nullopt);
        settling = false;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
      ts.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(left % 1'000'000'000);
      timeout = &ts;
    }
    pollfd fds[2] = {{watcher->fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::ppoll(fds, 2, timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;  // stop: no emission, even while settling
    if (ready == 0) continue;         // the deadline check above emits
    // The descriptor woke the poll without being readable, such as on an error condition, so the
    // thread ends.
    if ((fds[0].revents & POLLIN) == 0) return;
    reports.clear();
    watcher->drain(reports);
    std::vector<fs::path> sources;
    // Fetched anew for each batch, because the emitter may have replaced the set since the last
    // one.
    if (cfg.sources) sources = cfg.sources->get();
    for (const FsReport& r : reports) {
      if (r.is_error) {
        cfg.emit(r.error);
      } else if (event_concerns_path(r.event, cfg.target, sources, cfg.stat)) {
        // Each relevant report moves the deadline: with a 100 ms debounce, changes handled at 0
        // and 60 ms give one call at about 160 ms. Steady changes keep postponing it.
        deadline = Clock::now() + cfg.debounce;
        settling = true;
      }
    }
  }
}

}  // namespace

FsWatcherFactory set_fs_watcher_factory(FsWatcherFactory factory) {
  std::lock_guard lock(g_factory_mu);
  std::swap(g_factory, factory);
  return factory;
}

WatchHandle::WatchHandle(WatchHandle&& other) noexcept
    : stop_fd_(std::exchange(other.stop_fd_, -1)),
      watcher_(std::move(other.watcher_)),
      thread_(std::move(other.thread_)) {}

WatchHandle& WatchHandle::operator=(WatchHandle&& other) noexcept {
  if (this != &other) {
    // The current thread must be joined first, since assigning over a joinable std::thread
    // terminates the program.
    stop();
    stop_fd_ = std::exchange(other.stop_fd_, -1);
    watcher_ = std::move(other.watcher_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

WatchHandle::~WatchHandle() { stop(); }

// Does nothing on an empty or moved-from handle. It must not run on the watcher thread, for
// example from the emitter, because a thread cannot join itself.
void WatchHandle::stop() noexcept {
  if (stop_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
  }
  // The thread reads the watcher's descriptor, so it ends before that closes.
  if (thread_.joinable()) thread_.join();
  watcher_.reset();
  if (stop_fd_ >= 0) {
    ::close(stop_fd_);
    stop_fd_ = -1;
  }
}

std::expected<WatchHandle, std::string> start_watch(WatchConfig cfg) {
  auto watcher = make_watcher(cfg.dir, cfg.recursive);
  if (!watcher) return std::unexpected(watcher.error());
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) return std::unexpected(fmt::format("eventfd: {}", std::strerror(errno)));
  WatchHandle h;
  h.stop_fd_ = stop_fd;
  // The handle owns both resources before the thread is created, so they are released if
  // std::thread throws.
  h.watcher_ = std::move(*watcher);
  InotifyWatcher* raw = h.watcher_.get();
  h.thread_ = std::thread([raw, stop_fd, cfg = std::move(cfg)] { run_loop(raw, stop_fd, cfg); });
  return h;
}

fs::path absolute_watch_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (!ec) {
    abs = abs.lexically_normal();
    // Normalizing "/a/b/." leaves "/a/b/", whose file name is empty; the parent path is then
    // "/a/b". The root "/" has no relative part and stays as it is.
    if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
    return abs;
  }
  if (p.is_absolute()) return p;
  const fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") / p : cwd / p;
}

}  // namespace mirl::desktop::watch
