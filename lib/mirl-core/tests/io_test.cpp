/*
 * Exercises mirl::io on real files in temporary folders: reads with a revision, the optimistic
 * check, atomic, checked and exclusive writes, advisory locks and stable ids. Small helpers write,
 * read and list files, so tests can compare content, modes, inodes and leftovers after a call.
 * Rare conditions are forced from outside: a callback saves in the middle of a write, an injected
 * fault fails a chosen step, a scripted source replaces randomness, and child processes hold locks
 * or run reads that might hang. The injected fault outlives a single call, so ExclusiveFault
 * clears it when its scope ends.
 */
#include "mirl/io.hpp"

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "io_seam.hpp"
#include "support/child_deadline.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace mirl::io {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixes the name argument of the shared TempDir, so a test or fixture can declare one with no
// arguments.
struct TempDir : mirl::testing::TempDir {
  TempDir() : mirl::testing::TempDir("mirl-io") {}
};

void put(const fs::path& p, std::string_view bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next line of a test sees the bytes on disk. Existing content is truncated.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct timespec mtime_of(const fs::path& p) {
  struct stat st{};
  // ASSERT_EQ cannot be used in a function that returns a value. If stat fails, the test is marked
  // failed and the zeroed time is returned.
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives entries in no set order, so sorting is what makes comparison with a
  // literal list possible. Dot files are listed too, which is how leftover temporary files show
  // up.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FileRevision, HashIsFnv1aOfTheExactBytes) {
  TempDir dir;
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const auto& [bytes, hash] : cases) {
    const fs::path p = dir.path() / "MIRL.md";
    // The same path is rewritten for each case, so a hash or time kept from an earlier read of
    // that path would fail the next round.
    put(p, bytes);
    auto read = read_file_with_revision(p);
    ASSERT_TRUE(read) << fmt_core_error(read.error());
    EXPECT_EQ(read->bytes, bytes);
    EXPECT_EQ(read->revision.content_hash, hash) << bytes;
    EXPECT_EQ(read->revision.modified, fs::last_write_time(p));
  }
}

TEST(FileRevision, MissingFileIsIoWithPath) {
  TempDir dir;
  auto read = read_file_with_revision(dir.path() / "none.md");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::Io);
  EXPECT_EQ(fmt_core_error(read.error()),
            "I/O error for " + (dir.path() / "none.md").string() + ": No such file or directory");
}

// Tests depend on this text holding two tasks, and on its first "[ ]" being a checkbox that can be
// changed without changing the size.
constexpr std::string_view kTaskText =
    "---\nmirl-spec: 1\n---\n\n## Todo\n\n- [ ] one <!--t:aaaaaa-->\n- [ ] two <!--t:bbbbbb-->\n";

class OptimisticCheck : public ::testing::Test {
 protected:
  // Puts the file on disk and loads it, so each test starts from a revision that matches the disk.
  // A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    put(path_, kTaskText);
    auto loaded = load_task_file(path_);
    ASSERT_TRUE(loaded) << fmt_core_error(loaded.error());
    file_ = std::move(*loaded);
  }
  Result<void> check() { return check_unchanged_since_read(file_); }

  // dir_ must stay declared before path_, because members are initialised in declaration order and
  // path_ is built from dir_.
  TempDir dir_;
  fs::path path_ = dir_.path() / "MIRL.md";
  TaskFile file_;
};

TEST_F(OptimisticCheck, LoadKeepsPathAndRevision) {
  EXPECT_EQ(file_.path, path_);
  ASSERT_TRUE(file_.revision);
  EXPECT_EQ(file_.revision->content_hash, read_file_with_revision(path_)->revision.content_hash);
  EXPECT_EQ(file_.revision->modified, fs::last_write_time(path_));
  EXPECT_EQ(file_.text, kTaskText);
  EXPECT_EQ(file_.tasks.size(), 2u);
  EXPECT_TRUE(check());
}

TEST_F(OptimisticCheck, TouchWithSameBytesFails) {
  // The first entry is the access time, left alone by UTIME_OMIT, and the second is the
  // modification time. Only the time changes here, so the check has to refuse on the time even
  // though the content hash still matches.
  struct timespec ts[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), ts, 0), 0);
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "optimistic lock failed: file changed since it was read; rebase required");
}

TEST_F(OptimisticCheck, SameSizeChangeWithTimePutBackFails) {
  // Taken before the rewrite with its nanoseconds, so it can be put back exactly. With size and
  // time both equal to the loaded state, only the content hash can reveal the change.
  const auto before = mtime_of(path_);
  std::string changed(kTaskText);
  // Turns the first "[ ]" into "[x]", one byte for one byte, so the file size stays the same.
  changed[changed.find("[ ]")+1] = 'x';
  put(path_, changed);
  struct timespec ts[2] = {{0, UTIME_OMIT}, before};
  ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), ts, 0), 0);
  // Guards the setup: if the time had not been restored exactly, the check could refuse because of
  // the time and the test would prove nothing about the hash.
  ASSERT_EQ(fs::last_write_time(path_), file_.revision->modified);
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::OptimisticLock);
}

// With no path or no recorded time there is nothing to compare with the disk, so the check must
// refuse rather than pass. Each case edits its own copy of file_, which keeps one missing part
// from hiding the other.
TEST_F(OptimisticCheck, WithoutPathOrTimeFails) {
  TaskFile no_path = file_;
  no_path.path.reset();
  EXPECT_EQ(check_unchanged_since_read(no_path).error().kind, ErrorKind::OptimisticLock);
  TaskFile no_time = file_;
  no_time.revision->modified.reset();
  EXPECT_EQ(check_unchanged_since_read(no_time).error().kind, ErrorKind::OptimisticLock);
  // Parsed from a string rather than loaded from disk, and it must be refused in the same way.
  auto preview = parse::parse_task_file(std::string(kTaskText));
  ASSERT_TRUE(preview);
  EXPECT_EQ(check_unchanged_since_read(*preview).error().kind, ErrorKind::OptimisticLock);
}

// A file that is gone cannot be read for the comparison, so the result is Io with the path and not
// OptimisticLock.
TEST_F(OptimisticCheck, DeletedFileIsIo) {
  fs::remove(path_);
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, path_.string());
}

// A save that lands after the check but before the checked write's rename
// is kept, and the write is refused: the editors that replace the file by a
// rename, the one that moves it aside first (caught with the file gone and
// with the new one written), and one writing it in place and still holding
// it open. With no save in between the write goes ahead.
TEST(WriteAtomicChecked, ASaveBetweenTheCheckAndTheRenameIsKept) {
  const std::string original = "original text\n";
  const std::string saved = "the editor's save\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> save;
    std::optional<std::string> target_after;  // none: no file at the target
  };
  // Lives outside the lambda so that the descriptor stays open until write_atomic_checked has
  // returned, as with an editor still writing. The loop closes it and resets it to -1 for the next
  // case.
  int held = -1;
  const Case cases[] = {
      {"sibling renamed over", [&](const fs::path& p) {
         put(p.parent_path() / ".MIRL.md.sed", saved);
         ASSERT_EQ(::rename((p.parent_path() / ".MIRL.md.sed").c_str(), p.c_str()), 0);
       }, saved},
      {"moved aside, not yet written", [&](const fs::path& p) {
         ASSERT_EQ(::rename(p.c_str(), (p.string() + "~").c_str()), 0);
       }, std::nullopt},
      {"moved aside and written anew", [&](const fs::path& p) {
         ASSERT_EQ(::rename(p.c_str(), (p.string() + "~").c_str()), 0);
         put(p, saved);
       }, saved},
      {"written in place, still open", [&](const fs::path& p) {
         // Opening with O_TRUNC keeps the same inode, so unlike the rename cases this save cannot
         // be noticed by a different file standing at the path.
         held = ::open(p.c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(held, 0);
         ASSERT_EQ(::write(held, saved.data(), saved.size()), static_cast<ssize_t>(saved.size()));
       }, saved},
      {"no save", [](const fs::path&) {}, "board text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path p = dir.path() / "MIRL.md";
    put(p, original);
    // The callback stands in for the caller's check. It makes the save and then reports success,
    // so a refusal has to come from what write_atomic_checked does after the check.
    auto r = write_atomic_checked(p, "board text\n", [&]() -> Result<void> {
      c.save(p);
      return {};
    });
    if (held >= 0) {
      ::close(held);
      held = -1;
    }
    // Only the "no save" case expects the board text. Comparing an empty optional with a string
    // gives false, so the case with no file at the target goes to the refusal branch.
    if (c.target_after == "board text\n") {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, ErrorKind::OptimisticLock);
    }
    if (c.target_after) {
      EXPECT_EQ(get(p), *c.target_after);
    } else {
      // The editor moved the file aside and has not written it yet, so the refused write must
      // leave the name empty too.
      EXPECT_FALSE(fs::exists(p));
    }
    // Looks for the temporary name only, because files such as "MIRL.md~" belong to the simulated
    // editor and may stay.
    for (const auto& name : names_in(dir.path())) EXPECT_EQ(name.find("mirl-tmp"), std::string::npos) << name;
  }
}

TEST(LoadTaskFile, RefusalsInOrder) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  EXPECT_EQ(load_task_file(p).error().kind, ErrorKind::Io);
  // The byte 0xff cannot occur in valid UTF-8. The frontmatter before it is well formed, so the
  // encoding is the only thing to refuse.
  put(p, "---\nmirl-spec: 1\n---\n- [ ] \xff\n");
  EXPECT_EQ(fmt_core_error(load_task_file(p).error()), "file is not valid UTF-8");
  put(p, "no frontmatter\n");
  EXPECT_EQ(load_task_file_owned(fs::path(p)).error().kind, ErrorKind::MissingFrontmatter);
}

// A FIFO or a device behind a task file's name must neither block the reader
// nor feed it without end; a folder keeps the system's own text.
TEST(FileRevision, OnlyRegularFilesAreRead) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir.path() / "zero.md";
  fs::create_symlink("/dev/zero", zero);
  const fs::path folder = dir.path() / "folder.md";
  fs::create_directory(folder);
  const fs::path plain = dir.path() / "plain.md";
  put(plain, "bytes\n");
  // A link to a regular file must still be read, so the file type has to be judged on what the
  // link leads to and not on the link itself.
  const fs::path to_plain = dir.path() / "to-plain.md";
  fs::create_symlink(plain, to_plain);

  const std::pair<fs::path, std::string> cases[] = {
      {fifo, "I/O error for " + fifo.string() + ": not a regular file"},
      {zero, "I/O error for " + zero.string() + ": not a regular file"},
      {folder, "I/O error for " + folder.string() + ": Is a directory"},
      {plain, "read bytes\n"},
      {to_plain, "read bytes\n"},
  };
  for (const auto& [path, expected] : cases) {
    // A read that blocks on the FIFO or runs on through the device would hang the whole test
    // program, so it runs in a child with a 20 second limit. An empty result is reported as not
    // coming back.
    auto got = mirl::testing::run_in_child(
        [&] {
          auto r = read_file_with_revision(path);
          // The outcome is carried as one string. The "read " prefix keeps file content apart from
          // error text.
          return r ? "read " + r->bytes : fmt_core_error(r.error());
        },
        20s);
    ASSERT_TRUE(got) << path << " did not come back";
    EXPECT_EQ(*got, expected);
  }
  auto task = mirl::testing::run_in_child(
      [&] {
        auto r = load_task_file(fifo);
        return r ? std::string("loaded") : fmt_core_error(r.error());
      },
      20s);
  ASSERT_TRUE(task);
  EXPECT_EQ(*task, "I/O error for " + fifo.string() + ": not a regular file");
}

TEST(DuplicateStableIds, EachOnceInByteOrder) {
  // zzzzzz appears three times and first, aaaaaa twice, yet the result names each once with aaaaaa
  // in front. The seven-letter aaaaaaa is a different id, and the tasks without an id are not
  // duplicates of each other.
  auto f = parse::parse_task_file(
      "---\nmirl-spec: 1\n---\n- [ ] a <!--t:zzzzzz-->\n- [ ] b <!--t:aaaaaa-->\n- [ ] c\n"
      "- [ ] d <!--t:zzzzzz-->\n- [ ] e <!--t:aaaaaa-->\n- [ ] f <!--t:zzzzzz-->\n- [ ] g <!--t:aaaaaaa-->\n"
      "- [ ] h\n");
  ASSERT_TRUE(f) << fmt_core_error(f.error());
  EXPECT_EQ(duplicate_stable_ids(*f), (std::vector<std::string>{"aaaaaa", "zzzzzz"}));
  auto unique = parse::parse_task_file("---\nmirl-spec: 1\n---\n- [ ] a <!--t:aaaaaa-->\n- [ ] b\n- [ ] c\n");
  ASSERT_TRUE(unique);
  EXPECT_TRUE(duplicate_stable_ids(*unique).empty());
}

TEST(SiblingNames, LockAndTemporaryNames) {
  EXPECT_EQ(lock_file_path("/p/MIRL.md"), fs::path("/p/.MIRL.md.lock"));
  // A bare file name has no parent folder, so the lock path is expected in "./".
  EXPECT_EQ(lock_file_path("MIRL.md"), fs::path("./.MIRL.md.lock"));
  // A name containing the byte 0xff is expected to get the same lock name as MIRL.md in that
  // folder.
  EXPECT_EQ(lock_file_path("/p/\xff.md"), fs::path("/p/.MIRL.md.lock"));
  EXPECT_EQ(temporary_file_path("/p/MIRL.md", 4242, 0), fs::path("/p/.MIRL.md.mirl-tmp-4242-0"));
  EXPECT_EQ(temporary_file_path("/p/notes.md", 7, 12), fs::path("/p/.notes.md.mirl-tmp-7-12"));
}

// ---- write_atomic ----

TEST(WriteAtomic, CreatesAndReplaces) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  ASSERT_TRUE(write_atomic(p, "first\n"));
  EXPECT_EQ(get(p), "first\n");
  ASSERT_TRUE(write_atomic(p, "second, longer\n"));
  EXPECT_EQ(get(p), "second, longer\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"MIRL.md"});
}

TEST(WriteAtomic, StrayTemporaryFileIsSteppedOverAndLeftAlone) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  // Takes the first temporary name this process would use, with counter 0. The write has to move
  // on to counter 1, and that name must be gone again after the rename.
  const fs::path stray = temporary_file_path(p, ::getpid(), 0);
  ASSERT_EQ(stray.filename().string(), ".MIRL.md.mirl-tmp-" + std::to_string(::getpid()) + "-0");
  put(stray, "left by a crash");
  ASSERT_TRUE(write_atomic(p, "new\n"));
  EXPECT_EQ(get(p), "new\n");
  EXPECT_EQ(get(stray), "left by a crash");
  EXPECT_FALSE(fs::exists(temporary_file_path(p, ::getpid(), 1)));
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(WriteAtomic, ModeOfExistingTargetCarriesOver) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  put(p, "old\n");
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_TRUE(write_atomic(p, "new\n"));
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permission bits together with setuid, setgid
  // and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(get(p), "new\n");
}

TEST(WriteAtomic, FailedRenameLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  // A plain file cannot be renamed over a directory, so the failure comes at the last step, after
  // the temporary file has been written. That is the moment when a forgotten cleanup would leave
  // it behind.
  fs::create_directory(p);
  put(p / "inside", "kept");
  auto r = write_atomic(p, "new\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, p.string());  // the rename reports the target
  EXPECT_TRUE(fs::is_directory(p));
  EXPECT_EQ(get(p / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"MIRL.md"});
}

TEST(WriteAtomic, MissingFolderFailsWithTemporaryPath) {
  TempDir dir;
  const fs::path p = dir.path() / "absent" / "MIRL.md";
  auto r = write_atomic(p, "x");
  ASSERT_FALSE(r);
  // The write already fails at creating its temporary file, so the error names that path with
  // counter 0. A failed rename names the target instead.
  EXPECT_EQ(r.error().path, temporary_file_path(p, ::getpid(), 0).string());
}

TEST(WriteAtomic, IdenticalBytesWriteNothing) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  put(p, "same\n");
  // Sets a modification time far in the past, so that any rewrite would show as a newer time. The
  // inode comparison below catches a replacement even if the time were copied over.
  struct timespec old[2] = {{0, UTIME_OMIT}, {1'000'000'000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0);
  struct stat before{};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  ASSERT_TRUE(write_atomic(p, "same\n"));
  struct stat after{};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 500);
  // One byte more is a real write.
  ASSERT_TRUE(write_atomic(p, "same\n\n"));
  EXPECT_EQ(get(p), "same\n\n");
  EXPECT_NE(mtime_of(p).tv_sec, 1'000'000'000);
}

TEST(WriteAtomic, ReplaceAlwaysRewritesIdenticalBytes) {
  TempDir dir;
  const fs::path p = dir.path() / "sessions.json";
  put(p, "same\n");
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  struct stat before{};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  // Replace::Always turns off the shortcut for equal bytes. The old and the new file exist side by
  // side until the rename, so their inode numbers must differ.
  ASSERT_TRUE(write_atomic(p, "same\n", Replace::Always));
  struct stat after{};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(get(p), "same\n");
  // A single entry in the folder means the temporary file did not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// ---- lock_advisory ----

std::string timeout_message(const fs::path& dir) {
  // The 2000ms is the 2s timeout passed by the tests that use this text, so the two must be
  // changed together.
  return "timed out after 2000ms waiting for advisory lock " + (dir / ".MIRL.md.lock").string();
}

TEST(AdvisoryLockTest, SecondHolderInSameProcessTimesOut) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  auto first = lock_advisory(p, 2s);
  ASSERT_TRUE(first) << fmt_core_error(first.error());
  EXPECT_EQ(first->lock_path(), dir.path() / ".MIRL.md.lock");

  const auto start = std::chrono::steady_clock::now();
  // The first lock is still held by this very process, so the lock has to exclude a second holder
  // here as well as in other processes.
  auto second = lock_advisory(p, 2s);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::LockTimeout);
  EXPECT_EQ(fmt_core_error(second.error()), timeout_message(dir.path()));
  // The lower bound allows 10 ms of slack below the 2 s timeout, and the upper bound leaves a slow
  // machine one extra second.
  EXPECT_GE(waited, 1990ms);
  EXPECT_LT(waited, 3s);
  // The lock file stays and is never written.
  EXPECT_TRUE(fs::exists(first->lock_path()));
  EXPECT_EQ(fs::file_size(first->lock_path()), 0u);
}

TEST(AdvisoryLockTest, HolderInChildProcessExcludes) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  // The child reports through ready that it has tried the lock, and then waits on done until the
  // parent lets it exit. Without the first pipe the parent could take the lock before the child
  // does.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = lock_advisory(p, 2s);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has answered. An 'n' means the child did not get the lock, and the
  // timing below would then be meaningless.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  const auto start = std::chrono::steady_clock::now();
  auto mine = lock_advisory(p, 2s);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(mine);
  EXPECT_EQ(fmt_core_error(mine.error()), timeout_message(dir.path()));
  EXPECT_GE(waited, 1990ms);

  (void)!::write(done[1], "x", 1);
  // The child leaves through _exit, which runs no destructors, so its lock goes only when the
  // system closes its descriptors. Waiting for its end makes sure this has happened before the
  // attempt with no timeout.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Gone with the child's descriptor.
  EXPECT_TRUE(lock_advisory(p, 0s));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(AdvisoryLockTest, ZeroTimeoutMakesOneAttempt) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  {
    auto free_lock = lock_advisory(p, 0s);
    ASSERT_TRUE(free_lock);  // the one attempt succeeds when nobody holds it
    const auto start = std::chrono::steady_clock::now();
    auto busy = lock_advisory(p, 0s);
    // Even one short sleep between attempts would risk passing this limit, so it shows that a zero
    // timeout does not enter the waiting loop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5ms);  // no sleep before giving up
    ASSERT_FALSE(busy);
    EXPECT_EQ(fmt_core_error(busy.error()),
              "timed out after 0ms waiting for advisory lock " + (dir.path() / ".MIRL.md.lock").string());
  }
  EXPECT_TRUE(lock_advisory(p, 0s));  // dropped at the end of the scope
}

TEST(AdvisoryLockTest, ReleasedLockIsTakenWithinAFewMilliseconds) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  // The best of three rounds: a loaded machine can delay any one wake-up, but
  // not every one, while a coarse wait would show in all of them.
  auto best = std::chrono::steady_clock::duration::max();
  for (int round = 0; round < 3; ++round) {
    auto held = lock_advisory(p, 0s);
    ASSERT_TRUE(held);
    std::chrono::steady_clock::time_point released, acquired;
    std::thread waiter([&] {
      // The 5 s limit is far above the 200 ms hold, so a timeout here means the release was
      // missed.
      auto lock = lock_advisory(p, 5s);
      acquired = std::chrono::steady_clock::now();
      EXPECT_TRUE(lock);
    });
    // Gives the waiter time to start and find the lock taken. Otherwise it might arrive after the
    // release and measure no waiting at all.
    std::this_thread::sleep_for(200ms);
    // Read before the release, so the measured time includes the release itself and cannot come
    // out too short.
    released = std::chrono::steady_clock::now();
    release_advisory_lock(std::move(*held));
    EXPECT_FALSE(held->held());
    // The join orders the waiter's write to acquired before the read below. The waiter's own lock
    // is dropped by then too, so the next round can take the lock with a zero timeout.
    waiter.join();
    best = std::min(best, acquired - released);
  }
  EXPECT_LT(best, 40ms);
}

TEST(AdvisoryLockTest, MovedLockStaysHeldUntilItsLastOwnerDrops) {
  TempDir dir;
  const fs::path p = dir.path() / "MIRL.md";
  std::optional<AdvisoryLock> outer;
  {
    auto lock = lock_advisory(p, 0s);
    ASSERT_TRUE(lock);
    // The inner object is destroyed right after this move. Its destructor must not release the
    // lock, which now belongs to outer.
    outer.emplace(std::move(*lock));
  }
  EXPECT_FALSE(lock_advisory(p, 0s));
  outer.reset();
  EXPECT_TRUE(lock_advisory(p, 0s));
}

TEST(AdvisoryLockTest, UnopenableLockFileIsIo) {
  TempDir dir;
  // The lock file sits beside the target, so a missing folder makes it impossible to open. This
  // must be reported as Io and not as a LockTimeout.
  auto r = lock_advisory(dir.path() / "absent" / "MIRL.md", 0s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, (dir.path() / "absent" / ".MIRL.md.lock").string());
}

// ---- generate_stable_id ----

// Hands out scripted 32-byte draws and counts them.
struct ScriptedSource {
  std::deque<std::vector<std::uint8_t>> draws;
  int calls = 0;
  RandomFill fill() {
    // The returned function keeps a pointer to this source, so the source must outlive it and must
    // not be moved while it is in use.
    return [this](std::span<std::uint8_t> out) -> Result<void> {
      ++calls;
      EXPECT_EQ(out.size(), 32u);
      EXPECT_FALSE(draws.empty());
      // After the failed expectation an error is still returned, so the generator stops instead of
      // reading from an empty script.
      if (draws.empty()) return std::unexpected(CoreError::with_text(ErrorKind::RandomSource, "script ran out"));
      std::vector<std::uint8_t> d = std::move(draws.front());
      draws.pop_front();
      // Pads a short script to the full draw with 255, a value the generator skips. Only the bytes
      // written in the test can therefore become characters.
      d.resize(out.size(), 255);
      std::copy(d.begin(), d.end(), out.begin());
      return {};
    };
  }
};

// 252 is 7 * 36, so the bytes 0 to 251 hit each of the 36 characters seven times. Using 252 to 255
// as well would make the first four characters more likely.
TEST(StableId, BytesMapToBase36AndHighBytesAreSkipped) {
  ScriptedSource src;
  // 252..255 are skipped; 0 -> '0', 35 -> 'z', 36 -> '0', 251 -> 251 % 36 = 35 -> 'z', 10 -> 'a', 9 -> '9'.
  src.draws.push_back({252, 0, 255, 35, 36, 253, 251, 10, 9, 200});
  auto id = generate_stable_id(std::unordered_set<std::string>{}, src.fill());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "0z0za9");
  EXPECT_EQ(src.calls, 1);
}

TEST(StableId, RefillAfterThirtyTwoBytes) {
  ScriptedSource src;
  // Skipped bytes fill the draw except at 7 and 31, which give '1' and '2'. The one at 31 shows
  // that the last byte is used too, and the second draw adds "3456".
  std::vector<std::uint8_t> first(32, 252);
  first[7] = 1;
  first[31] = 2;
  src.draws.push_back(first);  // only two usable bytes
  src.draws.push_back({3, 4, 5, 6});
  auto id = generate_stable_id(std::set<std::string>{}, src.fill());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "123456");
  EXPECT_EQ(src.calls, 2);
}

TEST(StableId, CollisionMakesTheNextTryOneLonger) {
  ScriptedSource src;
  src.draws.push_back({1, 2, 3, 4, 5, 6});
  // A second try that kept the first six characters and added one from this draw would give
  // "1234561". The expected "1234567" shows that the longer id is built entirely anew.
  src.draws.push_back({1, 2, 3, 4, 5, 6, 7});
  auto id = generate_stable_id(std::unordered_set<std::string>{"123456"}, src.fill());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "1234567");
  EXPECT_EQ(src.calls, 2);  // a fresh draw for the second try
}

TEST(StableId, FailingSourceIsReported) {
  RandomFill broken = [](std::span<std::uint8_t>) -> Result<void> {
    return std::unexpected(CoreError::with_text(ErrorKind::RandomSource, "no entropy"));
  };
  // The failure has to reach the caller with its text, with no id made up in its place.
  auto id = generate_stable_id(std::set<std::string>{}, broken);
  ASSERT_FALSE(id);
  EXPECT_EQ(fmt_core_error(id.error()), "operating system random source failed: no entropy");
}

TEST(StableId, OperatingSystemSourceGivesSixBase36Characters) {
  std::unordered_set<std::string> seen;
  for (int k = 0; k < 200; ++k) {
    auto id = generate_stable_id(seen);
    ASSERT_TRUE(id);
    // Six characters allow about 2.2 billion ids, so a collision, which would make an id seven
    // long, has a chance of roughly one in 100,000 over these 200 rounds.
    ASSERT_EQ(id->size(), 6u);
    for (char c : *id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << *id;
    EXPECT_TRUE(seen.insert(*id).second);
  }
}


// ---- write_new_file_exclusive ----

// Removes the injected fault when the test ends, however it ends.
struct ExclusiveFault {
  // The fault functions in these tests capture locals by reference, so this object must be
  // declared after them. It is then destroyed first, and the seam holds no function with dangling
  // references.
  explicit ExclusiveFault(seam::ExclusiveWriteFault fault) { seam::set_exclusive_write_fault(std::move(fault)); }
  ~ExclusiveFault() { seam::set_exclusive_write_fault({}); }
  // A copy would clear the fault at its own end, while the original was still meant to be active.
  ExclusiveFault(const ExclusiveFault&) = delete;
  ExclusiveFault& operator=(const ExclusiveFault&) = delete;
};

std::error_code sys_error(int e) { return {e, std::system_category()}; }

TEST(WriteNewFileExclusive, CreatesTheFileAndNothingElse) {
  TempDir dir;
  const fs::path p = dir.path() / "s-1.md";
  ASSERT_TRUE(write_new_file_exclusive(p, "body\n"));
  EXPECT_EQ(get(p), "body\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s-1.md"});
}

TEST(WriteNewFileExclusive, ExistingTargetIsRefusedAndKept) {
  TempDir dir;
  const fs::path p = dir.path() / "s-1.md";
  put(p, "first writer\n");
  auto r = write_new_file_exclusive(p, "second writer\n");
  ASSERT_FALSE(r);
  // Comparing with std::errc goes through the error's portable condition, so the system's own
  // EEXIST matches as well.
  EXPECT_EQ(r.error(), std::errc::file_exists);
  EXPECT_EQ(get(p), "first writer\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s-1.md"});
}

TEST(WriteNewFileExclusive, ATargetAppearingDuringTheWriteIsKept) {
  // Another writer creates the file after this one has started: the publish
  // itself must refuse, with the rename and with the link fallback alike.
  for (bool fallback : {false, true}) {
    TempDir dir;
    const fs::path p = dir.path() / "s-1.md";
    ExclusiveFault fault([&](seam::ExclusiveWriteStep step) {
      // The target appears once the write has begun, so an existence check made at the start would
      // have passed.
      if (step == seam::ExclusiveWriteStep::Write) put(p, "first writer\n");
      // An empty error_code lets the step run for real. EINVAL at Rename imitates a file system
      // that refuses the no-replace flag and so forces the link path.
      return fallback && step == seam::ExclusiveWriteStep::Rename ? sys_error(EINVAL) : std::error_code{};
    });
    auto r = write_new_file_exclusive(p, "second writer\n");
    ASSERT_FALSE(r) << fallback;
    EXPECT_EQ(r.error(), std::errc::file_exists) << fallback;
    EXPECT_EQ(get(p), "first writer\n") << fallback;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s-1.md"}) << fallback;
  }
}

TEST(WriteNewFileExclusive, ADanglingLinkCountsAsTaken) {
  TempDir dir;
  const fs::path p = dir.path() / "s-1.md";
  // fs::exists follows links and would call this path free. The name itself must count as taken,
  // and nothing may be created through the link at its destination.
  fs::create_symlink(dir.path() / "nowhere", p);
  auto r = write_new_file_exclusive(p, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(WriteNewFileExclusive, LinkPublishesWhereTheNoReplaceFlagIsRefused) {
  TempDir dir;
  const fs::path p = dir.path() / "s-1.md";
  std::vector<seam::ExclusiveWriteStep> steps;
  ExclusiveFault fault([&](seam::ExclusiveWriteStep step) {
    steps.push_back(step);
    return step == seam::ExclusiveWriteStep::Rename ? sys_error(EINVAL) : std::error_code{};
  });
  ASSERT_TRUE(write_new_file_exclusive(p, "linked\n"));
  EXPECT_EQ(get(p), "linked\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s-1.md"});  // the temporary name is gone
  EXPECT_EQ(steps.back(), seam::ExclusiveWriteStep::Link);
  // A hard link gives the file two names until the temporary one is removed, so a link count of 1
  // shows that no second name is left anywhere.
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(WriteNewFileExclusive, EveryFailedStepRemovesTheTemporaryFile) {
  using Step = seam::ExclusiveWriteStep;
  struct Case {
    Step failing;
    bool rename_refuses_flag;
    int error;
  };
  // Only EINVAL at Rename leads to the link fallback in these tests, so EXDEV there must come back
  // as the final error. The Link case needs the refused flag, as that step would not be reached
  // otherwise.
  const Case cases[] = {
      {Step::Write, false, ENOSPC},
      {Step::Sync, false, EIO},
      {Step::Rename, false, EXDEV},
      {Step::Link, true, EPERM},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path p = dir.path() / "s-1.md";
    bool temporary_seen = false;
    ExclusiveFault fault([&](Step step) {
      // When Write is announced the folder holds exactly one entry. This proves that a temporary
      // file existed, so the empty folder at the end is the result of a cleanup.
      if (step == Step::Write) temporary_seen = names_in(dir.path()).size() == 1;
      if (step == c.failing) return sys_error(c.error);
      if (step == Step::Rename && c.rename_refuses_flag) return sys_error(EINVAL);
      return std::error_code{};
    });
    auto r = write_new_file_exclusive(p, "lost\n");
    ASSERT_FALSE(r) << static_cast<int>(c.failing);
    // Both sides are full error codes, so the category has to match as well as the number.
    EXPECT_EQ(r.error(), sys_error(c.error)) << static_cast<int>(c.failing);
    EXPECT_TRUE(temporary_seen) << static_cast<int>(c.failing);
    EXPECT_TRUE(names_in(dir.path()).empty()) << static_cast<int>(c.failing);
  }
}

TEST(WriteNewFileExclusive, MissingFolderFailsWithoutCreatingIt) {
  TempDir dir;
  const fs::path p = dir.path() / "absent" / "s-1.md";
  auto r = write_new_file_exclusive(p, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  // The parent folder is still empty, so neither "absent" nor a stray temporary file was created.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace mirl::io
