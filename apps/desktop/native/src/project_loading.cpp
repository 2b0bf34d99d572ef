#include "project_loading.hpp"

#include <memory>

#include "mirl/clock.hpp"
#include "mirl/desktop.hpp"
#include "mirl/io.hpp"
#include "mirl/json.hpp"
#include "mirl/project.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

namespace {

// Shared by every board build, so the git facts are cached between them.
const CoreService& board_service() {
  static const CoreService service = core_service_new(io::kAdvisoryLockTimeout, std::make_shared<SystemClock>());
  return service;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

std::string fnv1a_hex(std::string_view bytes) { return project::content_hash_hex(bytes); }

// Folder names that are not UTF-8 show with U+FFFD in place of each odd byte.
std::string project_path_text(const std::string& native) {
  if (json::is_valid_utf8(native)) return native;
  std::string out;
  for (unsigned char c : native) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

}  // namespace

Result<fs::path> writable_source_path(const ProjectCore& core, const std::optional<std::string>& requested) {
  MIRL_TRY(project::SourceDiscovery found, project::discover_sources(core.project, core.selected_source));
  const project::DiscoveredSource* chosen = nullptr;
  if (requested) {
    for (const auto& d : found.sources) {
      if (d.source.path == *requested) chosen = &d;
    }
    if (!chosen) return std::unexpected(invalid_line_error("source is not in the discovered project"));
  } else {
    if (found.sources.size() != 1 || found.sources.front().source.status != "managed") {
      return std::unexpected(invalid_line_error("请先选择来源文件"));
    }
    chosen = &found.sources.front();
  }
  if (chosen->source.status != "managed" || !chosen->source.writable || !chosen->file) {
    return std::unexpected(invalid_line_error("source is read-only; adopt it before writing"));
  }
  MIRL_TRY(fs::path resolved, project::resolve_source_path(core.project, chosen->source.path));
  MIRL_TRY_VOID(project::safe_write_path(resolved));
  // The board is built only as a check that the source can be shown after the write.
  MIRL_TRY_VOID(snapshot_source(board_service(), resolved, *chosen->file));
  return resolved;
}

Result<commands::Snapshot> open_project_snapshot(const ProjectCore& core) {
  if (!core.project) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  MIRL_TRY(project::SourceDiscovery found, project::discover_sources(core.project, core.selected_source));
  commands::Snapshot snap;
  snap.project_path = project_path_text(core.project->native());
  snap.selected_source = core.selected_source;
  std::vector<std::string> board_warnings;
  for (auto& d : found.sources) {
    if (d.file && (d.source.status == "managed" || d.source.status == "unmanaged")) {
      auto board = snapshot_source(board_service(), *core.project / d.source.path, *d.file);
      if (board) {
        for (auto c : board->columns) {
          c.source_path = d.source.path;
          snap.columns.push_back(std::move(c));
        }
        const auto copy = [&](const std::vector<BoardTask>& from, std::vector<BoardTask>& into) {
          for (auto t : from) {
            t.source_path = d.source.path;
            into.push_back(std::move(t));
          }
        };
        copy(board->tasks, snap.tasks);
        copy(board->today.overdue, snap.today.overdue);
        copy(board->today.today, snap.today.today);
        copy(board->today.upcoming, snap.today.upcoming);
        copy(board->today.next, snap.today.next);
        if (board->strict) snap.completion_policy = parse::CompletionPolicy::Strict;
      } else {
        const std::string message = fmt_core_error(board.error());
        d.source.status = "error";
        d.source.writable = false;
        d.source.error = message;
        board_warnings.push_back(d.source.path + ": " + message);
      }
    }
    snap.sources.push_back(d.source);
  }
  snap.warnings = std::move(found.warnings);
  for (auto& w : board_warnings) snap.warnings.push_back(std::move(w));

  // Changes whenever a source's content, status or flags, or a warning changes.
  std::string basis = "None";
  basis += project::debug_task_source(snap.sources);
  basis += '[';
  for (std::size_t i = 0; i < snap.warnings.size(); ++i) {
    if (i) basis += ", ";
    append_quoted(basis, snap.warnings[i]);
  }
  basis += ']';
  snap.revision = fnv1a_hex(basis);
  return snap;
}

}  // namespace mirl::desktop
