#include "mirl/io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "io_seam.hpp"
#include "io_util.hpp"
#include "util/file_hash.hpp"
#include "util/text.hpp"

namespace mirl::io {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// How long a task file changed by another writer must stand unchanged before
// an edit is built on it: longer than a writer's pause between two pieces of
// one save, short beside a board write.
constexpr std::chrono::milliseconds kQuietSettle{10};

std::filesystem::file_time_type file_time_of(const struct stat& st) {
  const std::chrono::sys_time<std::chrono::nanoseconds> t{std::chrono::seconds(st.st_mtim.tv_sec) +
                                                          std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
  return std::chrono::file_clock::from_sys(t);
}

// The folder and the name used for the lock and temporary files.
struct Sibling {
  fs::path folder;
  std::string name;
};

Sibling sibling_of(const fs::path& target) {
  Sibling s;
  s.folder = target.parent_path();
  if (s.folder.empty()) s.folder = ".";
  std::string name = target.filename().native();
  s.name = (name.empty() || !text::is_valid_utf8(name)) ? std::string("MIRL.md") : std::move(name);
  return s;
}

// Holds the bytes of a regular file equal to `bytes`? Any doubt answers no.
bool holds_exactly(const fs::path& target, std::string_view bytes) {
  detail::Fd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  std::string current;
  if (!detail::read_all(fd.get(), current)) return false;
  return current == bytes;
}

// Creates the first free temporary sibling of the target; on failure the
// descriptor is empty, errno is set and `tmp` names the last name tried.
detail::Fd open_temporary_sibling(const fs::path& target, fs::path& tmp, TemporaryName naming = TemporaryName::Hidden,
                                  mode_t mode = 0666) {
  const long pid = static_cast<long>(::getpid());
  for (std::uint64_t counter = 0;; ++counter) {
    tmp = naming == TemporaryName::Hidden ? temporary_file_path(target, pid, counter)
                                          : suffixed_temporary_file_path(target, pid, counter);
    detail::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd || errno != EEXIST) return fd;
  }
}

// "<pid>-<counter>", both decimal: the pid.
std::optional<long> writer_pid_of(std::string_view rest) {
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return std::nullopt;
  const auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view pid = rest.substr(0, dash);
  if (!digits(pid) || !digits(rest.substr(dash + 1)) || pid.size() > 9) return std::nullopt;
  long n = 0;
  for (char c : pid) n = n * 10 + (c - '0');
  if (n <= 0) return std::nullopt;
  return n;
}

// The writer's pid when `name` is a temporary file of this system's writers:
// any hidden one, or a suffixed one of the target named `own`.
std::optional<long> temporary_writer(std::string_view name, std::string_view own) {
  constexpr std::string_view kHidden = ".mirl-tmp-";
  if (name.starts_with('.')) {
    const std::size_t at = name.rfind(kHidden);
    if (at != std::string_view::npos && at > 1) return writer_pid_of(name.substr(at + kHidden.size()));
  }
  constexpr std::string_view kSuffix = ".tmp-";
  if (!own.empty() && name.size() > own.size() + kSuffix.size() && name.starts_with(own) &&
      name.substr(own.size(), kSuffix.size()) == kSuffix) {
    return writer_pid_of(name.substr(own.size() + kSuffix.size()));
  }
  return std::nullopt;
}

// No process has the number: a process that exists, even one of another user
// or one that took the number over, counts as the writer still at work.
bool writer_is_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Best effort: put a new or renamed entry of the folder on the disk.
void sync_folder_of(const fs::path& target) {
  detail::Fd dir(::open(sibling_of(target).folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());
}

std::mutex& exclusive_fault_mutex() {
  static std::mutex m;
  return m;
}

seam::ExclusiveWriteFault& exclusive_fault_slot() {
  static seam::ExclusiveWriteFault f;
  return f;
}

seam::AtomicWriteFault& atomic_fault_slot() {
  static seam::AtomicWriteFault f;
  return f;
}

std::error_code injected_atomic_fault() {
  seam::AtomicWriteFault fault;
  {
    std::lock_guard lock(exclusive_fault_mutex());
    fault = atomic_fault_slot();
  }
  return fault ? fault() : std::error_code{};
}

// The injected failure of a step, or none.
std::error_code injected_fault(seam::ExclusiveWriteStep step) {
  seam::ExclusiveWriteFault fault;
  {
    std::lock_guard lock(exclusive_fault_mutex());
    fault = exclusive_fault_slot();
  }
  return fault ? fault(step) : std::error_code{};
}

// Runs a step's system call unless a fault is injected for it; false with
// `ec` set on failure.
template <class Call>
bool run_step(seam::ExclusiveWriteStep step, std::error_code& ec, Call call) {
  ec = injected_fault(step);
  if (ec) return false;
  if (call()) return true;
  ec = last_error();
  return false;
}

// A file state known to be quiet: as this process's own atomic replace left
// it, or as it stood over a whole settle. It needs no settle (again), so
// back-to-back edits of one instance do not wait.
struct QuietState {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

std::mutex& quiet_mutex() {
  static std::mutex m;
  return m;
}

std::deque<QuietState>& quiet_states() {
  static std::deque<QuietState> d;
  return d;
}

bool same_file_state(const QuietState& r, const struct stat& st) {
  return r.dev == st.st_dev && r.ino == st.st_ino && r.size == st.st_size && r.mtime.tv_sec == st.st_mtim.tv_sec &&
         r.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void remember_quiet(const fs::path& target, const struct stat& st) {
  QuietState r{target.native(), st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  std::lock_guard lock(quiet_mutex());
  auto& d = quiet_states();
  std::erase_if(d, [&](const QuietState& o) { return o.path == r.path; });
  d.push_back(std::move(r));
  if (d.size() > 32) d.pop_front();
}

bool known_quiet(const fs::path& path, const struct stat& st) {
  std::lock_guard lock(quiet_mutex());
  for (const QuietState& r : quiet_states()) {
    if (r.path == path.native()) return same_file_state(r, st);
  }
  return false;
}

seam::SettleWait& settle_wait_slot() {
  static seam::SettleWait w;
  return w;
}

void settle_wait(std::chrono::nanoseconds left) {
  seam::SettleWait wait;
  {
    std::lock_guard lock(exclusive_fault_mutex());
    wait = settle_wait_slot();
  }
  if (wait) {
    wait(left);
  } else {
    std::this_thread::sleep_for(left);
  }
}

// Whether some process holds the file open for writing: the kernel grants a
// read lease only when none does. No answer where leases are not to be had
// (a file of another owner, a file system without them).
std::optional<bool> held_open_for_writing(int fd) {
  // Were the lease broken in the instant it is held, the signal sent is one
  // ignored by default rather than SIGIO, which would end the process.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return std::nullopt;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
  return std::nullopt;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The optimistic check and the quiet check over one open descriptor.
Result<void> check_read_unchanged(const fs::path& path, const TaskRevision& revision, bool& recent,
                                  struct stat& st) {
  detail::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(CoreError::io(path, last_error()));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io(path, last_error()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(CoreError::io(path, std::error_code(EISDIR, std::system_category())));
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io(path, "not a regular file"));
  std::string bytes;
  if (!detail::read_all(fd.get(), bytes)) return std::unexpected(CoreError::io(path, last_error()));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io(path, last_error()));
  TaskRevision now{text::file_hash(bytes), file_time_of(st)};
  if (now != revision) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  // A save in progress: an editor writing the file in place still has it open.
  if (held_open_for_writing(fd.get()).value_or(false)) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  // The path must still name what was read: a file replaced by a rename
  // meanwhile leaves the descriptor on the old one.
  struct stat named{};
  if (::stat(path.c_str(), &named) != 0 || !same_file(named, st)) {
    return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  }
  recent = false;
  if (known_quiet(path, st)) return {};
  timespec wall{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  const auto age = std::chrono::seconds(wall.tv_sec - st.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(wall.tv_nsec - st.st_mtim.tv_nsec);
  recent = age < kQuietSettle;
  return {};
}

}  // namespace

namespace seam {

void set_exclusive_write_fault(ExclusiveWriteFault fault) {
  std::lock_guard lock(exclusive_fault_mutex());
  exclusive_fault_slot() = std::move(fault);
}

void set_atomic_write_fault(AtomicWriteFault fault) {
  std::lock_guard lock(exclusive_fault_mutex());
  atomic_fault_slot() = std::move(fault);
}

void set_settle_wait(SettleWait wait) {
  std::lock_guard lock(exclusive_fault_mutex());
  settle_wait_slot() = std::move(wait);
}

}  // namespace seam

namespace {

std::unexpected<ReadError> read_refusal(ReadFault fault, CoreError error) {
  return std::unexpected(ReadError{fault, std::move(error)});
}

// Room for `n` bytes in `out`; false when memory runs out.
bool grow_to(std::string& out, std::uint64_t n) {
  try {
    out.resize(static_cast<std::size_t>(n));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace

std::expected<FileRead, ReadError> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  detail::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    const int e = errno;
    return read_refusal(e == ENOENT ? ReadFault::Missing : ReadFault::Failed,
                        CoreError::io(path, std::error_code(e, std::system_category())));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return read_refusal(ReadFault::Failed, CoreError::io(path, last_error()));
  if (S_ISDIR(st.st_mode)) {
    return read_refusal(ReadFault::NotRegular, CoreError::io(path, std::error_code(EISDIR, std::system_category())));
  }
  if (!S_ISREG(st.st_mode)) return read_refusal(ReadFault::NotRegular, CoreError::io(path, "not a regular file"));
  const auto too_large = [&] {
    return read_refusal(ReadFault::TooLarge,
                        CoreError::io(path, fmt::format("file is larger than its read limit of {} bytes", max_bytes)));
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return too_large();
  // Reads of a regular file do not wait anyway; the descriptor reads as any other.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  // One byte past the bound tells a file that grew past it.
  const std::uint64_t cap = max_bytes == kNoReadLimit ? max_bytes : max_bytes + 1;
  const auto out_of_memory = [&] {
    return read_refusal(ReadFault::Failed, CoreError::io(path, std::error_code(ENOMEM, std::system_category())));
  };
  FileRead out;
  std::uint64_t have = 0;
  if (!grow_to(out.bytes, std::min(cap, size + 1))) return out_of_memory();
  for (;;) {
    if (have == out.bytes.size()) {
      if (have >= cap) break;
      if (!grow_to(out.bytes, std::min(cap, std::max<std::uint64_t>(have * 2, 4096)))) return out_of_memory();
    }
    const ssize_t n = ::read(fd.get(), out.bytes.data() + have, out.bytes.size() - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_refusal(ReadFault::Failed, CoreError::io(path, last_error()));
    }
    have += static_cast<std::uint64_t>(n);
  }
  if (have > max_bytes) return too_large();
  out.bytes.resize(static_cast<std::size_t>(have));
  if (::fstat(fd.get(), &st) != 0) return read_refusal(ReadFault::Failed, CoreError::io(path, last_error()));
  out.revision.content_hash = text::file_hash(out.bytes);
  out.revision.modified = file_time_of(st);
  return out;
}

Result<std::string> read_file_bytes(const fs::path& path, std::uint64_t max_bytes) {
  auto read = read_regular_file(path, max_bytes);
  if (!read) return std::unexpected(std::move(read.error().error));
  return std::move(read->bytes);
}

Result<FileRead> read_file_with_revision(const fs::path& path, std::uint64_t max_bytes) {
  auto read = read_regular_file(path, max_bytes);
  if (!read) return std::unexpected(std::move(read.error().error));
  return std::move(*read);
}

Result<std::optional<std::string>> read_store_file_if_present(const fs::path& path, std::uint64_t max_bytes) {
  auto read = read_regular_file(path, max_bytes);
  if (!read) {
    if (read.error().fault == ReadFault::Missing) return std::optional<std::string>{};
    return std::unexpected(std::move(read.error().error));
  }
  return std::optional<std::string>(std::move(read->bytes));
}

Result<void> check_revision_unchanged(const fs::path& path, const std::optional<TaskRevision>& revision) {
  if (!revision || !revision->modified) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  bool recent = false;
  struct stat st{};
  MIRL_TRY_VOID(check_read_unchanged(path, *revision, recent, st));
  if (!recent) return {};
  // Changed a moment ago: let the settle pass, then the file must be just as
  // it was (a writer between two pieces of its text would have gone on).
  settle_wait(kQuietSettle);
  MIRL_TRY_VOID(check_read_unchanged(path, *revision, recent, st));
  remember_quiet(path, st);
  return {};
}

Result<TaskFile> load_task_file(const fs::path& path) { return load_task_file_owned(path); }

Result<TaskFile> load_task_file_owned(fs::path path) {
  MIRL_TRY(FileRead read, read_file_with_revision(path));
  if (!text::is_valid_utf8(read.bytes)) return std::unexpected(CoreError::simple(ErrorKind::InvalidUtf8));
  return parse::parse_task_file(std::move(read.bytes), parse::TaskOrigin{std::move(path), read.revision});
}

Result<void> check_unchanged_since_read(const TaskFile& file) {
  if (!file.path) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  return check_revision_unchanged(*file.path, file.revision);
}

std::vector<std::string> duplicate_stable_ids(const TaskFile& file) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(file.tasks.size());
  std::set<std::string> duplicates;  // ordered by bytes
  for (const parse::Task& task : file.tasks) {
    if (!task.id) continue;
    if (!seen.insert(*task.id).second) duplicates.insert(*task.id);
  }
  return {duplicates.begin(), duplicates.end()};
}

fs::path lock_file_path(const fs::path& target) {
  Sibling s = sibling_of(target);
  return s.folder / ("." + s.name + ".lock");
}

fs::path temporary_file_path(const fs::path& target, long pid, std::uint64_t counter) {
  Sibling s = sibling_of(target);
  return s.folder / ("." + s.name + ".mirl-tmp-" + std::to_string(pid) + "-" + std::to_string(counter));
}

fs::path suffixed_temporary_file_path(const fs::path& target, long pid, std::uint64_t counter) {
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(pid) + "-" + std::to_string(counter);
  return tmp;
}

std::size_t remove_stale_temporaries(const fs::path& target) {
  const fs::path folder = sibling_of(target).folder;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  const std::string own = target.filename().native();
  std::size_t removed = 0;
  while (const dirent* d = ::readdir(dir)) {
    if (d->d_type == DT_DIR || !is_stale_temporary(d->d_name, own)) continue;
    if (::unlinkat(::dirfd(dir), d->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

bool is_stale_temporary(std::string_view name, std::string_view target_name) {
  const std::optional<long> pid = temporary_writer(name, target_name);
  return pid && writer_is_gone(*pid);
}

namespace {

// Puts the new file (at `tmp`) in the target's place by exchanging the two,
// so that the file taken away is in hand: unless it is `checked`, as the
// check before saw it, and no one holds it open for writing, the two are
// exchanged back and the write is refused. A file an editor put there, or is
// still writing, between the check and the rename is so never lost. No
// value where the file system cannot exchange.
std::optional<Result<void>> exchange_checked(const fs::path& tmp, const fs::path& target, const struct stat& checked,
                                             const struct stat& written) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return std::nullopt;
    const std::error_code ec = last_error();
    ::unlink(tmp.c_str());
    if (ec.value() == ENOENT) return Result<void>(std::unexpected(CoreError::simple(ErrorKind::OptimisticLock)));
    return Result<void>(std::unexpected(CoreError::io(target, ec)));
  }
  struct stat taken{};
  bool same = ::lstat(tmp.c_str(), &taken) == 0 && same_file(taken, checked);
  if (same) {
    detail::Fd old(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    same = old && !held_open_for_writing(old.get()).value_or(false) && ::fstat(old.get(), &taken) == 0 &&
           same_file(taken, checked);
  }
  if (same) {
    ::unlink(tmp.c_str());
    return Result<void>();
  }
  (void)::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
  // Only this write's own file is removed; anything else stays where it is.
  struct stat back{};
  if (::lstat(tmp.c_str(), &back) == 0 && back.st_dev == written.st_dev && back.st_ino == written.st_ino) {
    ::unlink(tmp.c_str());
  }
  return Result<void>(std::unexpected(CoreError::simple(ErrorKind::OptimisticLock)));
}

}  // namespace

std::expected<void, WriteError> write_store_file(const fs::path& target, std::string_view bytes,
                                                 const StoreWrite& how) {
  if (how.replace == Replace::WhenChanged && holds_exactly(target, bytes)) return {};
  if (how.remove_stale) (void)remove_stale_temporaries(target);
  fs::path tmp;
  detail::Fd fd = open_temporary_sibling(target, tmp, how.temporary, how.mode);
  if (!fd) return std::unexpected(WriteError{WriteStep::Temporary, CoreError::io(tmp, last_error())});

  // From here on every failure removes the temporary file, and names the
  // file that was to be written (a full disk, a file-size limit).
  auto fail = [&](std::error_code ec) -> std::expected<void, WriteError> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(WriteError{WriteStep::Temporary, CoreError::io(target, ec)});
  };

  if (const std::error_code injected = injected_atomic_fault()) return fail(injected);
  if (!detail::write_all(fd.get(), bytes)) return fail(last_error());
  if (::fsync(fd.get()) != 0) return fail(last_error());
  struct stat st{};
  if (how.keep_target_mode && ::stat(target.c_str(), &st) == 0) {
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(last_error());
  }
  struct stat written{};
  const bool known = ::fstat(fd.get(), &written) == 0;
  std::optional<Result<void>> exchanged;
  if (how.before_rename) {
    // Seen before the check, so a file replaced while it runs is told apart.
    struct stat checked{};
    const bool seen = ::lstat(target.c_str(), &checked) == 0 && S_ISREG(checked.st_mode);
    if (auto ok = how.before_rename(); !ok) {
      fd.reset();
      ::unlink(tmp.c_str());
      return std::unexpected(WriteError{WriteStep::BeforeRename, std::move(ok).error()});
    }
    fd.reset();
    if (seen && known) exchanged = exchange_checked(tmp, target, checked, written);
  }
  if (exchanged) {
    if (!*exchanged) return std::unexpected(WriteError{WriteStep::Rename, std::move(*exchanged).error()});
  } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const std::error_code ec = last_error();
    fd.reset();
    if (!how.keep_failed_rename) ::unlink(tmp.c_str());
    return std::unexpected(WriteError{WriteStep::Rename, CoreError::io(target, ec)});
  }
  if (known) remember_quiet(target, written);

  sync_folder_of(target);
  return {};
}

namespace {

Result<void> without_step(std::expected<void, WriteError> written) {
  if (!written) return std::unexpected(std::move(written.error().error));
  return {};
}

}  // namespace

Result<void> write_atomic(const fs::path& target, std::string_view bytes, Replace replace) {
  StoreWrite how;
  how.replace = replace;
  return without_step(write_store_file(target, bytes, how));
}

Result<void> write_atomic_checked(const fs::path& target, std::string_view bytes,
                                  const std::function<Result<void>()>& before_rename) {
  StoreWrite how;
  how.replace = Replace::Always;
  how.before_rename = before_rename;
  return without_step(write_store_file(target, bytes, how));
}

std::expected<void, std::error_code> write_new_file_exclusive(const fs::path& target, std::string_view bytes) {
  using seam::ExclusiveWriteStep;
  // A name plainly taken costs no temporary file and no flush; the publish
  // below stays the step that decides.
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(std::error_code(EEXIST, std::system_category()));
  (void)remove_stale_temporaries(target);
  fs::path tmp;
  detail::Fd fd = open_temporary_sibling(target, tmp);
  if (!fd) return std::unexpected(last_error());

  // From here on every failure removes the temporary file.
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  };

  std::error_code ec;
  if (!run_step(ExclusiveWriteStep::Write, ec, [&] { return detail::write_all(fd.get(), bytes); })) return fail(ec);
  if (!run_step(ExclusiveWriteStep::Sync, ec, [&] { return ::fsync(fd.get()) == 0; })) return fail(ec);
  fd.reset();

  const bool renamed = run_step(ExclusiveWriteStep::Rename, ec, [&] {
    return ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  });
  if (!renamed) {
    // A file system without the flag: a hard link publishes the file just as
    // exclusively, and the temporary name is dropped after it.
    const bool unsupported = ec.value() == EINVAL || ec.value() == ENOSYS || ec.value() == EOPNOTSUPP;
    if (!unsupported) return fail(ec);
    if (!run_step(ExclusiveWriteStep::Link, ec, [&] { return ::link(tmp.c_str(), target.c_str()) == 0; })) {
      return fail(ec);
    }
    // The target holds the bytes now; a temporary name left behind is only litter.
    (void)::unlink(tmp.c_str());
  }

  sync_folder_of(target);
  return {};
}

AdvisoryLock::AdvisoryLock(AdvisoryLock&& other) noexcept
    : lock_path_(std::move(other.lock_path_)), fd_(std::exchange(other.fd_, -1)) {}

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_path_ = std::move(other.lock_path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AdvisoryLock::~AdvisoryLock() { release(); }

void AdvisoryLock::release() noexcept {
  if (fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);  // a failed unlock is dropped with the descriptor anyway
  ::close(fd_);
  fd_ = -1;
}

void release_advisory_lock(AdvisoryLock&& lock) { lock.release(); }

Result<AdvisoryLock> lock_advisory(const fs::path& target, std::chrono::nanoseconds timeout) {
  fs::path lock_path = lock_file_path(target);
  detail::Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(CoreError::io(lock_path, last_error()));

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return AdvisoryLock(std::move(lock_path), fd.release());
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(CoreError::io(lock_path, last_error()));
    if (std::chrono::steady_clock::now() - start >= timeout) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto ms = timeout.count() <= 0 ? 0 : static_cast<std::uint64_t>(timeout.count() / 1'000'000);
  return std::unexpected(CoreError::lock_timeout(lock_path, ms));
}

Result<void> os_random_fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::with_text(ErrorKind::RandomSource, last_error().message()));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> generate_stable_id(const std::function<bool(const std::string&)>& in_use,
                                       const RandomFill& fill) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 6;; ++n) {
    std::string id;
    id.reserve(n);
    std::array<std::uint8_t, 32> pool{};
    std::size_t used = pool.size();
    while (id.size() < n) {
      if (used == pool.size()) {
        MIRL_TRY_VOID(fill(pool));
        used = 0;
      }
      const std::uint8_t b = pool[used++];
      if (b >= 252) continue;  // 252 = 7 * 36: keeps every digit equally likely
      id.push_back(kDigits[b % 36]);
    }
    if (!in_use(id)) return id;
  }
}

Result<std::string> generate_stable_id(const std::unordered_set<std::string>& in_use, const RandomFill& fill) {
  return generate_stable_id([&](const std::string& id) { return in_use.contains(id); }, fill);
}

Result<std::string> generate_stable_id(const std::set<std::string>& in_use, const RandomFill& fill) {
  return generate_stable_id([&](const std::string& id) { return in_use.contains(id); }, fill);
}

}  // namespace mirl::io
