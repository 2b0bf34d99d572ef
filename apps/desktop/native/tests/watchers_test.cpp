/*
 * Runs the task-file and agent-feed watchers against scratch folders and checks the events that
 * reach a queue. A test typically starts a watcher into a slot, changes files on disk, then drains
 * the queue for a fixed window, so both missing and surplus events show up. The builder passed to
 * a task-file watcher supplies the snapshot text and the source paths; its tag tells which watcher
 * produced an event. The timings are real, so each window has to outlast the settling delay.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/desktop_handle.hpp"
#include "support/scratch_tree.hpp"
#include "watch/watchers.hpp"

namespace mirl::desktop::watch {
namespace {

namespace fs = std::filesystem;
using commands::DesktopHandle;
using commands::Event;
using commands::EventQueue;
using commands::StateRegistry;
using mirl::testing::ScratchTree;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Fixture {
  // Declared before the handle because members are initialised in declaration order and the
  // handle's initialiser reads this pointer.
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
  DesktopHandle handle{std::make_shared<StateRegistry>(), queue};

  // Every event that arrives within `window`.
  std::vector<Event> collect(milliseconds window) {
    // Keeps listening for the full window even after an event arrives, so a duplicate emission is
    // caught as well.
    std::vector<Event> out;
    const auto end = Clock::now() + window;
    while (Clock::now() < end) {
      // The cast truncates: with 0.4 ms left it gives 0, and the floor of 1 ms below turns that
      // into a short wait instead of a busy loop.
      auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      if (auto e = queue->wait_pop(std::max(left, milliseconds(1)))) out.push_back(std::move(*e));
    }
    return out;
  }
};

// The stream closes on return, so the text has reached the file before the caller's next step.
void put_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The tag goes into the JSON unescaped, so it must be plain text. The counter is atomic because
// the builder may run on a thread other than the test's.
SnapshotBuilder builder(std::string tag, std::atomic<int>* calls = nullptr, std::vector<fs::path> sources = {}) {
  return [tag, calls, sources]() -> std::expected<BuiltSnapshot, std::string> {
    if (calls) ++*calls;
    return BuiltSnapshot{"{\"project\":\"" + tag + "\"}", sources};
  };
}

TEST(TaskFileWatcher, OneSnapshotPerSettledChange) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  Fixture f;
  WatcherSlot slot;
  std::atomic<int> calls = 0;
  ASSERT_TRUE(start_task_file_watcher(f.handle, slot, p.native(), builder("A", &calls)));
  put_file(p / "MIRL.md", "- [ ] new\n");
  const auto events = f.collect(milliseconds(600));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "desktop://snapshot-changed");
  EXPECT_EQ(events[0].payload_json, "{\"project\":\"A\"}");
  // One write can raise several file reports; a count of 1 shows that the build waits for them to
  // settle instead of running for each.
  EXPECT_EQ(calls, 1);
}

TEST(TaskFileWatcher, SourcesFromTheSnapshotAreWatchedWhateverTheirNames) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  t.write("p/docs/plan.md", "---\nmirl-spec: 1\n---\n");
  t.write("p/docs/other.md", "x");
  Fixture f;
  WatcherSlot slot;
  // Seeded from the opening snapshot.
  ASSERT_TRUE(start_task_file_watcher(f.handle, slot, p.native(), builder("A", nullptr, {p / "docs/plan.md"}),
                                      {p / "docs/plan.md"}));
  put_file(p / "docs/other.md", "y");
  EXPECT_TRUE(f.collect(milliseconds(400)).empty());
  put_file(p / "docs/plan.md", "---\nmirl-spec: 1\n---\n- [ ] x\n");
  EXPECT_EQ(f.collect(milliseconds(500)).size(), 1u);

  // Refreshed from the snapshots the watcher builds.
  WatcherSlot slot2;
  // A queue of its own: the first watcher is still running on the same folder, and its events go
  // to f, so they cannot disturb the counts below.
  Fixture g;
  ASSERT_TRUE(
      start_task_file_watcher(g.handle, slot2, p.native(), builder("B", nullptr, {p / "docs/other.md"}), {}));
  // This watcher starts with no sources. The MIRL.md change makes it build a snapshot that names
  // docs/other.md, and only then can the later write to that file count, so this event must be
  // collected first.
  put_file(p / "MIRL.md", "x");
  EXPECT_EQ(g.collect(milliseconds(500)).size(), 1u);
  put_file(p / "docs/other.md", "z");
  EXPECT_EQ(g.collect(milliseconds(500)).size(), 1u);
}

TEST(TaskFileWatcher, BuildFailureAndWatcherErrorBecomeSnapshotErrors) {
  Fixture f;
  SnapshotBuilder failing = []() -> std::expected<BuiltSnapshot, std::string> {
    return std::unexpected(std::string("no project is open"));
  };
  // Called directly without a watcher, so both events are already queued on return and try_pop
  // needs no wait.
  emit_snapshot_changed(f.handle, failing, std::nullopt);
  // The builder would fail here too, yet the expected payload carries the watcher's error, which
  // therefore takes precedence.
  emit_snapshot_changed(f.handle, failing, std::string("queue overflow"));
  auto a = f.queue->try_pop();
  auto b = f.queue->try_pop();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->name, "desktop://snapshot-error");
  EXPECT_EQ(a->payload_json, "\"no project is open\"");
  EXPECT_EQ(b->name, "desktop://snapshot-error");
  EXPECT_EQ(b->payload_json, "\"MIRL.md watcher error: queue overflow\"");
}

TEST(TaskFileWatcher, ReplacingStopsTheOldWatcherWithoutALateEmission) {
  ScratchTree t;
  const fs::path a = t.mkdir("a");
  const fs::path b = t.mkdir("b");
  Fixture f;
  WatcherSlot slot;
  ASSERT_TRUE(start_task_file_watcher(f.handle, slot, a.native(), builder("A")));
  put_file(a / "MIRL.md", "x");  // A is settling
  // Long enough for the change to be noticed but shorter than the settling delay, so A's emission
  // is still pending when B replaces it.
  std::this_thread::sleep_for(milliseconds(30));
  ASSERT_TRUE(start_task_file_watcher(f.handle, slot, b.native(), builder("B")));
  put_file(a / "MIRL.md", "y");
  // The window covers both A's pending emission and the write made after the replacement.
  EXPECT_TRUE(f.collect(milliseconds(400)).empty());
  put_file(b / "MIRL.md", "x");
  const auto events = f.collect(milliseconds(500));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, "{\"project\":\"B\"}");
}

TEST(TaskFileWatcher, FailuresLeaveTheSlotAlone) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  Fixture f;
  WatcherSlot slot;
  ASSERT_TRUE(start_task_file_watcher(f.handle, slot, p.native(), builder("old")));

  auto previous = set_fs_watcher_factory(
      [](const fs::path&, bool) -> std::expected<std::unique_ptr<InotifyWatcher>, std::string> {
        return std::unexpected(std::string("inotify watch limit reached"));
      });
  auto r = start_task_file_watcher(f.handle, slot, p.native(), builder("new"));
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // failing factory in place for later tests.
  set_fs_watcher_factory(previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to watch MIRL.md parent directory: inotify watch limit reached");

  // The earlier watcher still runs.
  put_file(p / "MIRL.md", "x");
  const auto events = f.collect(milliseconds(500));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, "{\"project\":\"old\"}");

  // The factory works again by now, so the refusal below comes from this flag alone.
  slot.poisoned = true;
  auto poisoned = start_task_file_watcher(f.handle, slot, p.native(), builder("new"));
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "desktop watcher lock is poisoned");
  put_file(p / "MIRL.md", "y");
  const auto after = f.collect(milliseconds(500));
  ASSERT_EQ(after.size(), 1u);  // only the old watcher, not the dropped one
  EXPECT_EQ(after[0].payload_json, "{\"project\":\"old\"}");
}

TEST(TaskFileWatcher, FileTargetWatchesOnlyThatFile) {
  ScratchTree t;
  const fs::path p = t.mkdir("p");
  t.write("p/todo.md", "x");
  Fixture f;
  WatcherSlot slot;
  ASSERT_TRUE(start_task_file_watcher(f.handle, slot, (p / "todo.md").native(), builder("F")));
  // With a folder as target this name would raise an event; with a file as target it must not.
  put_file(p / "MIRL.md", "x");
  EXPECT_TRUE(f.collect(milliseconds(400)).empty());
  put_file(p / "todo.md", "y");
  EXPECT_EQ(f.collect(milliseconds(500)).size(), 1u);
}

TEST(AgentFeedWatcher, CreatesTheFolderAndRaisesAiChanged) {
  ScratchTree t;
  const fs::path store = t / "home/.mirl/ai/sessions.json";
  Fixture f;
  WatcherSlot slot;
  start_agent_feed_watcher(f.handle, slot, store);
  ASSERT_TRUE(fs::is_directory(store.parent_path()));
  ASSERT_TRUE(slot.handle && slot.handle->running());
  put_file(store.parent_path() / ".sessions.json.tmp", "{}");
  // Taken before the rename, while the end time is taken after the pop, so the measured delay can
  // only overstate the real one and the 150 ms lower bound holds.
  const auto renamed = Clock::now();
  fs::rename(store.parent_path() / ".sessions.json.tmp", store);
  auto e = f.queue->wait_pop(milliseconds(1000));
  const auto at = Clock::now();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "desktop://ai-changed");
  EXPECT_EQ(e->payload_json, "null");
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(at - renamed).count(), 150);
  EXPECT_TRUE(f.collect(milliseconds(300)).empty());
}

// A bare file name has an empty parent path, which leaves no folder to create or watch, so the
// slot stays empty.
TEST(AgentFeedWatcher, NoFolderPartStartsNothing) {
  Fixture f;
  WatcherSlot slot;
  start_agent_feed_watcher(f.handle, slot, "sessions.json");
  EXPECT_FALSE(slot.handle);
}

}  // namespace
}  // namespace mirl::desktop::watch
