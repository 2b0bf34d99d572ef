#pragma once
// Helpers shared by the editor's files.

#include "mirl/write.hpp"

namespace mirl::write::detail {

Result<const parse::Task*> task_at(const TaskFile& file, std::size_t index);

// End of the task's note line (break included), or of its own line.
std::size_t block_end(const parse::Task& t);

inline CoreError invalid_line(std::string_view text) { return invalid_line_error(text); }

Result<std::vector<TextEdit>> move_subtree_edits(const TaskFile& file, const MoveSubtree& op);

}  // namespace mirl::write::detail
