#pragma once
// Tasks made in one action from what the user collects outside the board: an
// agent session of the feed, or a quick capture. Once the task exists, no
// later failure hides it, so a retry does not add it twice.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/core_records.hpp"
#include "lib/states.hpp"
#include "mirl/ai_feed.hpp"
#include "mirl/error.hpp"
#include "reading/capture_service.hpp"

namespace mirl::desktop {

inline constexpr std::string_view kAiStoreUnavailable = "AI 会话存储不可用：无法确定主目录";
inline constexpr std::string_view kTriagedLabel = "已分拣";
// A capture sorted by a triage that kept no task ID: triaging it again would
// add a second task.
inline constexpr std::string_view kCaptureSortedBefore = "该随记已分拣";
inline constexpr std::string_view kAiTaskNoteOp = "ai-to-task";

struct AiToTaskResult {
  ai::AiRecord record;  // as linked
  std::string task_id;
  std::expected<Snapshot, std::string> snapshot;
};

// Completed, or the task was added but the capture kept (with the reason).
struct TriageOutcome {
  std::string task_id;
  std::optional<std::string> retained_message;
};

struct CaptureTriageResult {
  TriageOutcome result;
  std::expected<Snapshot, std::string> snapshot;
  std::expected<CaptureList, std::string> captures;
};

// One line of at most 200 characters and an ellipsis: the title, else the
// question, else "会话 {session_id}"; comment markers removed, white space
// folded to single spaces.
std::string ai_task_text(const ai::AiRecord& record);

// "来自 {source} 会话 {session_id}" and "：{open_url}" when there is one, with
// comment markers removed. The hooks write those three fields, so each of
// their control characters (C0, DEL, C1, U+2028, U+2029) becomes a space: no
// line break of theirs reaches the task file.
std::string ai_task_note(const ai::AiRecord& record);

// Sets the note of the task with stable ID `task_id` under the file's
// advisory lock (2 s), after a restore point "ai-to-task".
Result<void> write_ai_task_note(const std::filesystem::path& task_path, std::string_view task_id,
                                std::string_view note);

// "任务 {task_id} 已创建并关联，但说明写入失败：{error}"
std::string ai_to_task_partial_error(std::string_view task_id, const CoreError& error);
// "任务 {task_id} 已创建，但关联会话失败：{error}"
std::string ai_to_task_link_error(std::string_view task_id, std::string_view error);

// Where tests change the world mid-way.
struct AiToTaskSeams {
  std::function<void()> after_add;  // the task is in the file, the record not linked yet
};

std::expected<AiToTaskResult, std::string> ai_record_to_task(AppState& app, std::string_view source,
                                                             std::string_view session,
                                                             const std::optional<std::string>& column,
                                                             const std::optional<std::string>& source_path,
                                                             const std::optional<std::string>& expected,
                                                             const AiToTaskSeams& seams = {});

// The command's owned arguments handed on as they are.
std::expected<AiToTaskResult, std::string> call_ai_to_task(AppState& app, const std::string& source,
                                                           const std::string& session,
                                                           const std::optional<std::string>& column,
                                                           const std::optional<std::string>& source_path,
                                                           const std::optional<std::string>& expected);

// Adds the text unchanged as a task; the new stable ID.
std::expected<std::string, std::string> add_triaged_task(AppState& app, std::string_view text,
                                                         const std::optional<std::string>& column,
                                                         const std::optional<std::string>& source_path,
                                                         const std::optional<std::string>& expected);

// A capture's text as one task line: its lines joined by single spaces, the
// blank ones dropped; nothing else changes.
std::string capture_task_text(std::string_view text);

// The open project's board, or the text of its error.
std::expected<Snapshot, std::string> refresh_snapshot_value(AppState& app);

// Errors only before a task exists; from then on the result, with the board
// and the list inside it.
std::expected<CaptureTriageResult, std::string> triage_capture(CaptureService& captures, ReadingState& reading,
                                                               AppState& app, std::string_view capture_id,
                                                               const std::optional<std::string>& column,
                                                               const std::optional<std::string>& source_path,
                                                               const std::optional<std::string>& expected);

}  // namespace mirl::desktop
