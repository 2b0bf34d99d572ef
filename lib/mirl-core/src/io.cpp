#include "mirl/io.hpp"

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
#include <set>
#include <thread>
#include <unordered_set>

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
  detail::Fd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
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
detail::Fd open_temporary_sibling(const fs::path& target, fs::path& tmp) {
  const long pid = static_cast<long>(::getpid());
  for (std::uint64_t counter = 0;; ++counter) {
    tmp = temporary_file_path(target, pid, counter);
    detail::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
}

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

Result<std::string> read_file_bytes(const fs::path& path) {
  detail::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(CoreError::io(path, last_error()));
  std::string bytes;
  if (!detail::read_all(fd.get(), bytes)) return std::unexpected(CoreError::io(path, last_error()));
  return bytes;
}

Result<FileRead> read_file_with_revision(const fs::path& path) {
  // Non-blocking, so that opening a FIFO cannot wait for a writer; only a
  // regular file is read, so a device cannot hang or flood the reader.
  detail::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(CoreError::io(path, last_error()));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io(path, last_error()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(CoreError::io(path, std::error_code(EISDIR, std::system_category())));
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io(path, "not a regular file"));
  FileRead out;
  if (!detail::read_all(fd.get(), out.bytes)) return std::unexpected(CoreError::io(path, last_error()));
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io(path, last_error()));
  out.revision.content_hash = text::file_hash(out.bytes);
  out.revision.modified = file_time_of(st);
  return out;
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

Result<void> replace_atomically(const fs::path& target, std::string_view bytes,
                                const std::function<Result<void>()>* before_rename) {
  fs::path tmp;
  detail::Fd fd = open_temporary_sibling(target, tmp);
  if (!fd) return std::unexpected(CoreError::io(tmp, last_error()));

  // From here on every failure removes the temporary file.
  auto fail = [&](const fs::path& reported, std::error_code ec) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(CoreError::io(reported, ec));
  };

  if (const std::error_code injected = injected_atomic_fault()) return fail(tmp, injected);
  if (!detail::write_all(fd.get(), bytes)) return fail(tmp, last_error());
  if (::fsync(fd.get()) != 0) return fail(tmp, last_error());
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) {
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(tmp, last_error());
  }
  struct stat written{};
  const bool known = ::fstat(fd.get(), &written) == 0;
  std::optional<Result<void>> exchanged;
  if (before_rename != nullptr && *before_rename) {
    // Seen before the check, so a file replaced while it runs is told apart.
    struct stat checked{};
    const bool seen = ::lstat(target.c_str(), &checked) == 0 && S_ISREG(checked.st_mode);
    if (auto ok = (*before_rename)(); !ok) {
      fd.reset();
      ::unlink(tmp.c_str());
      return ok;
    }
    fd.reset();
    if (seen && known) exchanged = exchange_checked(tmp, target, checked, written);
  }
  if (exchanged) {
    if (!*exchanged) return *exchanged;
  } else if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return fail(target, last_error());
  }
  if (known) remember_quiet(target, written);

  sync_folder_of(target);
  return {};
}

}  // namespace

Result<void> write_atomic(const fs::path& target, std::string_view bytes, Replace replace) {
  if (replace == Replace::WhenChanged && holds_exactly(target, bytes)) return {};
  return replace_atomically(target, bytes, nullptr);
}

Result<void> write_atomic_checked(const fs::path& target, std::string_view bytes,
                                  const std::function<Result<void>()>& before_rename) {
  return replace_atomically(target, bytes, &before_rename);
}

std::expected<void, std::error_code> write_new_file_exclusive(const fs::path& target, std::string_view bytes) {
  using seam::ExclusiveWriteStep;
  // A name plainly taken costs no temporary file and no flush; the publish
  // below stays the step that decides.
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(std::error_code(EEXIST, std::system_category()));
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
