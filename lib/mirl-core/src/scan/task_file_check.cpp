#include "scan/task_file_check.hpp"

namespace mirl::scan::detail {

bool parses_as_task_file(std::string_view text) {
  // Cheap refusal first: a task file opens with a "---" line (after an
  // optional byte-order mark), and most Markdown files do not.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("---")) return false;
  text.remove_prefix(3);
  if (text.starts_with("\r")) text.remove_prefix(1);
  if (!text.starts_with("\n")) return false;
  return true;  // FIXME: full parse once the task-file parser is available
}

}  // namespace mirl::scan::detail
