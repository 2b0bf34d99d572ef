/*
 * Connects the debounced watch loop to the desktop's events. Each start function works out a
 * target and the folder to watch, builds a WatchConfig whose emitter raises the matching event,
 * starts the watch and hands it to install, which swaps it into the slot. The new watcher is
 * already running when the old one is stopped, so both may emit for a moment. The emitters run on
 * the watcher's thread, and a SourceSet shared with the loop carries each new snapshot's source
 * paths back into the filter.
 */
#include "watch/watchers.hpp"

#include <cstdio>
#include <memory>
#include <system_error>

#include "mirl/json.hpp"

namespace mirl::desktop::watch {
namespace fs = std::filesystem;

namespace {

// Stores the new watcher, stopping the one in the slot while its mutex is
// held. A poisoned slot stops the new one instead.
bool install(WatcherSlot& slot, WatchHandle&& fresh) {
  std::unique_lock lock(slot.mu);
  if (slot.poisoned) {
    // Unlocked first, because destroying the dropped handle waits for its thread.
    lock.unlock();
    WatchHandle dropped = std::move(fresh);
    return false;
  }
  // This joins the old thread with slot.mu held, so an emitter that waits for that mutex would
  // never finish.
  slot.handle.reset();
  slot.handle.emplace(std::move(fresh));
  return true;
}

}  // namespace

std::vector<fs::path> source_paths(const fs::path& project, const std::vector<std::string>& relative) {
  std::vector<fs::path> out;
  out.reserve(relative.size());
  // Order and duplicates are kept. An absolute entry replaces the project folder, as the path
  // operator defines.
  for (const std::string& r : relative) out.push_back(project / r);
  return out;
}

void emit_snapshot_changed(const commands::DesktopHandle& handle, const SnapshotBuilder& build,
                           const std::optional<std::string>& error, SourceSet* sources) {
  if (error) {
    handle.emit("desktop://snapshot-error", json::quoted("MIRL.md watcher error: " + *error));
    return;
  }
  auto snapshot = build();
  if (!snapshot) {
    handle.emit("desktop://snapshot-error", json::quoted(snapshot.error()));
    return;
  }
  // A failed or unchanged build leaves the shared source paths as they were.
  if (snapshot->unchanged) return;
  if (sources) sources->set(snapshot->sources);
  handle.emit("desktop://snapshot-changed", std::move(snapshot->json));
}

std::expected<void, std::string> start_task_file_watcher(const commands::DesktopHandle& handle, WatcherSlot& slot,
                                                         std::string_view project_path, SnapshotBuilder build,
                                                         std::vector<fs::path> sources) {
  const fs::path target = absolute_watch_path(fs::path(std::string(project_path)));
  const bool folder = stat_following_links(target) == PathType::Folder;
  fs::path dir = target;
  // A missing target is treated like a file: for "/p/MIRL.md" the folder "/p" is watched without
  // recursion, so the file's later creation is seen.
  if (!folder) dir = target.has_parent_path() && !target.parent_path().empty() ? target.parent_path() : fs::path(".");

  // Shared by the loop, which reads it to filter reports, and by the emitter, which refreshes it.
  auto known = std::make_shared<SourceSet>();
  known->set(std::move(sources));
  WatchConfig cfg;
  cfg.target = target;
  cfg.dir = dir;
  cfg.recursive = folder;
  cfg.debounce = kTaskFileDebounce;
  cfg.sources = known;
  cfg.emit = [handle, build = std::move(build), known](const std::optional<std::string>& error) {
    emit_snapshot_changed(handle, build, error, known.get());
  };
  auto started = start_watch(std::move(cfg));
  if (!started) return std::unexpected("failed to watch MIRL.md parent directory: " + started.error());
  if (!install(slot, std::move(*started))) return std::unexpected(std::string("desktop watcher lock is poisoned"));
  return {};
}

void emit_ai_changed(const commands::DesktopHandle& handle, const std::optional<std::string>& error) {
  if (error) {
    std::fprintf(stderr, "AI store watcher error: %s\n", error->c_str());
    return;
  }
  // The payload is the JSON null: the event says that something changed, not what.
  handle.emit("desktop://ai-changed", "null");
}

void start_agent_feed_watcher(const commands::DesktopHandle& handle, WatcherSlot& slot, const fs::path& feed_file) {
  const fs::path parent = feed_file.parent_path();
  const fs::path name = feed_file.filename();
  if (parent.empty() || name.empty()) return;
  std::error_code ec;
  fs::create_directories(parent, ec);
  fs::path abs;
  // Runs only if the folder could be created, so the one check below covers both steps.
  if (!ec) abs = fs::absolute(parent, ec);
  if (ec) {
    std::fprintf(stderr, "AI store directory %s not watched: %s\n", parent.c_str(), ec.message().c_str());
    return;
  }
  abs = abs.lexically_normal();
  if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();

  WatchConfig cfg;
  // The folder is watched rather than the file, because the file may not exist yet and a watch on
  // it would not follow a replacement renamed into its place.
  cfg.target = abs / name;
  cfg.dir = abs;
  cfg.recursive = false;
  cfg.debounce = kAgentFeedDebounce;
  cfg.emit = [handle](const std::optional<std::string>& error) { emit_ai_changed(handle, error); };
  auto started = start_watch(std::move(cfg));
  if (!started) {
    std::fprintf(stderr, "AI store not watched: %s\n", started.error().c_str());
    return;
  }
  // The result is not needed: with a poisoned slot, install has already stopped the new watcher.
  install(slot, std::move(*started));
}

}  // namespace mirl::desktop::watch
