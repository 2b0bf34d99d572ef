// edit_task_file: the editor's road to the disk.

#include "mirl/io.hpp"
#include "mirl/write.hpp"

namespace mirl::write {

Result<TaskFile> edit_task_file(const TaskFile& file, const std::vector<EditOp>& ops) {
  MIRL_TRY_VOID(io::check_unchanged_since_read(file));
  MIRL_TRY(std::string text, apply_edit_ops(file, ops));
  MIRL_TRY_VOID(io::write_atomic(*file.path, text));
  return io::load_task_file(*file.path);
}

Result<TaskFile> write_edited_task_file(const TaskFile& file, std::string_view edited) {
  MIRL_TRY_VOID(io::check_unchanged_since_read(file));
  MIRL_TRY_VOID(io::write_atomic(*file.path, edited));
  return io::load_task_file(*file.path);
}

}  // namespace mirl::write
