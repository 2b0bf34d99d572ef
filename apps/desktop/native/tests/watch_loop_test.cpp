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

TEST(WatchLoop, BurstOfWritesSettlesIntoOneEmission) {
  // On a loaded machine a 20 ms sleep can stretch past the debounce, which
  // rightly ends the burst; such a run proves nothing and is repeated.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ScratchTree t;
    const fs::path p = t.mkdir("p");
    Recorder rec;
    auto h = start_watch(project_config(p, rec));
    ASSERT_TRUE(h) << h.error();
    // A gap between two changes lies within the span from the end of one
    // write to the end of the next (from the start, for the first write).
    Clock::time_point began{};
    Clock::time_point ended = Clock::now();
    double widest_gap = 0;
    for (int i = 0; i < 50; ++i) {
      began = Clock::now();
      put_text(p / "MIRL.md", std::to_string(i));
      const auto now = Clock::now();
      widest_gap = std::max(widest_gap, ms_between(ended, now));
      ended = now;
      std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(rec.wait_for(1, milliseconds(2000)));
    std::this_thread::sleep_for(milliseconds(300));
    if (widest_gap >= 80.0) continue;
    ASSERT_EQ(rec.count(), 1u);
    // Counted from a moment before the last write's changes, never after them.
    EXPECT_GE(ms_between(began, rec.at[0]), 100.0);
    return;
  }
  GTEST_SKIP() << "no run kept its writes closer together than the debounce";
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
