#include "task_file_access.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <future>

#include <fmt/format.h>

#include "mirl/project.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

Result<parse::TaskFile> read_task_file(const fs::path& path) { return io::load_task_file(path); }

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes) { return io::write_atomic(path, bytes); }

fs::path history_dir(const fs::path& task_path) { return history::history_dir_for(task_path); }

std::string format_local_history_time(history::HistoryTime t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto ns = static_cast<std::uint32_t>((t - secs).count());
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  history::append_time_fraction(out, ns);
  long off = tm.tm_gmtoff;
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  return out;
}

Result<std::optional<history::HistoryEntry>> record_restore_point(const fs::path& history_folder,
                                                                  const fs::path& task_path, std::string_view op) {
  return record_restore_point(history_folder, task_path, op, [] {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  });
}

Result<std::optional<history::HistoryEntry>> record_restore_point(const fs::path& history_folder,
                                                                  const fs::path& task_path, std::string_view op,
                                                                  const history::HistoryClock& now) {
  auto current = io::read_file_bytes(task_path);
  if (!current) return std::optional<history::HistoryEntry>{};  // nothing to restore yet
  MIRL_TRY_VOID(history::ensure_history_gitignore(history_folder));
  MIRL_TRY(io::AdvisoryLock lock, io::lock_advisory(history::history_index_path(history_folder), io::kAdvisoryLockTimeout));
  // Numbered past every entry of the index and every blob already in the
  // folder, so none is replaced.
  MIRL_TRY(std::uint64_t version, history::next_history_version(history_folder));

  history::HistoryEntry entry;
  entry.version = version;
  entry.blob = history::history_blob_name(version);
  MIRL_TRY_VOID(history::write_history_snapshot(history_folder / entry.blob, *current));
  entry.at = format_local_history_time(now());
  entry.file = history::history_file_name(task_path);
  entry.op = std::string(op);
  entry.bytes = current->size();
  MIRL_TRY_VOID(history::append_history_entry(history_folder, entry));
  return std::optional<history::HistoryEntry>(std::move(entry));
}

namespace {

// A restore may give back the checklist a file was before its adoption: not
// a task file, but a source the project reads as unmanaged, and byte for
// byte a version the file's own journal holds.
bool restores_unmanaged_version(const fs::path& task_path, std::string_view proposed) {
  if (!project::insert_frontmatter(proposed)) return false;
  const fs::path folder = history_dir(task_path);
  auto entries = history::list_history(folder, task_path);
  if (!entries) return false;
  for (const history::HistoryEntry& e : *entries) {
    if (e.bytes != proposed.size()) continue;
    auto stored = history::read_history_blob(folder, e.version);
    if (stored && *stored == proposed) return true;
  }
  return false;
}

}  // namespace

Result<bool> rewrite_task_file_with_history(const fs::path& task_path, std::string_view proposed,
                                            std::string_view base_hash, std::string_view op,
                                            const RewriteSeams& seams) {
  MIRL_TRY_VOID(project::check_source_write_size(proposed));
  MIRL_TRY(io::AdvisoryLock lock, io::lock_advisory(task_path, io::kAdvisoryLockTimeout));
  // The proposal's parse reads no file, so it runs beside the read and parse
  // of the current file; its outcome is still looked at only in its turn.
  // Without a thread to spare it runs deferred, in its turn.
  auto proposal_check = std::async(std::launch::async | std::launch::deferred,
                                   [text = std::string(proposed), &task_path]() -> Result<void> {
    MIRL_TRY_VOID(parse::parse_task_file(text, parse::TaskOrigin{task_path, std::nullopt}));
    return {};
  });
  MIRL_TRY(parse::TaskFile current, read_task_file(task_path));
  if (text_hash(current.text) != base_hash) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  if (proposed == current.text) return false;
  if (auto checked = proposal_check.get(); !checked && !restores_unmanaged_version(task_path, proposed)) {
    return std::unexpected(std::move(checked.error()));
  }
  MIRL_TRY_VOID(io::check_unchanged_since_read(current));
  MIRL_TRY_VOID(record_restore_point(history_dir(task_path), task_path, op));
  // Checked once more with the proposal on the disk, just before it replaces the file.
  MIRL_TRY_VOID(io::write_atomic_checked(task_path, proposed, [&] { return io::check_unchanged_since_read(current); }));
  if (seams.after_rename) seams.after_rename();
  // The re-read after the write would parse the bytes just written, which
  // were parsed above, and its outcome is dropped either way (a completed
  // write is never reported as failed); the caller builds the board afresh.
  return true;
}

namespace {

bool is_stored_version(const fs::path& task_path, std::string_view text) {
  const fs::path folder = history_dir(task_path);
  auto entries = history::list_history(folder, task_path);
  if (!entries) return false;
  for (auto e = entries->rbegin(); e != entries->rend(); ++e) {
    if (e->bytes != text.size()) continue;
    auto stored = history::load_history_version(folder, task_path, e->version);
    if (stored && *stored == text) return true;
  }
  return false;
}

}  // namespace

Result<BrokenCurrent> read_broken_current(const fs::path& task_path) {
  struct stat st{};
  if (::lstat(task_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return BrokenCurrent{};
    return std::unexpected(CoreError::io(task_path, std::error_code(errno, std::generic_category())));
  }
  auto too_large = [] { return std::unexpected(invalid_line_error("source exceeds 64 MiB read limit")); };
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kRestoreCurrentLimit) return too_large();
  MIRL_TRY(io::FileRead read, io::read_file_with_revision(task_path));
  if (read.bytes.size() > kRestoreCurrentLimit) return too_large();
  return BrokenCurrent{true, std::move(read.bytes), read.revision};
}

Result<bool> restore_broken_task_file(const fs::path& task_path, std::string_view proposed, std::string_view base_hash,
                                      std::string_view op) {
  MIRL_TRY_VOID(project::check_source_write_size(proposed));
  MIRL_TRY(io::AdvisoryLock lock, io::lock_advisory(task_path, io::kAdvisoryLockTimeout));
  MIRL_TRY(BrokenCurrent current, read_broken_current(task_path));
  if (text_hash(current.bytes) != base_hash) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  if (current.exists && proposed == current.bytes) return false;
  if (!is_stored_version(task_path, proposed)) {
    return std::unexpected(invalid_line_error("source is read-only; adopt it before writing"));
  }
  MIRL_TRY_VOID(parse::parse_task_file(std::string(proposed), parse::TaskOrigin{task_path, std::nullopt}));
  if (!current.exists) {
    auto made = io::write_new_file_exclusive(task_path, proposed);
    if (made) return true;
    if (made.error().value() == EEXIST) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
    return std::unexpected(CoreError::io(task_path, made.error()));
  }
  MIRL_TRY_VOID(io::check_revision_unchanged(task_path, current.revision));
  MIRL_TRY_VOID(record_restore_point(history_dir(task_path), task_path, op));
  MIRL_TRY_VOID(io::write_atomic_checked(task_path, proposed,
                                         [&] { return io::check_revision_unchanged(task_path, current.revision); }));
  return true;
}

}  // namespace mirl::desktop
