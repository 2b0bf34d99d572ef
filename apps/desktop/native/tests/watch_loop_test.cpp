#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scratch_tree.hpp"
#include "watch/watch_loop.hpp"

namespace mirl::desktop::watch {
namespace {

namespace fs = std::filesystem;
using mirl::testing::ScratchTree;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records every call of the emitter with its time.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> at;
  std::vector<std::optional<std::string>> errors;

  Emitter emitter() {
    return [this](const std::optional<std::string>& e) {
      std::lock_guard lock(mu);
      at.push_back(Clock::now());
      errors.push_back(e);
      cv.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return at.size();
  }
  Clock::time_point time_of(std::size_t i) {
    std::lock_guard lock(mu);
    return at.at(i);
  }
  // Waits until `n` calls were made or `limit` passed.
  bool wait_for(std::size_t n, milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return at.size() >= n; });
  }
};

void put_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

WatchConfig project_config(const fs::path& root, Recorder& rec) {
  WatchConfig s;
  s.target = root;
  s.dir = root;
  s.recursive = true;
  s.debounce = kTaskFileDebounce;
  s.emit = rec.emitter();
  return s;
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

TEST(WatchLoop, OneWriteGivesOneEmissionAfterTheDebounce) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  put_text(p / "MIRL.md", "a");
  Recorder rec;
  auto h = start_watch(project_config(p, rec));
  ASSERT_TRUE(h) << h.error();
  const auto wrote = Clock::now();
  put_text(p / "MIRL.md", "b");
  ASSERT_TRUE(rec.wait_for(1, milliseconds(2000)));
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_EQ(rec.count(), 1u);
  const double after = ms_between(wrote, rec.at[0]);
  EXPECT_GE(after, 100.0);
  EXPECT_LE(after, 300.0);
  EXPECT_FALSE(rec.errors[0].has_value());
}

TEST(WatchLoop, SedInPlaceGivesOneEmission) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  put_text(p / "MIRL.md", "- [ ] old\n");
  Recorder rec;
  auto h = start_watch(project_config(p, rec));
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(t.run("sed -i 's/old/new/' p/MIRL.md"), 0);
  ASSERT_TRUE(rec.wait_for(1, milliseconds(2000)));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(rec.count(), 1u);
}

// A stat function that can hold the watcher's loop: the loop calls it while
// it judges each report, before it sets the deadline for that report.
struct HeldStat {
  std::mutex mu;
  std::condition_variable cv;
  bool hold_next = false;
  bool held = false;
  bool done = false;  // holds nothing any more
  Clock::time_point last_return{};

  StatFn fn() {
    return [this](const fs::path& p) {
      const PathType type = stat_following_links(p);
      std::unique_lock lock(mu);
      if (hold_next && !done) {
        hold_next = false;
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !held || done; });
      }
      last_return = Clock::now();
      return type;
    };
  }
  // Waits until the loop is held in a call.
  bool wait_held(milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return held; });
  }
  // Lets the held call return; with `again` the loop's next call holds too.
  void release(bool again) {
    std::lock_guard lock(mu);
    held = false;
    hold_next = again;
    cv.notify_all();
  }
  Clock::time_point last() {
    std::lock_guard lock(mu);
    return last_return;
  }
  // Before the watcher stops: a test that ended early leaves no call held.
  struct Ender {
    HeldStat& s;
    ~Ender() {
      std::lock_guard lock(s.mu);
      s.done = true;
      s.cv.notify_all();
    }
  };
};

TEST(WatchLoop, BurstOfWritesSettlesIntoOneEmission) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  Recorder rec;
  HeldStat stat;
  WatchConfig cfg = project_config(p, rec);
  cfg.stat = stat.fn();
  {
    std::lock_guard lock(stat.mu);
    stat.hold_next = true;
  }
  auto h = start_watch(std::move(cfg));
  ASSERT_TRUE(h) << h.error();
  HeldStat::Ender ender{stat};
  // The loop is held on the first write's first report while the rest of the
  // burst lands: however slow the writes, they all wait for it together.
  put_text(p / "MIRL.md", "0");
  ASSERT_TRUE(stat.wait_held(milliseconds(10'000)));
  for (int i = 1; i < 50; ++i) put_text(p / "MIRL.md", std::to_string(i));
  // Held once more on a later report until the first one's deadline is well
  // past (counted from when its judging ended): that report must start the
  // wait again.
  stat.release(true);
  ASSERT_TRUE(stat.wait_held(milliseconds(10'000)));
  std::this_thread::sleep_until(stat.last() + 2 * kTaskFileDebounce);
  stat.release(false);
  ASSERT_TRUE(rec.wait_for(1, milliseconds(10'000)));
  // Counted from the last report the loop judged, and nothing after.
  EXPECT_GE(ms_between(stat.last(), rec.time_of(0)), 100.0);
  EXPECT_FALSE(rec.wait_for(2, milliseconds(500)));
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(rec.at.size(), 1u);
  EXPECT_FALSE(rec.errors[0].has_value());
}

TEST(WatchLoop, IrrelevantChangesNeverEmit) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  t.write("p/.mirl/history/index.jsonl", "");
  Recorder rec;
  auto h = start_watch(project_config(p, rec));
  ASSERT_TRUE(h);
  put_text(p / ".MIRL.md.lock", "");
  put_text(p / ".mirl/history/index.jsonl", "{}\n");
  put_text(p / "notes.txt", "x");
  EXPECT_FALSE(rec.wait_for(1, milliseconds(400)));
}

TEST(WatchLoop, DroppingWhileSettlingEmitsNothing) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  Recorder rec;
  {
    auto h = start_watch(project_config(p, rec));
    ASSERT_TRUE(h);
    put_text(p / "MIRL.md", "x");
    std::this_thread::sleep_for(milliseconds(30));
  }  // stop, join, close
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(rec.count(), 0u);
}

TEST(WatchLoop, FileTargetWatchesItsFolderForThatPathOnly) {
  ScratchTree t;
  const fs::path p = t.mkdir("ai");
  Recorder rec;
  WatchConfig s;
  s.target = p / "sessions.json";
  s.dir = p;
  s.recursive = false;
  s.debounce = kAgentFeedDebounce;
  s.emit = rec.emitter();
  auto h = start_watch(std::move(s));
  ASSERT_TRUE(h);
  put_text(p / "other.json", "{}");
  EXPECT_FALSE(rec.wait_for(1, milliseconds(400)));
  put_text(p / ".sessions.json.tmp", "{}");
  const auto renamed = Clock::now();
  fs::rename(p / ".sessions.json.tmp", p / "sessions.json");
  ASSERT_TRUE(rec.wait_for(1, milliseconds(2000)));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(rec.count(), 1u);
  EXPECT_GE(ms_between(renamed, rec.at[0]), 150.0);
}

TEST(WatchLoop, FactoryFailureIsReportedAndNothingRuns) {
  ScratchTree t;
  Recorder rec;
  auto previous = set_fs_watcher_factory(
      [](const fs::path&, bool) -> std::expected<std::unique_ptr<InotifyWatcher>, std::string> {
        return std::unexpected(std::string("no watches left"));
      });
  auto h = start_watch(project_config(t.mkdir("p"), rec));
  set_fs_watcher_factory(previous);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "no watches left");
}

TEST(WatchLoop, MissingFolderCannotBeWatched) {
  ScratchTree t;
  Recorder rec;
  auto h = start_watch(project_config(t / "absent", rec));
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().find("absent"), std::string::npos) << h.error();
}

TEST(AbsoluteWatchPath, FoldsDotsKeepsLinks) {
  ScratchTree t;
  t.mkdir("real");
  fs::create_directory_symlink(t / "real", t / "link");
  EXPECT_EQ(absolute_watch_path(t / "link/./x/../MIRL.md"), t / "link/MIRL.md");
  EXPECT_EQ(absolute_watch_path(t.root().native() + "/real/"), t / "real");
  EXPECT_EQ(absolute_watch_path("rel/x"), fs::current_path() / "rel/x");
}

}  // namespace
}  // namespace mirl::desktop::watch
