// edit_task_file: the editor's road to the disk.

#include "mirl/io.hpp"
#include "mirl/write.hpp"

namespace mirl::write {

namespace {

// The file is checked once more with the new bytes already on the disk, just
// before they replace it, so an editor that began a save meanwhile is seen.
Result<void> replace_checked(const TaskFile& file, std::string_view text) {
  if (text == file.text) return {};
  return io::write_atomic_checked(*file.path, text, [&] { return io::check_unchanged_since_read(file); });
}

}  // namespace

Result<TaskFile> edit_task_file(const TaskFile& file, const std::vector<EditOp>& ops) {
  MIRL_TRY_VOID(io::check_unchanged_since_read(file));
  MIRL_TRY(std::string text, apply_edit_ops(file, ops));
  MIRL_TRY_VOID(replace_checked(file, text));
  return io::load_task_file(*file.path);
}

Result<TaskFile> write_edited_task_file(const TaskFile& file, std::string_view edited) {
  MIRL_TRY_VOID(io::check_unchanged_since_read(file));
  MIRL_TRY_VOID(replace_checked(file, edited));
  return io::load_task_file(*file.path);
}

}  // namespace mirl::write
