#pragma once
// The desktop's own small file layer for the writes it makes itself (applied
// rewrites, notes of tasks made from agent sessions): reading a task file,
// atomic writes, restore points and the text hash of previews.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/history.hpp"
#include "mirl/io.hpp"
#include "mirl/parse.hpp"
#include "mirl/text_hash.hpp"

namespace mirl::desktop {

Result<parse::TaskFile> read_task_file(const std::filesystem::path& path);
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);
std::filesystem::path history_dir(const std::filesystem::path& task_path);

// Local time with its UTC offset: YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9
// digits only when needed, then +HH:MM (UTC as +00:00).
std::string format_local_history_time(history::HistoryTime t);

// Records the task file's current bytes as a restore point. None when the
// task file cannot be read (nothing to restore); the caller holds the task
// file's lock, this takes the index lock.
Result<std::optional<history::HistoryEntry>> record_restore_point(const std::filesystem::path& history_folder,
                                                                  const std::filesystem::path& task_path,
                                                                  std::string_view op);
Result<std::optional<history::HistoryEntry>> record_restore_point(const std::filesystem::path& history_folder,
                                                                  const std::filesystem::path& task_path,
                                                                  std::string_view op,
                                                                  const history::HistoryClock& now);

// Points where tests change the world mid-write.
struct RewriteSeams {
  std::function<void()> after_rename;  // before the re-read of the written file
};

// The file part of an applied rewrite, under the task file's advisory lock:
// the text must still hash to `base_hash`; an unchanged text writes nothing;
// a proposal that is not a task file is refused; otherwise a restore point of
// the current bytes is recorded and the proposal written atomically. True
// when the file was written.
Result<bool> rewrite_task_file_with_history(const std::filesystem::path& task_path, std::string_view proposed,
                                            std::string_view base_hash, std::string_view op,
                                            const RewriteSeams& seams = {});

// What a task file that no longer reads as one holds now, for a preview or a
// restore from its history: nothing when it is gone; every byte, invalid
// UTF-8 and sizes past the board's read limit included, up to a bound of its
// own (kRestoreCurrentLimit).
inline constexpr std::uint64_t kRestoreCurrentLimit = 64ULL * 1024 * 1024;
struct BrokenCurrent {
  bool exists = false;
  std::string bytes;
  parse::TaskRevision revision;
};
Result<BrokenCurrent> read_broken_current(const std::filesystem::path& task_path);

// A restore over a task file that no longer reads as one, or is gone: the
// same steps without parsing the current bytes (only their text hash is
// checked), and only a version from the file's own history may replace them;
// any other proposal is refused as a write to a read-only source. A file gone
// is brought back only where nothing has appeared since.
Result<bool> restore_broken_task_file(const std::filesystem::path& task_path, std::string_view proposed,
                                      std::string_view base_hash, std::string_view op);

inline std::string core_error_text(const CoreError& e) { return fmt_core_error(e); }
template <class T>
std::expected<T, std::string> core_error_text(Result<T> r) {
  if (r) return std::move(*r);
  return std::unexpected(fmt_core_error(r.error()));
}

}  // namespace mirl::desktop
