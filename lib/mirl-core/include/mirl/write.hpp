#pragma once
// The task file editor: operations on a parsed file become byte-range
// replacements of the text as read; everything else stays byte for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/evidence_range.hpp"
#include "mirl/parse.hpp"

namespace mirl::write {

using parse::CompletionPolicy;
using parse::TaskFile;
using parse::TokenValue;

enum class PlacementKind : std::uint8_t { ColumnStart, ColumnEnd, Before, After };

struct Placement {
  PlacementKind kind = PlacementKind::ColumnEnd;
  std::size_t neighbour = 0;  // task index, for Before and After
  bool operator==(const Placement&) const = default;
};

// Tasks are named by their index in `TaskFile::tasks`.
struct EditCompletionPolicy {
  CompletionPolicy policy = CompletionPolicy::Normal;
};
struct EditCheckbox {
  std::size_t task = 0;
  bool completed = false;
};
struct EditBody {
  std::string body;
  std::size_t task = 0;
};
struct EditToken {
  std::string text;
  TokenValue value;  // for StableId, `value.value` is the ID
  std::size_t task = 0;
};
struct DropToken {
  std::size_t task = 0;
  std::size_t token = 0;  // index into the task's tokens
};
struct InsertTaskLine {
  Placement placement;
  std::string line;  // a whole task line, without a break
  std::optional<std::string> column_id;
};
struct DropTask {
  std::size_t task = 0;
};
struct DropSubtree {
  std::size_t task = 0;
};
struct MoveSubtree {
  Placement placement;
  std::string column_id;
  std::optional<std::string> completion_note;
  std::optional<EvidenceRange> evidence;
  std::size_t task = 0;
};
struct EditNote {
  std::string text;
  std::size_t task = 0;
};
struct DropNote {
  std::size_t task = 0;
};

using EditOp = std::variant<EditCompletionPolicy, EditCheckbox, EditBody, EditToken, DropToken, InsertTaskLine,
                            DropTask, DropSubtree, MoveSubtree, EditNote, DropNote>;

// One replacement of [start, end) of the text as read. `first_line` and
// `last_line` (1-based) are the lines the range touches.
struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
  std::uint64_t first_line = 1;
  std::uint64_t last_line = 1;
  bool operator==(const TextEdit&) const = default;
};

// The new text of the whole file; every operation sees the text as read.
Result<std::string> apply_edit_ops(const TaskFile& file, const std::vector<EditOp>& ops);

// Optimistic check, apply_edit_ops, atomic write, reload. The caller holds
// the file's advisory lock.
Result<TaskFile> edit_task_file(const TaskFile& file, const std::vector<EditOp>& ops);
// The same road for a text that apply_edit_ops has already made from `file`.
Result<TaskFile> write_edited_task_file(const TaskFile& file, std::string_view edited);

// The edits of one operation (exposed for tests and for callers that want to
// look before applying).
Result<std::vector<TextEdit>> edits_of(const TaskFile& file, const EditOp& op);

// "\r\n" after a "\r\n", or in a CRLF file; "\n" otherwise.
std::string_view line_ending_of(const TaskFile& file, std::size_t offset);

// Where a new or moved task goes.
Result<std::size_t> find_insert_position(const TaskFile& file, const Placement& placement,
                                         const std::optional<std::string>& column_id);

TextEdit make_text_edit(std::string_view text, std::size_t start, std::size_t end, std::string replacement);

// The tasks that directly follow `task` with a greater level.
std::size_t last_descendant(const TaskFile& file, std::size_t task);

// Messages shared with the board's own checks.
inline constexpr std::string_view kFieldsOneLine = "task fields must remain on one line";
inline constexpr std::string_view kNoteEmpty = "note text is empty";
inline constexpr std::string_view kNoteComment = "note text must not contain HTML comment markers";
inline constexpr std::string_view kTokenWhitespace = "metadata token contains whitespace";
inline constexpr std::string_view kNeedsDoneDestination = "completion details require a done destination";
inline constexpr std::string_view kTargetInSubtree = "move target belongs to the task subtree";
inline constexpr std::string_view kSubtreeSpansHeading = "task subtree spans a heading; move its parts separately";

Result<void> check_single_line(std::string_view text);
Result<void> check_note_text(std::string_view text);
Result<void> check_token_text(std::string_view text, const TokenValue& value);

}  // namespace mirl::write
