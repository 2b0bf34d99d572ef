#pragma once
// A project's work-session files (`.bresk/sessions/<id>.md`): the records they
// are read into, their readers, begin, interrupt, resume and the document
// checks. The companion command-line tool reads and writes the same files, so
// the text layouts are fixed byte for byte.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mirl/clock.hpp"
#include "mirl/error.hpp"
#include "mirl/json.hpp"
#include "mirl/project_contract.hpp"

namespace mirl::session {

using project_contract::DocsFinding;
using project_contract::FindingSeverity;

// ---- helpers ------------------------------------------------------------------

// The value of `key` in a session file's frontmatter block, read line by line
// as the session code writes it (`key: "value"`): the first line that, trimmed,
// starts with "key: " gives the rest, trimmed and stripped of the double
// quotes at both ends. Empty when no line matches.
std::string frontmatter_line_value(std::string_view block, std::string_view key);

// The most of one session file read into memory; a larger one is not read.
inline constexpr std::uint64_t kSessionFileReadLimit = std::uint64_t{16} << 20;

// The I/O error of a failed write of `file_name` in `dir`.
CoreError session_write_error(std::string file_name, const std::filesystem::path& dir, std::error_code error);

// ---- records ------------------------------------------------------------------

// The status as written: "active", "completed", "interrupted"; any other text
// read from a file is carried unchanged.
using SessionStatus = std::string;

inline constexpr std::string_view kStatusActive = "active";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusInterrupted = "interrupted";

// One session file as listed.
struct WorkSession {
  std::string id;  // the file name without its trailing ".md"
  std::string goal;
  SessionStatus status;
  std::int64_t started_at = 0;  // Unix ms
  std::optional<std::int64_t> finished_at;
  std::vector<std::string> next_actions;
  std::vector<std::string> task_ids;
  std::string file_name;
  bool operator==(const WorkSession&) const = default;
};

// The file that holds the literal active status.
struct ActiveSession {
  std::string file_name;        // U+FFFD for bytes that are not UTF-8
  std::int64_t started_at = 0;  // from the file name, not the frontmatter
  std::string goal;
  bool operator==(const ActiveSession&) const = default;
};

// One task named in the latest session's "Task Links".
struct LinkedTask {
  std::string id;
  bool found = false;
  bool completed = false;
  std::optional<std::string> column;
  std::string body;
  bool operator==(const LinkedTask&) const = default;
};

// What the next session needs to pick up the work.
struct SessionResume {
  std::optional<WorkSession> latest;
  std::string summary_markdown;
  std::vector<std::string> changed_files;
  std::vector<std::string> outstanding;
  std::vector<LinkedTask> linked_tasks;
  bool operator==(const SessionResume&) const = default;
};

// ---- the files ----------------------------------------------------------------

// The root joined with ".bresk/sessions" (which need not exist). A root that
// is not an existing folder is InvalidWorkspaceRegistry "{root} 不是目录"; a
// ".bresk" or sessions folder that leads outside the root (a link) is the I/O
// error "path leads outside the project".
Result<std::filesystem::path> sessions_dir(const std::filesystem::path& root);

// Never fails: what is missing or malformed reads as its default.
WorkSession parse_session_file(std::string_view file_name, std::string_view text);

// The 30 lines of a new session file (id, started_at and the trimmed goal).
std::string render_session_begin(const WorkSession& session);

// The first file, in listing order, whose text holds `status: "active"`
// anywhere. A missing folder gives none.
Result<std::optional<ActiveSession>> find_active_session(const std::filesystem::path& dir);

// Every readable UTF-8 session file, newest `started_at` first; equal times
// keep the folder's listing order. A missing folder gives an empty list.
Result<std::vector<WorkSession>> list_sessions(const std::filesystem::path& root);

// The trimmed text under the line "## {title}" up to the next line that starts
// with "## "; none when the heading is missing or the section blank.
std::optional<std::string> session_section_text(std::string_view text, std::string_view title);

// The "- " items of the section, without the "（" placeholders.
std::vector<std::string> session_section_items(std::string_view text, std::string_view title);

// Decimal digits, "-" in front when negative.
std::string millis_text(std::int64_t ms);

// ---- begin, interrupt, resume -------------------------------------------------

// Writes a new active session "s-{ms}.md". A name already taken, by this
// program or another writer of the folder, moves the start to the next
// millisecond, so an existing file is never replaced.
Result<WorkSession> begin_session(const std::filesystem::path& root, std::string_view goal, const Clock& clock);

// Rewrites the active session as interrupted, keeping only its goal.
Result<WorkSession> interrupt_session(const std::filesystem::path& root, const Clock& clock);

// The latest session with its summary, changed files, what is still open and
// the state of its linked tasks in the root MIRL.md. Reads only.
Result<SessionResume> resume_session(const std::filesystem::path& root);

// ---- finish -----------------------------------------------------------------

// One row of a summary's validation table.
struct ValidationEntry {
  std::string command;
  std::string result;
  std::string evidence;
  bool operator==(const ValidationEntry&) const = default;
};

// What the developer or agent reports when finishing a session.
struct SessionFinishInput {
  std::vector<std::string> completed;
  std::vector<std::string> decisions;
  std::vector<ValidationEntry> validation;
  std::vector<std::string> unresolved;
  std::vector<std::string> next_actions;
  std::string context_for_next;
  std::vector<std::string> task_ids;
  bool operator==(const SessionFinishInput&) const = default;
};

// "## {title}", then "- {item}" trimmed for each item, or "- （未记录）".
void render_list_section(std::string& out, std::string_view title, const std::vector<std::string>& items);

// "|" becomes "\|" and every line feed a blank; nothing else changes.
std::string escape_table_cell(std::string_view text);

// Rewrites the active session as its summary: git's changed files, the
// caller's lists and a validation table ending in the system's own rows
// (duplicate IDs, the structural reconcile, the session-document checks),
// all computed before the file is replaced.
Result<WorkSession> finish_session(const std::filesystem::path& root, const SessionFinishInput& input,
                                   const Clock& clock);

// ---- document checks ----------------------------------------------------------

// VDS001 (no readable status), VDS002 (active without a goal) in listing
// order, then VDS003 (latest completed session without next actions); VDS004
// alone when there is no sessions folder. Reads only.
Result<std::vector<DocsFinding>> check_session_documents(const std::filesystem::path& root);

// ---- JSON ---------------------------------------------------------------------

// Keys in field order; a missing optional is null.
void serialize_work_session(json::Writer& w, const WorkSession& s);
void serialize_linked_task(json::Writer& w, const LinkedTask& t);
void serialize_session_resume(json::Writer& w, const SessionResume& r);

}  // namespace mirl::session
