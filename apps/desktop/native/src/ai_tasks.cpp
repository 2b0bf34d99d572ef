#include "ai_tasks.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "mirl/desktop.hpp"
#include "mirl/io.hpp"
#include "mirl/loading.hpp"
#include "mirl/text_hash.hpp"
#include "mirl/write.hpp"
#include "project_service.hpp"
#include "task_file_access.hpp"
#include "util/text.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTaskTextLimit = 200;

void erase_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// Until none is left: one pass can join the pieces around a removed marker
// into a new one ("<!<!---->--" would leave "<!--").
void drop_comment_markers(std::string& s) {
  for (std::size_t before = s.size() + 1; s.size() != before;) {
    before = s.size();
    erase_all(s, "<!--");
    erase_all(s, "-->");
  }
}

bool has_text(const std::optional<std::string>& s) { return s && !text::trim_white_space(*s).empty(); }

bool is_control(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

std::string controls_to_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    const auto d = text::decode_at(s, at);
    if (is_control(d.cp)) {
      out.push_back(' ');
    } else {
      out.append(s.substr(at, d.len));
    }
    at += d.len;
  }
  return out;
}

// White-space runs become one space; none at either end.
std::string fold_white_space(std::string_view s) {
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < s.size();) {
    const auto d = text::decode_at(s, at);
    if (text::is_white_space(d.cp)) {
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(s.substr(at, d.len));
    }
    at += d.len;
  }
  return out;
}

// The first `limit` characters and "…", cut on a character boundary.
std::string clip(std::string s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < s.size();) {
    if (chars == limit) {
      s.resize(at);
      s += "\u2026";
      return s;
    }
    at += text::decode_at(s, at).len;
    ++chars;
  }
  return s;
}

struct AddedTask {
  std::string id;
  fs::path file;
  bool sorted_before = false;  // a capture marked as sorted by an earlier triage
};

// The stable ID of the task made from one agent session: the same every time,
// so a run again after an interruption (the process killed between the task
// and the session's link) finds the task instead of adding another.
std::string carried_task_id(std::string_view key) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint64_t h = siphash13(0x6361727269656431ULL, 0x7461736b2d696473ULL, key);
  std::string id;
  for (int i = 0; i < 10; ++i) {
    id.push_back(kDigits[h % 36]);
    h /= 36;
  }
  return id;
}

// Under the held backend lock. With `once_id`, a task of that ID already in
// the file is the answer and nothing is added.
std::expected<AddedTask, std::string> add_task_locked(const ProjectCore& core, std::string_view text,
                                                      const std::optional<std::string>& column,
                                                      const std::optional<std::string>& source_path,
                                                      const std::optional<std::string>& once_id = std::nullopt,
                                                      AddedText kind = AddedText::Typed) {
  auto context = project::select_writable_source(core, source_path);
  if (!context) return std::unexpected(core_error_text(context.error()));
  auto id = once_id ? add_task_once(*context, std::string(text), column, *once_id, kind)
                    : add_task_returning_id(*context, std::string(text), column, kind);
  if (!id) return std::unexpected(core_error_text(id.error()));
  return AddedTask{std::move(*id), context->current_path.value_or(fs::path())};
}

// The backend, locked, once the triaged file is still as the person saw it.
std::expected<BackendGuard, std::string> lock_for_triage(AppState& app, const std::optional<std::string>& expected) {
  auto core = lock_backend(app);
  if (!core) return core;
  if (auto refused = check_expected_by_path(**core, expected, kChangedBeforeTriage)) {
    return std::unexpected(std::move(*refused));
  }
  return core;
}

std::expected<AddedTask, std::string> add_triaged_task_at(AppState& app, std::string_view text,
                                                          const std::optional<std::string>& column,
                                                          const std::optional<std::string>& source_path,
                                                          const std::optional<std::string>& expected) {
  auto core = lock_for_triage(app, expected);
  if (!core) return std::unexpected(std::move(core.error()));
  return add_task_locked(**core, text, column, source_path);
}

bool file_has_task(const fs::path& file, std::string_view task_id) {
  if (file.empty()) return false;
  auto parsed = read_task_file(file);
  if (!parsed) return false;
  for (const auto& t : parsed->tasks) {
    if (t.id && *t.id == task_id) return true;
  }
  return false;
}

// The task of an earlier triage of this capture whose marking failed, when
// it is still in its file: triaging again must not add a second one.
std::expected<std::optional<AddedTask>, std::string> retained_task(AppState& app, std::string_view capture_id,
                                                                   const std::optional<std::string>& expected) {
  std::optional<RetainedTriage> earlier;
  {
    std::lock_guard lock(app.retained_triages.mu);
    auto it = app.retained_triages.by_capture.find(std::string(capture_id));
    if (it != app.retained_triages.by_capture.end()) earlier = it->second;
  }
  if (!earlier) return std::optional<AddedTask>{};
  auto core = lock_for_triage(app, expected);
  if (!core) return std::unexpected(std::move(core.error()));
  if (!file_has_task(earlier->source, earlier->task_id)) return std::optional<AddedTask>{};
  return std::optional<AddedTask>(AddedTask{earlier->task_id, earlier->source});
}

// The task of a capture, written once even when a triage is cut short (the
// process killed) between the task's write and the capture's mark: the new
// task's ID is kept with the capture before the write, so a triage run again
// finds that task instead of adding a second one. A kept ID whose task is no
// longer in the file (never written, or removed since) gives way to a new one.
// A capture already sorted answers the task it became. The choice is made
// under the task file's lock, so triages of one capture from several
// processes at once agree on one task.
std::expected<AddedTask, std::string> add_capture_task_once(CaptureService& captures, ReadingState& reading,
                                                            AppState& app, std::string_view capture_id,
                                                            std::string_view text,
                                                            const std::optional<std::string>& column,
                                                            const std::optional<std::string>& source_path,
                                                            const std::optional<std::string>& expected) {
  auto core = lock_for_triage(app, expected);
  if (!core) return std::unexpected(std::move(core.error()));
  auto context = project::select_writable_source(**core, source_path);
  if (!context) return std::unexpected(core_error_text(context.error()));
  const fs::path file = context->current_path.value_or(fs::path());
  std::optional<std::string> refused;
  bool sorted = false;
  auto refuse = [&](std::string text) -> Result<OnceTaskId> {
    refused = std::move(text);
    return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  };
  auto choose = [&](const parse::TaskFile& current) -> Result<OnceTaskId> {
    auto state = captures.triage_state(reading, capture_id);
    if (!state) return refuse(std::move(state.error()));
    if (state->sorted) {
      if (!state->task_id) return refuse(fmt::format("{}: {}", kCaptureSortedBefore, capture_id));
      sorted = true;
      return OnceTaskId{*state->task_id, false};
    }
    std::set<std::string> used;
    for (const auto& t : current.tasks) {
      if (!t.id) continue;
      if (state->task_id && *t.id == *state->task_id) return OnceTaskId{*state->task_id, false};
      used.insert(*t.id);
    }
    auto id = io::generate_stable_id(used);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto kept = captures.mark_triage_pending(reading, capture_id, *id); !kept) {
      return refuse(std::move(kept.error()));
    }
    return OnceTaskId{std::move(*id)};
  };
  auto added = add_task_once(*context, std::string(text), column, choose);
  if (!added) return std::unexpected(refused ? std::move(*refused) : core_error_text(added.error()));
  return AddedTask{std::move(*added), file, sorted};
}

}  // namespace

std::string ai_task_text(const ai::AiRecord& record) {
  std::string picked;
  if (has_text(record.title)) {
    picked = *record.title;
  } else if (has_text(record.question)) {
    picked = *record.question;
  } else {
    picked = "会话 " + record.session_id;
  }
  drop_comment_markers(picked);
  return clip(fold_white_space(picked), kTaskTextLimit);
}

std::string capture_task_text(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!text::trim_white_space(line).empty()) {
      if (!out.empty()) out.push_back(' ');
      out.append(line);
    }
    // A CRLF pair ends one line.
    start = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
  }
  return out;
}

std::string ai_task_note(const ai::AiRecord& record) {
  std::string note = fmt::format("来自 {} 会话 {}", controls_to_spaces(record.source),
                                 controls_to_spaces(record.session_id));
  if (record.open_url) note += "：" + controls_to_spaces(*record.open_url);
  drop_comment_markers(note);
  return note;
}

Result<void> write_ai_task_note(const fs::path& task_path, std::string_view task_id, std::string_view note) {
  MIRL_TRY(io::AdvisoryLock lock, io::lock_advisory(task_path, io::kAdvisoryLockTimeout));
  MIRL_TRY(parse::TaskFile file, read_task_file(task_path));
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < file.tasks.size(); ++i) {
    if (file.tasks[i].id && *file.tasks[i].id == task_id) {
      index = i;
      break;
    }
  }
  if (!index) return std::unexpected(CoreError::with_text(ErrorKind::TaskNotFound, std::string(task_id)));
  const std::vector<write::EditOp> ops = {write::EditNote{std::string(note), *index}};
  MIRL_TRY(std::string edited, write::apply_edit_ops(file, ops));
  if (edited == file.text) return {};
  MIRL_TRY_VOID(project::check_source_write_size(edited));
  MIRL_TRY_VOID(io::check_unchanged_since_read(file));
  MIRL_TRY_VOID(record_restore_point(history_dir(task_path), task_path, kAiTaskNoteOp));
  MIRL_TRY_VOID(write::edit_task_file(file, ops));
  return {};
}

std::string ai_to_task_partial_error(std::string_view task_id, const CoreError& error) {
  return fmt::format("任务 {} 已创建并关联，但说明写入失败：{}", task_id, fmt_core_error(error));
}

std::string ai_to_task_link_error(std::string_view task_id, std::string_view error) {
  return fmt::format("任务 {} 已创建，但关联会话失败：{}", task_id, error);
}

std::expected<AiToTaskResult, std::string> ai_record_to_task(AppState& app, std::string_view source,
                                                             std::string_view session,
                                                             const std::optional<std::string>& column,
                                                             const std::optional<std::string>& source_path,
                                                             const std::optional<std::string>& expected,
                                                             const AiToTaskSeams& seams) {
  if (!app.ai_store) return std::unexpected(std::string(kAiStoreUnavailable));
  const ai::AiFeedStore& store = *app.ai_store;
  auto core = lock_backend(app);
  if (!core) return std::unexpected(std::move(core.error()));
  if (auto refused = check_expected_by_path(**core, expected, kChangedBeforeWrite)) {
    return std::unexpected(std::move(*refused));
  }
  auto record = ai::get_ai_session(store, source, session);
  if (!record) return std::unexpected(core_error_text(record.error()));
  auto added = add_task_locked(**core, ai_task_text(*record), column, source_path,
                               carried_task_id("session " + std::string(source) + "\n" + std::string(session)),
                               AddedText::Made);
  if (!added) return std::unexpected(std::move(added.error()));
  if (seams.after_add) seams.after_add();
  // The task exists from here on: every answer names it, so the user does
  // not add it again.
  auto linked = ai::link_ai_session_task(store, source, session, added->id);
  if (!linked) return std::unexpected(ai_to_task_link_error(added->id, core_error_text(linked.error())));
  if (added->file.empty()) return std::unexpected(fmt_core_error(CoreError::simple(ErrorKind::NoProject)));
  if (auto noted = write_ai_task_note(added->file, added->id, ai_task_note(*linked)); !noted) {
    return std::unexpected(ai_to_task_partial_error(added->id, noted.error()));
  }
  auto board = core_error_text(project::load_project_snapshot(**core, std::nullopt));
  return AiToTaskResult{std::move(*linked), std::move(added->id), std::move(board)};
}

std::expected<AiToTaskResult, std::string> call_ai_to_task(AppState& app, const std::string& source,
                                                           const std::string& session,
                                                           const std::optional<std::string>& column,
                                                           const std::optional<std::string>& source_path,
                                                           const std::optional<std::string>& expected) {
  return ai_record_to_task(app, source, session, column, source_path, expected);
}

std::expected<std::string, std::string> add_triaged_task(AppState& app, std::string_view text,
                                                         const std::optional<std::string>& column,
                                                         const std::optional<std::string>& source_path,
                                                         const std::optional<std::string>& expected) {
  auto added = add_triaged_task_at(app, text, column, source_path, expected);
  if (!added) return std::unexpected(std::move(added.error()));
  return std::move(added->id);
}

std::expected<Snapshot, std::string> refresh_snapshot_value(AppState& app) {
  auto core = lock_backend(app);
  if (!core) return std::unexpected(std::move(core.error()));
  return core_error_text(project::load_project_snapshot(**core, std::nullopt));
}

std::expected<CaptureTriageResult, std::string> triage_capture(CaptureService& captures, ReadingState& reading,
                                                               AppState& app, std::string_view capture_id,
                                                               const std::optional<std::string>& column,
                                                               const std::optional<std::string>& source_path,
                                                               const std::optional<std::string>& expected) {
  auto text = captures.read_capture(reading, capture_id);
  if (!text) return std::unexpected(std::move(text.error()));
  auto earlier = retained_task(app, capture_id, expected);
  if (!earlier) return std::unexpected(std::move(earlier.error()));
  AddedTask task;
  if (*earlier) {
    task = std::move(**earlier);
  } else {
    auto added = add_capture_task_once(captures, reading, app, capture_id, capture_task_text(*text), column,
                                       source_path, expected);
    if (!added) return std::unexpected(std::move(added.error()));
    task = std::move(*added);
  }

  TriageOutcome outcome{task.id, std::nullopt};
  // Sorted before: its mark and label stay as the first triage left them.
  // Otherwise the note keeps where it went: the file when one was named, and the column.
  std::string label = column.value_or(std::string(kTriagedLabel));
  if (source_path && !source_path->empty()) label = fmt::format("{} · {}", *source_path, label);
  auto marked = task.sorted_before ? std::expected<void, std::string>{}
                                   : captures.mark_capture_triaged(reading, capture_id, label);
  {
    std::lock_guard lock(app.retained_triages.mu);
    if (marked) {
      app.retained_triages.by_capture.erase(std::string(capture_id));
    } else {
      outcome.retained_message = marked.error();
      app.retained_triages.by_capture[std::string(capture_id)] = RetainedTriage{task.id, task.file};
    }
  }
  auto board = refresh_snapshot_value(app);
  auto list = captures.run_capture_list(reading);
  return CaptureTriageResult{std::move(outcome), std::move(board), std::move(list)};
}

}  // namespace mirl::desktop
