// Store files through the I/O layer: what a reader accepts, what a write
// leaves behind under a file-size limit, and which temporary files of other
// writers the next write clears.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "io_seam.hpp"
#include "mirl/history.hpp"
#include "mirl/io.hpp"
#include "support/child_deadline.hpp"
#include "support/sparse_file.hpp"
#include "support/scratch_tree.hpp"
#include "support/temp_dir.hpp"

namespace mirl::io {
namespace {

namespace fs = std::filesystem;
using mirl::testing::read_text;
using namespace std::chrono_literals;

struct TempDir : mirl::testing::TempDir {
  TempDir() : mirl::testing::TempDir("mirl-store") {}
};

void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using mirl::testing::gone_pid;
using mirl::testing::k64GiB;
using mirl::testing::make_sparse;

// ---- reading ----

std::string rendered(const std::expected<FileRead, ReadError>& r) {
  if (r) return "bytes " + r->bytes;
  return fmt::format("fault {} {}", static_cast<int>(r.error().fault), fmt_core_error(r.error().error));
}

TEST(StoreRead, OnlyARegularFileWithinItsBoundIsRead) {
  TempDir dir;
  struct Case {
    std::string name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
    std::uint64_t limit;
    std::optional<ReadFault> fault;  // none: read
    std::string reason;              // of the refusal, or the bytes read
  };
  const std::string hundred(100, 'h');
  const Case cases[] = {
      {"missing", [](const fs::path&) { return true; }, 100, ReadFault::Missing, "No such file or directory"},
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, 100, ReadFault::NotRegular,
       "not a regular file"},
      {"zero", [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, 100, ReadFault::NotRegular,
       "not a regular file"},
      {"folder", [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0; }, 100, ReadFault::NotRegular,
       "Is a directory"},
      {"sparse", [](const fs::path& p) { return make_sparse(p, k64GiB); }, std::uint64_t{1} << 20, ReadFault::TooLarge,
       "file is larger than its read limit of 1048576 bytes"},
      {"at-limit", [&](const fs::path& p) { return put(p, hundred), true; }, 100, std::nullopt, hundred},
      {"past-limit", [&](const fs::path& p) { return put(p, hundred + "!"), true; }, 100, ReadFault::TooLarge,
       "file is larger than its read limit of 100 bytes"},
      {"empty", [](const fs::path& p) { return put(p, ""), true; }, 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const fs::path p = dir.path() / c.name;
    if (!c.make(p)) {
      ADD_FAILURE() << c.name << ": could not be made here";
      continue;
    }
    // In a child, so a reader that waits or reads without end fails the test.
    auto got = mirl::testing::run_in_child([&] { return rendered(read_regular_file(p, c.limit)); }, 20s);
    ASSERT_TRUE(got) << c.name << ": the read did not come back";
    const std::string want = c.fault ? fmt::format("fault {} I/O error for {}: {}", static_cast<int>(*c.fault),
                                                   p.string(), c.reason)
                                     : "bytes " + c.reason;
    EXPECT_EQ(*got, want) << c.name;

    // The other readers give the same refusal; a missing file is none for
    // the one that allows it.
    auto present = mirl::testing::run_in_child(
        [&] {
          auto r = read_store_file_if_present(p, c.limit);
          if (!r) return fmt_core_error(r.error());
          return *r ? "bytes " + **r : std::string("none");
        },
        20s);
    ASSERT_TRUE(present) << c.name;
    if (c.fault == ReadFault::Missing) {
      EXPECT_EQ(*present, "none");
    } else {
      EXPECT_EQ(*present, c.fault ? want.substr(want.find("I/O error")) : want) << c.name;
    }
  }
}

// ---- writing under a file-size limit ----

// In a child that runs as the program does (SIGXFSZ ignored) under a small
// RLIMIT_FSIZE: each write is refused as too large and leaves the folder as
// it was.
TEST(StoreWrite, AFileSizeLimitIsARefusalThatLeavesNothing) {
  TempDir dir;
  const fs::path target = dir.path() / "MIRL.md";
  put(target, "old\n");
  const fs::path history = dir.path() / "history";
  fs::create_directories(history);
  history::HistoryEntry entry;
  entry.version = 1;
  entry.at = "2026-01-01T00:00:00+00:00";
  entry.file = "MIRL.md";
  entry.op = "x";
  entry.bytes = 4;
  entry.blob = std::string(8192, 'b');  // one line larger than the limit
  const std::string big(64 << 10, 'n');
  const auto before = names_in(dir.path());

  auto got = mirl::testing::run_in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
        std::string out;
        auto replaced = write_atomic(target, big);
        out += replaced ? "replaced\n" : fmt_core_error(replaced.error()) + "\n";
        auto created = write_new_file_exclusive(dir.path() / "new.md", big);
        out += created ? "created\n" : created.error().message() + "\n";
        auto appended = history::append_history_entry(history, entry);
        out += appended ? "appended\n" : appended.error().text + "\n";
        return out;
      },
      20s);
  ASSERT_TRUE(got) << "the writer did not come back";
  const std::string too_large = std::error_code(EFBIG, std::system_category()).message();
  EXPECT_EQ(*got, "I/O error for " + target.string() + ": " + too_large + "\n" + too_large + "\n" + too_large + "\n");
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_EQ(read_text(target), "old\n");
  EXPECT_EQ(names_in(history), std::vector<std::string>{"index.jsonl"});
  EXPECT_EQ(read_text(history::history_index_path(history)), "");  // no part of the line
}

// ---- temporaries of other writers ----

// A process that runs until the guard goes.
class LiveProcess {
 public:
  LiveProcess() {
    if (::pipe(fds_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds_[1]);
      char c;
      (void)::read(fds_[0], &c, 1);
      ::_exit(0);
    }
    ::close(fds_[0]);
  }
  ~LiveProcess() {
    ::close(fds_[1]);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  long pid() const { return pid_; }

 private:
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(StaleTemporaries, OnlyThoseOfWritersThatAreGoneAreRemoved) {
  const long gone = gone_pid();
  LiveProcess live;
  ASSERT_GT(live.pid(), 0);
  const long self = ::getpid();
  struct Name {
    std::string name;
    bool removed;
  };
  const Name names[] = {
      {fmt::format(".MIRL.md.mirl-tmp-{}-0", gone), true},
      {fmt::format(".v000001.snap.mirl-tmp-{}-3", gone), true},  // another file's, in the same folder
      {fmt::format("MIRL.md.tmp-{}-1", gone), true},             // the target's suffixed name
      {fmt::format(".MIRL.md.mirl-tmp-{}-0", self), false},
      {fmt::format(".MIRL.md.mirl-tmp-{}-0", live.pid()), false},
      {fmt::format("MIRL.md.tmp-{}-2", live.pid()), false},
      {fmt::format("notes.md.tmp-{}-0", gone), false},  // suffixed, of another name
      {fmt::format(".MIRL.md.mirl-tmp-{}", gone), false},
      {fmt::format(".MIRL.md.mirl-tmp-x{}-0", gone), false},
      {fmt::format("MIRL.md.mirl-tmp-{}-0", gone), false},
      {fmt::format(".mirl-tmp-{}-0", gone), false},
      {"notes.md", false},
  };
  // Each writer clears them before its own temporary file.
  const std::pair<std::string, std::function<bool(const fs::path&)>> writers[] = {
      {"write_atomic", [](const fs::path& t) { return write_atomic(t, "new\n").has_value(); }},
      {"write_store_file suffixed",
       [](const fs::path& t) {
         StoreWrite how;
         how.temporary = TemporaryName::Suffix;
         return write_store_file(t, "new\n", how).has_value();
       }},
      {"write_new_file_exclusive", [](const fs::path& t) { return write_new_file_exclusive(t, "new\n").has_value(); }},
      {"remove_stale_temporaries",
       [](const fs::path& t) { return remove_stale_temporaries(t) == 3 && (put(t, "new\n"), true); }},
  };
  for (const auto& [writer, write] : writers) {
    TempDir dir;
    const fs::path target = dir.path() / "MIRL.md";
    std::vector<std::string> kept = {"MIRL.md"};
    for (const Name& n : names) {
      put(dir.path() / n.name, "left");
      if (!n.removed) kept.push_back(n.name);
    }
    std::sort(kept.begin(), kept.end());
    ASSERT_TRUE(write(target)) << writer;
    EXPECT_EQ(read_text(target), "new\n") << writer;
    EXPECT_EQ(names_in(dir.path()), kept) << writer;
  }
}

// A writer killed between its temporary file and the rename leaves the file;
// the next write in the folder removes it, but not the one of a writer still
// at work, which then completes.
TEST(StaleTemporaries, AKilledWritersFileGoesAtTheNextWriteAndALiveOnesStays) {
  TempDir dir;
  const fs::path target = dir.path() / "MIRL.md";
  put(target, "old\n");

  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    seam::set_atomic_write_fault([] {
      ::raise(SIGKILL);
      return std::error_code{};
    });
    (void)write_atomic(target, "killed\n");
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const fs::path left = temporary_file_path(target, killed, 0);
  ASSERT_TRUE(fs::exists(left));

  // A writer held with its temporary file open until told to go on.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t held = ::fork();
  ASSERT_GE(held, 0);
  if (held == 0) {
    ::close(go[1]);
    seam::set_atomic_write_fault([&] {
      char c;
      (void)::read(go[0], &c, 1);
      return std::error_code{};
    });
    ::_exit(write_atomic(target, "held\n") ? 0 : 3);
  }
  ::close(go[0]);
  const fs::path working = temporary_file_path(target, held, 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(working) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(fs::exists(working));

  ASSERT_TRUE(write_atomic(target, "next\n"));
  EXPECT_EQ(read_text(target), "next\n");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(working));

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  ASSERT_EQ(::waitpid(held, &status, 0), held);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(target), "held\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"MIRL.md"});
}

}  // namespace
}  // namespace mirl::io
