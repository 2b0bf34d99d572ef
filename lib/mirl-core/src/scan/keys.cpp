/*
 * Turns a parsed task file's bodies into the normalized keys that findings are checked against.
 */
#include "mirl/scan.hpp"

namespace mirl::scan {

TaskKeys existing_task_keys(const parse::TaskFile& file) {
  TaskKeys keys;
  keys.reserve(file.tasks.size());
  for (const auto& task : file.tasks) keys.insert(normalize_scan_text(task.body));
  return keys;
}

}  // namespace mirl::scan
