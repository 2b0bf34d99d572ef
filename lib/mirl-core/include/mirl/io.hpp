#pragma once
// The only road by which a task file touches the disk: reading with its
// revision, the optimistic check, the atomic replace, the advisory lock, and
// stable task IDs.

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

// Reads the whole file. Failure: Io with the path.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
Result<FileRead> read_file_with_revision(const std::filesystem::path& path);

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

// Whether write_atomic may keep a target that already holds the bytes.
enum class Replace : std::uint8_t {
  WhenChanged,  // left alone: no temporary file, time unchanged
  Always,       // a writer whose readers watch for a new file every time
};

// Replaces the target as a whole or leaves it untouched. An existing target's
// mode carries over. A regular file that already holds exactly `bytes` is left
// alone unless `replace` is Always.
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
