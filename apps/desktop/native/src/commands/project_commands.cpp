#include "commands/project_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "commands/board_json.hpp"
#include "mirl/io.hpp"
#include "preferences.hpp"
#include "project_service.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop::commands {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kTemplate[] = {
#include "mirl_template.inc"
};

constexpr std::string_view kAlreadyHasTaskFile =
    "该目录已有 MIRL.md：直接选择这个项目即可；要接管现有清单请用 `mirl init --adopt`。";
constexpr std::string_view kCannotCreate = "MIRL.md 无法创建：";

// Publishes the template as a file that must not exist yet; a link left at
// the name counts as existing and is never followed. A failed write (a full
// disk, a file-size limit) leaves no file, whole or in part.
std::expected<void, std::string> create_task_file(const fs::path& target) {
  auto created = io::write_new_file_exclusive(target, new_task_file_template());
  if (created) return {};
  if (created.error() == std::errc::file_exists) return std::unexpected(std::string(kAlreadyHasTaskFile));
  return std::unexpected(std::string(kCannotCreate) + created.error().message());
}

}  // namespace

std::string_view new_task_file_template() {
  return {reinterpret_cast<const char*>(kTemplate), sizeof kTemplate};
}

std::expected<void, std::string> start_project_watcher(const DesktopHandle& handle, AppState& app,
                                                       const Snapshot& snapshot) {
  std::vector<std::string> relative;
  for (const auto& s : snapshot.sources) relative.push_back(s.path);
  const fs::path project(snapshot.project_path);
  // The watcher outlives no state: it is stopped when its slot is replaced or
  // the program ends, so a weak handle on the backend is enough.
  std::weak_ptr<Guarded<ProjectCore>> weak = app.backend;
  std::shared_ptr<watch::ShownRevisions> shown = app.shown_revisions;
  if (shown) shown->set(source_revisions(snapshot));
  watch::SnapshotBuilder build = [weak, shown]() -> std::expected<watch::BuiltSnapshot, std::string> {
    auto backend = weak.lock();
    if (!backend) return std::unexpected(std::string("no project is open"));
    auto guard = backend->lock();
    if (!guard) return std::unexpected(guard.error());
    // Reading and hashing the files is cheap next to building and sending
    // the board; the program's own writes end here.
    if (shown) {
      auto discovery = project::discover_sources((**guard).root, (**guard).source);
      if (discovery) {
        watch::SourceRevisions now;
        for (const auto& d : discovery->sources) now.emplace_back(d.source.path, d.source.revision);
        if (shown->matches(now)) return watch::BuiltSnapshot{{}, {}, true};
      }
    }
    auto snap = core_error_text(project::load_project_snapshot(**guard, std::nullopt));
    if (!snap) return std::unexpected(snap.error());
    if (shown) shown->set(source_revisions(*snap));
    std::vector<std::string> rel;
    for (const auto& s : snap->sources) rel.push_back(s.path);
    return watch::BuiltSnapshot{snapshot_json(*snap), watch::source_paths(fs::path(snap->project_path), rel)};
  };
  return app.start_task_watcher(handle, app.task_watcher, snapshot.project_path, std::move(build),
                                watch::source_paths(project, relative));
}

Reply open_and_watch(const DesktopHandle& handle, AppState& app, const std::string& path) {
  auto snapshot = open_project_path(app, fs::path(path));
  if (!snapshot) return std::unexpected(snapshot.error());
  if (auto watched = start_project_watcher(handle, app, *snapshot); !watched) {
    // The switch happened: the page must show the board its writes now go to.
    handle.emit("desktop://snapshot-error", json::quoted(watched.error()));
  }
  remember_last_project(app.preferences_file, snapshot->project_path);
  return reply_with_snapshot(std::move(snapshot));
}

void reopen_last_project(const DesktopHandle& handle, AppState& app) {
  if (!app.preferences_file) return;
  auto last = load_last_project(*app.preferences_file);
  if (!last) return;
  auto snapshot = open_project_path(app, *last);
  if (!snapshot) return;
  if (auto watched = start_project_watcher(handle, app, *snapshot); !watched) {
    // The project stays open, so the page must learn its board is not
    // watched; it is not listening yet, so the event waits for it.
    handle.emit_when_listened("desktop://snapshot-error", json::quoted(watched.error()));
  }
}

void route_project_commands(Dispatcher& d) {
  d.route("open_project", [](Call& c) -> Reply {
    return open_and_watch(c.handle(), c.state<AppState>(StateKind::App), c.string("path"));
  });
  d.route("create_mirl_md", [](Call& c) -> Reply {
    const std::string& dir = c.string("dir");
    if (auto created = create_task_file(fs::path(dir) / "MIRL.md"); !created) return std::unexpected(created.error());
    return open_and_watch(c.handle(), c.state<AppState>(StateKind::App), dir);
  });
  d.route("snapshot", [](Call& c) -> Reply {
    return reply_with_snapshot(current_snapshot(c.state<AppState>(StateKind::App)));
  });
  d.route("project_snapshot", [](Call& c) -> Reply {
    auto loose = c.opt_strings("looseSources").value_or(std::vector<std::string>{});
    return reply_with_snapshot(snapshot_of_source(c.state<AppState>(StateKind::App), c.opt_string("sourcePath"), loose));
  });
  d.route("mutate", [](Call& c) -> Reply {
    return reply_with_snapshot(apply_desktop_intent(c.state<AppState>(StateKind::App), std::nullopt,
                                                    c.record<DesktopIntent>("intent"), std::nullopt));
  });
  d.route("project_mutate", [](Call& c) -> Reply {
    auto loose = c.opt_strings("looseSources").value_or(std::vector<std::string>{});
    return reply_with_snapshot(apply_desktop_intent(c.state<AppState>(StateKind::App), c.opt_string("sourcePath"),
                                                    c.record<DesktopIntent>("intent"), c.opt_string("projectPath"),
                                                    c.opt_string("viewSource"), loose));
  });
  d.route("desktop_status", [](Call& c) -> Reply {
    return desktop_status(c.state<AppState>(StateKind::App).startup_status);
  });
}

}  // namespace mirl::desktop::commands
