#pragma once
// Helpers shared by the editor's files.

#include "mirl/write.hpp"

namespace mirl::write::detail {

Result<const parse::Task*> task_at(const TaskFile& file, std::size_t index);

// End of the task's note line (break included), or of its own line.
std::size_t block_end(const parse::Task& t);

inline CoreError invalid_line(std::string_view text) { return invalid_line_error(text); }

// `pos` is a line start just past the lines of task `last` (and its note).
// The lines from there on that still belong to the Markdown list item of one
// of `owners` (a description under a task, a paragraph after its sub-items)
// end where this returns: never past the next task's line, without trailing
// blank lines, and with `stop_at_headings` before any heading. `pos` itself
// when no such line follows.
std::size_t past_item_lines(const TaskFile& file, std::size_t pos, std::size_t last,
                            const std::vector<std::size_t>& owners, bool stop_at_headings);

// The new parse holds the tasks the operations leave: the same stable IDs,
// less the dropped and plus the added ones, each under its expected parent
// and in its expected column, and no task more or less.
Result<void> check_task_structure(const TaskFile& before, const std::vector<EditOp>& ops, const TaskFile& after);

Result<std::vector<TextEdit>> move_subtree_edits(const TaskFile& file, const MoveSubtree& op);

}  // namespace mirl::write::detail
