#include "scan/task_file_check.hpp"

#include <string>

#include "mirl/parse.hpp"

namespace mirl::scan::detail {

bool parses_as_task_file(std::string_view text) {
  // Cheap refusal first: a task file opens with a "---" line (after an
  // optional byte-order mark), and most Markdown files do not.
  std::string_view head = text;
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  if (!head.starts_with("---")) return false;
  head.remove_prefix(3);
  if (head.starts_with("\r")) head.remove_prefix(1);
  if (!head.starts_with("\n")) return false;
  return parse::parse_task_file(std::string(text)).has_value();
}

}  // namespace mirl::scan::detail
