#pragma once
// The only road by which a task file or a store file touches the disk:
// reading with its revision, the optimistic check, the atomic replace, the
// advisory lock, and stable task IDs. The store files (the sign-in record, the
// preferences, the history journal and its snapshots, the agent feed, the
// inbox, session files, exports) are read and written by the same functions.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/parse.hpp"

namespace mirl::io {

using parse::TaskFile;
using parse::TaskRevision;

// Bytes of a file with its revision (FNV-1a of the bytes, st_mtim in ns),
// taken from one open descriptor so the time belongs to the bytes read.
struct FileRead {
  std::string bytes;
  TaskRevision revision;
};

// No bound of its own: the reader takes what memory allows.
inline constexpr std::uint64_t kNoReadLimit = UINT64_MAX;

// Why a file could not be read.
enum class ReadFault : std::uint8_t {
  Missing,     // no such file
  NotRegular,  // a folder, a FIFO, a device, a socket
  TooLarge,    // over the bound the reader gave
  Failed,      // any other failure of open, fstat or read
};

struct ReadError {
  ReadFault fault = ReadFault::Failed;
  CoreError error;  // Io naming the path, with the reason
};

// Reads a whole regular file: opened without blocking (a FIFO cannot wait for
// a writer), refused unless it is a regular file (a device cannot hang or
// flood the reader), its size checked against `max_bytes` before anything is
// read (a huge sparse file costs nothing), and never more than `max_bytes`
// taken even when the file grows meanwhile. Running out of memory is a
// failure, not an exception.
std::expected<FileRead, ReadError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The same, for the readers that need only the error.
Result<std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t max_bytes = kNoReadLimit);
Result<FileRead> read_file_with_revision(const std::filesystem::path& path, std::uint64_t max_bytes = kNoReadLimit);
// A missing file is none; every other failure is the error.
Result<std::optional<std::string>> read_store_file_if_present(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes);

// Ok when the file still has exactly this revision (hash and time) and is
// quiet: no process holds it open for writing, and it has stood unchanged over
// a short settle since its last change (waited for when the change is more
// recent; the file as this process's own atomic replace left it counts as
// quiet). An editor saving in place writes its text in pieces, and a file
// between two pieces can look complete. A missing revision or time, any
// difference, or a file still being written is OptimisticLock.
Result<void> check_revision_unchanged(const std::filesystem::path& path, const std::optional<TaskRevision>& revision);

// Reads, checks UTF-8 and parses a task file, keeping its path and revision.
Result<TaskFile> load_task_file(const std::filesystem::path& path);
Result<TaskFile> load_task_file_owned(std::filesystem::path path);

// Ok when the file at the task file's path still has the revision that was
// read; a task file without a path is OptimisticLock.
Result<void> check_unchanged_since_read(const TaskFile& file);

// Stable IDs on more than one task, each once, ascending by bytes.
std::vector<std::string> duplicate_stable_ids(const TaskFile& file);

// "." + name + ".lock" beside the target; the name falls back to "MIRL.md"
// when the target has none or it is not UTF-8.
std::filesystem::path lock_file_path(const std::filesystem::path& target);
// ".{name}.mirl-tmp-{pid}-{counter}" beside the target.
std::filesystem::path temporary_file_path(const std::filesystem::path& target, long pid, std::uint64_t counter);

// "{name}.tmp-{pid}-{counter}" beside the target: the sign-in record's and
// the preferences' own temporary names.
std::filesystem::path suffixed_temporary_file_path(const std::filesystem::path& target, long pid,
                                                   std::uint64_t counter);

// Whether write_atomic may keep a target that already holds the bytes.
enum class Replace : std::uint8_t {
  WhenChanged,  // left alone: no temporary file, time unchanged
  Always,       // a writer whose readers watch for a new file every time
};

// How a store write names its temporary sibling.
enum class TemporaryName : std::uint8_t {
  Hidden,  // temporary_file_path: out of sight of listings and of git
  Suffix,  // suffixed_temporary_file_path
};

// How write_store_file replaces a file.
struct StoreWrite {
  Replace replace = Replace::WhenChanged;
  TemporaryName temporary = TemporaryName::Hidden;
  mode_t mode = 0666;             // of a new file, before the umask
  bool keep_target_mode = true;   // an existing target's mode carries over
  bool keep_failed_rename = false;  // the new bytes stay in the temporary file
  // False where the caller has just cleared the folder's stale temporaries
  // while reading it for its own purpose (a large history folder).
  bool remove_stale = true;
  // Asked once the new bytes are on the disk, just before the rename; its
  // error removes the temporary file and leaves the target untouched.
  std::function<Result<void>()> before_rename;
};

// The step of a store write that failed.
enum class WriteStep : std::uint8_t {
  Temporary,     // creating, writing or flushing the temporary file
  BeforeRename,  // the caller's check refused
  Rename,        // moving it over the target
};

struct WriteError {
  WriteStep step = WriteStep::Temporary;
  CoreError error;  // Io naming the target (the temporary file when it cannot be made)
};

// Replaces the target as a whole or leaves it untouched: a temporary sibling
// of a name no other writer uses is written, flushed and renamed over the
// target, and the folder is synced after. Every failure removes the temporary
// file (but a failed rename where `keep_failed_rename` says so), a full disk
// or a file-size limit (ENOSPC, EFBIG) included. First the temporaries that
// writers which no longer run left in the folder are removed.
std::expected<void, WriteError> write_store_file(const std::filesystem::path& target, std::string_view bytes,
                                                 const StoreWrite& how = {});

// Removes, from the target's folder, the temporary files of writers that are
// gone: every temporary_file_path name, and the suffixed_temporary_file_path
// names of the target itself, whose process does not exist. A live writer's
// file is never touched (a process of that number counts as live, whoever it
// is). Best effort; the number removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& target);

// Whether the folder entry `name` is, by those rules, a temporary file of a
// writer that is gone, for a write of the file named `target_name`.
bool is_stale_temporary(std::string_view name, std::string_view target_name);

// write_store_file with the hidden temporary name, an error without its step.
// A regular file that already holds exactly `bytes` is left alone unless
// `replace` is Always.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                          Replace replace = Replace::WhenChanged);

// The same, with `before_rename` asked once the new bytes are on the disk,
// just before they replace the target; its error removes the temporary file
// and leaves the target untouched.
Result<void> write_atomic_checked(const std::filesystem::path& target, std::string_view bytes,
                                  const std::function<Result<void>()>& before_rename);

// Publishes a new file holding exactly `bytes`, never replacing one that is
// there: a temporary sibling is written and flushed, then moved to the target
// with renameat2(RENAME_NOREPLACE), or linked there where the file system
// refuses that flag; the folder is synced after. An existing target fails with
// EEXIST and is left as it was. On every failure the temporary file is gone.
// Stale temporaries are removed first, as by write_store_file.
// The error is the system's, so the caller can name its own path and tell a
// taken name from a failed write.
std::expected<void, std::error_code> write_new_file_exclusive(const std::filesystem::path& target,
                                                              std::string_view bytes);

// An exclusive flock(2) on the target's lock file, held until dropped. The lock
// belongs to this handle's open file description, so two holders in one process
// exclude each other as well as holders in other processes.
class AdvisoryLock {
 public:
  AdvisoryLock() = default;
  AdvisoryLock(std::filesystem::path lock_path, int fd) : lock_path_(std::move(lock_path)), fd_(fd) {}
  AdvisoryLock(AdvisoryLock&& other) noexcept;
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;
  ~AdvisoryLock();

  const std::filesystem::path& lock_path() const { return lock_path_; }
  bool held() const { return fd_ >= 0; }

 private:
  friend void release_advisory_lock(AdvisoryLock&& lock);
  void release() noexcept;

  std::filesystem::path lock_path_;
  int fd_ = -1;
};

// The time every caller in the system waits for an advisory lock.
inline constexpr std::chrono::milliseconds kAdvisoryLockTimeout{2000};

// Takes the lock on the target's lock file, polling every 5 ms until `timeout`
// has passed on a steady clock; at least one attempt is made. The lock file is
// created when missing, never truncated, never deleted.
Result<AdvisoryLock> lock_advisory(const std::filesystem::path& target,
                                   std::chrono::nanoseconds timeout = kAdvisoryLockTimeout);

// Unlocks and closes; dropping the lock does the same.
void release_advisory_lock(AdvisoryLock&& lock);

// Fills the buffer with random bytes or fails with RandomSource.
using RandomFill = std::function<Result<void>(std::span<std::uint8_t>)>;

// getrandom(2).
Result<void> os_random_fill(std::span<std::uint8_t> out);

// A lowercase base-36 ID of six characters, one longer after each collision
// with an ID in use. Fails only when the random source fails.
Result<std::string> generate_stable_id(const std::function<bool(const std::string&)>& in_use,
                                       const RandomFill& fill = os_random_fill);
Result<std::string> generate_stable_id(const std::unordered_set<std::string>& in_use,
                                       const RandomFill& fill = os_random_fill);
Result<std::string> generate_stable_id(const std::set<std::string>& in_use, const RandomFill& fill = os_random_fill);

}  // namespace mirl::io
