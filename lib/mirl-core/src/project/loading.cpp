/*
 * Turns a project folder into one desktop snapshot, and picks the one task file a write may go to.
 * Both paths begin by discovering the sources under the core's root. Loading then builds a board
 * per usable source, merges the boards and hashes the outcome into a revision, while selection
 * passes one source through checks that end in a context bound to its resolved path. When a source
 * turns out unfit to write, the refusal first asks whether the file is merely in the middle of a
 * save, which is reported as a lock conflict.
 */
#include "mirl/loading.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "mirl/io.hpp"
#include "util/file_hash.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::project {

namespace {

// Quoted as the sources' debug rendering quotes its texts.
std::string debug_quoted(std::string_view s) {
  std::string out;
  text::append_debug_quoted(out, s);
  return out;
}

// Joins the request, the sources and the warnings into one text and hashes it to hex. Quoting
// keeps the parts apart: a request for a source called None gives Some("None"), no request gives
// None. Tasks and columns are not passed in, so a change in them shows only through the source
// entries or warnings.
std::string revision_text(const std::optional<std::string>& requested, const std::vector<TaskSource>& sources,
                          const std::vector<std::string>& warnings) {
  std::string s = requested ? "Some(" + debug_quoted(*requested) + ")" : "None";
  s += debug_task_source(sources);
  s += "[";
  for (std::size_t k = 0; k < warnings.size(); ++k) {
    if (k != 0) s += ", ";
    s += debug_quoted(warnings[k]);
  }
  s += "]";
  return text::hex16(text::fnv1a64(s));
}

// Callers dereference `file` after this test, so the check for a value must stay. An entry whose
// status is "error" is left out even if it holds a file.
bool has_task_file(const DiscoveredSource& d) {
  return d.file.has_value() && (d.source.status == "managed" || d.source.status == "unmanaged");
}

constexpr std::chrono::milliseconds kMidSaveSettle{20};

// A source found unfit to write may be one caught in the middle of a save:
// gone, changed since it was discovered, or still being written (the check
// waits out a change of a moment ago). Then the refusal is the conflict, not
// the state of a text no one meant to keep.
bool caught_mid_save(const std::optional<std::filesystem::path>& root, const DiscoveredSource& d) {
  if (!root) return false;
  struct stat st{};
  const std::filesystem::path named = *root / std::filesystem::path(d.source.path);
  // Only ENOENT proves the file is gone; any other failure says nothing about a save. lstat looks
  // at the name itself, so a link with a missing target does not count as gone.
  if (::lstat(named.c_str(), &st) != 0) return errno == ENOENT;
  auto resolved = resolve_source_path(root, d.source.path);
  if (!resolved) return false;
  auto now = io::read_file_with_revision(*resolved);
  if (!now) return false;
  // An entry without a recorded revision has no hash to compare and goes on to the checks below.
  if (!d.source.revision.empty() && text::file_hash_hex(now->bytes) != d.source.revision) return true;
  if (!io::check_revision_unchanged(*resolved, now->revision)) return true;
  // An editor that opens the file afresh for each piece it writes holds it
  // open only now and then: still changing a moment later, it is mid-save.
  std::this_thread::sleep_for(kMidSaveSettle);
  auto later = io::read_file_with_revision(*resolved);
  // The first read failing means "not mid-save", but here a failure means the opposite: the file
  // was readable a moment ago and no longer is.
  return !later || later->revision != now->revision;
}

// The one error a single source carries for a doubled stable ID, if it does.
std::optional<CoreError> duplicate_id_error(const DiscoveredSource& d) {
  // Formatting the error with an empty text yields the prefix, so it follows any change in
  // fmt_core_error. What comes after the prefix is the original text, and the typed error is
  // rebuilt from it.
  static const std::string prefix = fmt_core_error(CoreError::with_text(ErrorKind::DuplicateTaskId, ""));
  if (d.source.status != "error" || !d.source.error || !d.source.error->starts_with(prefix)) return std::nullopt;
  return CoreError::with_text(ErrorKind::DuplicateTaskId, d.source.error->substr(prefix.size()));
}

}  // namespace

// For "/w/tasks.md" the root becomes "/w" and the source "tasks.md". A bare "tasks.md" has an
// empty parent, so the root stays unset and loading or selecting answers NoProject.
DesktopCore new_desktop_core(desktop::TaskFileContext context) {
  DesktopCore core;
  if (context.current_path) {
    const auto parent = context.current_path->parent_path();
    if (!parent.empty()) core.root = parent;
    std::string name = context.current_path->filename().native();
    if (!name.empty() && text::is_valid_utf8(name)) core.source = std::move(name);
  }
  // Moved only now, because the root and source name above are read from its current_path.
  core.context = std::move(context);
  core.lock_timeout = std::chrono::seconds(2);
  return core;
}

Result<desktop::Snapshot> load_project_snapshot(const DesktopCore& core, const std::optional<std::string>& requested,
                                                const std::vector<std::string>& loose) {
  if (!core.root) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  MIRL_TRY(SourceDiscovery discovery, discover_sources(core.root, core.source));
  // Marking comes before the selection below, which reads each entry's status and file. A loose
  // name that matches no discovered path has no effect.
  for (DiscoveredSource& d : discovery.sources) {
    for (const std::string& l : loose) {
      if (d.source.path == l) {
        mark_source_loose(d);
        break;
      }
    }
  }
  if (requested) {
    // A malformed or linked path gets its own error here. Passing is not enough: a regular file
    // under the root that discovery did not list is refused just after.
    MIRL_TRY_VOID(resolve_source_path(core.root, *requested));
    bool found = false;
    for (const DiscoveredSource& d : discovery.sources) found = found || d.source.path == *requested;
    if (!found) return std::unexpected(invalid_line_error("source is not in the discovered project"));
  }

  desktop::Snapshot snap;
  snap.project_path = util::utf8_lossy(core.root->native());
  snap.selected_source = requested;
  std::vector<std::string> board_warnings;
  // A request narrows which boards are built, not which sources are listed: every discovered entry
  // still reaches snap.sources.
  auto wanted = [&](const DiscoveredSource& d) { return has_task_file(d) && (!requested || d.source.path == *requested); };
  // The sources of one repository share its HEAD and its history walk.
  desktop::CoreService context = core.context;
  std::vector<desktop::BoardSource> boards;
  for (const DiscoveredSource& d : discovery.sources) {
    // Hands over the address of the file inside discovery.sources, so that vector must not grow or
    // be moved from before prepare_boards is done.
    if (wanted(d)) boards.emplace_back(*core.root / d.source.path, &*d.file);
  }
  // With a single board there is nothing to share, and known_heads stays as copied from the core's
  // context.
  if (boards.size() > 1) context.known_heads = desktop::prepare_boards(context, boards);
  for (DiscoveredSource& d : discovery.sources) {
    if (wanted(d)) {
      auto board = desktop::snapshot_source(context, *core.root / d.source.path, *d.file);
      if (board) {
        for (auto& c : board->columns) {
          c.source_path = d.source.path;
          snap.columns.push_back(std::move(c));
        }
        // Moved, never copied: the first source's lists become the snapshot's.
        auto tag = [&](std::vector<desktop::BoardTask>& from, std::vector<desktop::BoardTask>& to) {
          // Once merged, the lists mix tasks of several sources; this path is what still tells
          // where each one came from.
          for (auto& t : from) t.source_path = d.source.path;
          if (to.empty()) {
            to = std::move(from);
          } else {
            to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
          }
        };
        tag(board->tasks, snap.tasks);
        tag(board->today.overdue, snap.today.overdue);
        tag(board->today.today, snap.today.today);
        tag(board->today.upcoming, snap.today.upcoming);
        tag(board->today.next, snap.today.next);
        // One strict board makes the whole snapshot strict.
        snap.strict = snap.strict || board->strict;
      } else {
        const std::string message = fmt_core_error(board.error());
        // A failing board does not fail the load: its entry turns into an error and the other
        // boards still appear. The entry must be changed before it is copied into snap.sources
        // below, or the snapshot would list it as usable.
        d.source.status = "error";
        d.source.writable = false;
        d.source.error = message;
        board_warnings.push_back(d.source.path + ": " + message);
      }
    }
    snap.sources.push_back(d.source);
  }
  // Discovery warnings come first, then board failures in source order. The order enters the hash,
  // so changing it changes the revision of an unchanged project.
  snap.warnings = std::move(discovery.warnings);
  for (auto& w : board_warnings) snap.warnings.push_back(std::move(w));
  // Has to come after the last change to the sources and warnings, since it hashes both.
  snap.revision = revision_text(requested, snap.sources, snap.warnings);
  return snap;
}

Result<desktop::TaskFileContext> select_writable_source(const DesktopCore& core,
                                                        const std::optional<std::string>& requested) {
  if (!core.root) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  MIRL_TRY(SourceDiscovery discovery, discover_sources(core.root, core.source));
  return select_writable_source(core, requested, discovery);
}

// Works on a discovery the caller already has. The result is a copy of the core's context with
// current_path set to the resolved file; the core itself is not changed.
Result<desktop::TaskFileContext> select_writable_source(const DesktopCore& core,
                                                        const std::optional<std::string>& requested,
                                                        const SourceDiscovery& discovery) {
  if (!core.root) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  const DiscoveredSource* chosen = nullptr;
  if (requested) {
    for (const DiscoveredSource& d : discovery.sources) {
      if (d.source.path == *requested) chosen = &d;
    }
    if (chosen == nullptr) return std::unexpected(invalid_line_error("source is not in the discovered project"));
  } else {
    // Without a request the choice must be unambiguous: exactly one source, and managed. Two
    // managed sources need a request.
    if (discovery.sources.size() != 1 || discovery.sources[0].source.status != "managed") {
      if (discovery.sources.size() == 1) {
        // The order decides which error the user sees: a save in progress first, then a doubled
        // ID, then the general request to choose a source.
        if (caught_mid_save(core.root, discovery.sources[0])) {
          return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
        }
        if (auto duplicate = duplicate_id_error(discovery.sources[0])) return std::unexpected(std::move(*duplicate));
      }
      return std::unexpected(invalid_line_error("请先选择来源文件"));
    }
    chosen = &discovery.sources[0];
  }
  if (chosen->source.status != "managed" || !chosen->source.writable || !chosen->file) {
    if (caught_mid_save(core.root, *chosen)) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
    return std::unexpected(invalid_line_error("source is read-only; adopt it before writing"));
  }
  // The discovery may be older than this call, so the path is resolved afresh against the disk
  // before anything is bound to it.
  MIRL_TRY(std::filesystem::path resolved, resolve_source_path(core.root, chosen->source.path));
  MIRL_TRY_VOID(safe_write_path(resolved));
  desktop::TaskFileContext bound = core.context;
  bound.current_path = resolved;
  MIRL_TRY_VOID(desktop::check_board_snapshot(bound, *chosen->file));
  return bound;
}

}  // namespace mirl::project
