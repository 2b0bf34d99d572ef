// Begin, interrupt and resume of a work session.

#include <system_error>

#include "mirl/io.hpp"
#include "mirl/session.hpp"
#include "mirl/workspace.hpp"
#include "session/files_internal.hpp"
#include "util/text.hpp"
#include "workspace/registry.hpp"

namespace mirl::session {

namespace fs = std::filesystem;

namespace {

// Another writer of the folder (the companion tool, or a begin in the same
// millisecond) may hold the first names; each taken one moves the start on.
constexpr int kBeginNameTries = 1000;

std::int64_t now_ms(const Clock& clock) { return workspace::now_unix_ms(clock.now_utc()); }

std::string render_interrupted(std::int64_t started_at, std::int64_t finished_at, std::string_view goal) {
  std::string out = detail::ended_session_head(kStatusInterrupted, started_at, finished_at);
  out += text::trim_white_space(goal);
  out += "\n\n会话被中断，未产出总结。\n";
  return out;
}

LinkedTask link_of(const std::string& id, const std::vector<parse::Task>& tasks) {
  for (const parse::Task& task : tasks) {
    if (task.id && *task.id == id) return LinkedTask{id, true, task.completed, task.column_id, task.body};
  }
  return LinkedTask{id, false, false, std::nullopt, ""};
}

}  // namespace

Result<WorkSession> begin_session(const fs::path& root, std::string_view goal, const Clock& clock) {
  const std::string_view trimmed = text::trim_white_space(goal);
  if (trimmed.empty()) return std::unexpected(workspace::registry_invalid("会话目标不能为空"));
  MIRL_TRY(const fs::path dir, sessions_dir(root));
  MIRL_TRY(const std::optional<ActiveSession> active, find_active_session(dir));
  if (active) {
    return std::unexpected(workspace::registry_invalid("已有进行中的会话；先完成或中断它再开始新会话"));
  }

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(CoreError::io(dir, ec));
  // Begins at once (several windows, the companion tool's hook) meet at this
  // lock: the first one's session is active when the next one looks again.
  MIRL_TRY(io::AdvisoryLock lock, detail::lock_sessions(dir));
  MIRL_TRY(const std::optional<ActiveSession> begun_meanwhile, find_active_session(dir));
  if (begun_meanwhile) {
    return std::unexpected(workspace::registry_invalid("已有进行中的会话；先完成或中断它再开始新会话"));
  }
  const std::int64_t now = now_ms(clock);

  WorkSession session;
  session.goal = std::string(trimmed);
  session.status = kStatusActive;
  for (int k = 0; k < kBeginNameTries; ++k) {
    session.started_at = now + k;
    session.id = "s-" + millis_text(session.started_at);
    session.file_name = session.id + ".md";
    auto written = io::write_new_file_exclusive(dir / session.file_name, render_session_begin(session));
    if (written) return session;
    if (written.error() != std::errc::file_exists) {
      return std::unexpected(session_write_error(session.file_name, dir, written.error()));
    }
  }
  return std::unexpected(
      session_write_error(session.file_name, dir, std::error_code(EEXIST, std::system_category())));
}

Result<WorkSession> interrupt_session(const fs::path& root, const Clock& clock) {
  MIRL_TRY(const fs::path dir, sessions_dir(root));
  MIRL_TRY(const std::optional<detail::ActiveFile> seen, detail::find_active_file(dir));
  if (!seen) return std::unexpected(workspace::registry_invalid("没有进行中的会话"));
  // A finish or interrupt that held the lock first has ended the session.
  MIRL_TRY(io::AdvisoryLock lock, detail::lock_sessions(dir));
  MIRL_TRY(std::optional<detail::ActiveFile> active, detail::find_active_file(dir));
  if (!active) return std::unexpected(workspace::registry_invalid("没有进行中的会话"));

  const std::int64_t n = active->session.started_at;
  const std::int64_t now = now_ms(clock);
  MIRL_TRY_VOID(detail::rewrite_session_file(active->path, render_interrupted(n, now, active->session.goal)));

  WorkSession session;
  session.id = millis_text(n);
  session.goal = std::move(active->session.goal);
  session.status = kStatusInterrupted;
  session.started_at = n;
  session.finished_at = now;
  session.file_name = std::move(active->session.file_name);
  return session;
}

Result<SessionResume> resume_session(const fs::path& root) {
  MIRL_TRY(const fs::path dir, sessions_dir(root));
  // No folder, nothing to wait for and no lock file to leave behind.
  std::optional<io::AdvisoryLock> lock;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    MIRL_TRY(io::AdvisoryLock held, detail::lock_sessions(dir));
    lock = std::move(held);
  }
  MIRL_TRY(std::vector<detail::ListedSession> listed, detail::list_session_files(root));
  SessionResume resume;
  if (listed.empty()) {
    resume.summary_markdown = "（项目还没有会话记录）";
    return resume;
  }

  detail::ListedSession& latest = listed.front();
  MIRL_TRY(io::FileRead read, io::read_file_with_revision(latest.path, kSessionFileReadLimit));
  if (!text::is_valid_utf8(read.bytes)) {
    return std::unexpected(CoreError::io(latest.path, "stream did not contain valid UTF-8"));
  }
  std::string text = std::move(read.bytes);

  resume.changed_files = session_section_items(text, "Files Changed");
  if (latest.session.status == kStatusActive) {
    if (!latest.session.goal.empty()) resume.outstanding.push_back(latest.session.goal);
  } else {
    resume.outstanding = session_section_items(text, "Next Actions");
  }

  // Any failure to load the root task file leaves every link not found.
  const auto tasks = io::load_task_file_owned(root / "MIRL.md");
  static const std::vector<parse::Task> kNoTasks;
  const std::vector<parse::Task>& all = tasks ? tasks->tasks : kNoTasks;
  for (const std::string& id : latest.session.task_ids) resume.linked_tasks.push_back(link_of(id, all));

  resume.summary_markdown = std::move(text);
  resume.latest = std::move(latest.session);
  return resume;
}

}  // namespace mirl::session
