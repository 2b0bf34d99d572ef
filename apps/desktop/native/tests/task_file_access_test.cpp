/*
 * Checks how task files are timestamped, backed up and replaced, using real files in a fresh
 * scratch folder. A restore point copies the task file's current bytes into a numbered snapshot
 * under .mirl/history and adds a line to index.jsonl there. A rewrite compares the file with the
 * hash the caller read, judges the proposed text, takes a restore point and then writes. The tests
 * look at the disk as well as the result, because a refused rewrite has to leave the task file as
 * it was and no snapshot behind.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "mirl/project.hpp"
#include "support/scratch_dir.hpp"
#include "task_file_access.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;
using mirl::history::HistoryTime;

// Sets the TZ variable for the object's lifetime. The variable belongs to the whole process, so
// two of these must be nested or follow one another, as the blocks below do, and must not overlap
// between threads.
class TimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer that getenv returned.
  // The C library keeps its zone data until tzset makes it read TZ again.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // An unset TZ is restored by unsetting it: an empty value would select UTC instead of the
  // system's zone.
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Seconds since the epoch plus a part in nanoseconds. The product for the times used here is about
// 1.7e18, which fits a signed 64-bit count (limit about 9.2e18).
HistoryTime at(long long seconds, long long nanos) {
  return HistoryTime(std::chrono::nanoseconds(seconds * 1'000'000'000LL + nanos));
}

TEST(LocalHistoryTime, OffsetAndShortestFraction) {
  const long long t = 1'718'000'000;  // 2024-06-10T06:13:20Z
  {
    TimeZone utc("UTC");
    // The fraction has no digits, three, six or nine, whichever is the shortest that loses
    // nothing: 120'000'000 ns gives .120, 120'500'000 ns needs .120500, and 1 ns needs all nine.
    EXPECT_EQ(format_local_history_time(at(t, 0)), "2024-06-10T06:13:20+00:00");
    EXPECT_EQ(format_local_history_time(at(t, 120'000'000)), "2024-06-10T06:13:20.120+00:00");
    EXPECT_EQ(format_local_history_time(at(t, 120'500'000)), "2024-06-10T06:13:20.120500+00:00");
    EXPECT_EQ(format_local_history_time(at(t, 1)), "2024-06-10T06:13:20.000000001+00:00");
  }
  {
    TimeZone shanghai("Asia/Shanghai");
    EXPECT_EQ(format_local_history_time(at(t, 0)), "2024-06-10T14:13:20+08:00");
  }
  {
    // In June this zone is on daylight time, so the offset must be the one in force at the given
    // moment: -04:00, not the winter -05:00.
    TimeZone ny("America/New_York");
    EXPECT_EQ(format_local_history_time(at(t, 0)), "2024-06-10T02:13:20-04:00");
  }
}

TEST(RestorePoint, FirstOneCreatesTheJournal) {
  TimeZone utc("UTC");
  ScratchDir dir;
  const auto task = dir / "MIRL.md";
  write_text(task, "old bytes\n");
  // The fixed clock, together with the UTC zone above, lets the whole index line be compared byte
  // for byte below.
  auto r = record_restore_point(history_dir(task), task, "scan-import", [] { return at(1'718'000'000, 0); });
  ASSERT_TRUE(r.has_value()) << mirl::fmt_core_error(r.error());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, 1u);
  // The pattern matches everything in the folder, the .gitignore included, so git does not list
  // the journal as untracked.
  EXPECT_EQ(read_text(dir / ".mirl" / ".gitignore"), "*\n");
  EXPECT_EQ(read_text(dir / ".mirl" / "history" / "v000001.snap"), "old bytes\n");
  EXPECT_EQ(read_text(dir / ".mirl" / "history" / "index.jsonl"),
            "{\"version\":1,\"at\":\"2024-06-10T06:13:20+00:00\",\"file\":\"MIRL.md\",\"op\":\"scan-import\","
            "\"bytes\":10,\"blob\":\"v000001.snap\"}\n");
}

TEST(RestorePoint, FollowsTheLastVersion) {
  ScratchDir dir;
  const auto task = dir / "sub" / "plan.md";
  write_text(task, "x");
  const auto hist = history_dir(task);
  EXPECT_EQ(hist, dir / "sub" / ".mirl" / "history");
  // The index names version 41 but no v000041.snap exists, so the next number, 42, can only come
  // from the index line and not from counting snapshots. Listing still returns both entries.
  write_text(hist / "index.jsonl",
             "{\"version\":41,\"at\":\"2024-06-10T06:13:20+00:00\",\"file\":\"plan.md\",\"op\":\"adopt\",\"bytes\":1,"
             "\"blob\":\"v000041.snap\"}\n");
  auto r = record_restore_point(hist, task, "restore");
  ASSERT_TRUE(r.has_value()) << mirl::fmt_core_error(r.error());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, 42u);
  EXPECT_EQ((*r)->file, "plan.md");
  EXPECT_TRUE(fs::exists(hist / "v000042.snap"));
  auto listed = mirl::history::list_history(hist, task);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
}

TEST(RestorePoint, MissingTaskFileRecordsNothing) {
  ScratchDir dir;
  auto r = record_restore_point(history_dir(dir / "MIRL.md"), dir / "MIRL.md", "restore");
  // Two layers: the outer one says that nothing failed, the empty inner one that there was nothing
  // to save.
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(fs::exists(dir / ".mirl"));
}

TEST(RestorePoint, UnreadableIndexStopsTheWrite) {
  ScratchDir dir;
  const auto task = dir / "MIRL.md";
  write_text(task, "x");
  fs::create_directories(history_dir(task) / "index.jsonl");  // a folder cannot be read as the index
  auto r = record_restore_point(history_dir(task), task, "restore");
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(history_dir(task) / "v000001.snap"));
}

}  // namespace

namespace {

// The two boards differ just in the checkbox and have the same length. A byte count therefore
// cannot tell them apart; comparing the snapshot's text can.
constexpr std::string_view kBoard = "---\nmirl-spec: 1\n---\n\n## Todo\n\n- [ ] one <!--t:aaaaaa-->\n";
constexpr std::string_view kProposed = "---\nmirl-spec: 1\n---\n\n## Todo\n\n- [x] one <!--t:aaaaaa-->\n";

struct RewriteFixture {
  ScratchDir dir;
  // Members are initialised in declaration order, so dir has to stay above task, which is built
  // from it.
  fs::path task = dir / "MIRL.md";
  RewriteFixture() { write_text(task, kBoard); }
  fs::path hist() const { return history_dir(task); }
};

TEST(Rewrite, StaleHashChangesNothing) {
  RewriteFixture f;
  const auto mtime = fs::last_write_time(f.task);
  // The hash of some other text plays a caller who read an earlier version. The unchanged
  // modification time below also rules out a rewrite with the same bytes.
  auto r = rewrite_task_file_with_history(f.task, kProposed, mirl::text_hash("older text"), "restore");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(mirl::fmt_core_error(r.error()), "optimistic lock failed: file changed since it was read; rebase required");
  EXPECT_EQ(read_text(f.task), kBoard);
  EXPECT_EQ(fs::last_write_time(f.task), mtime);
  EXPECT_FALSE(fs::exists(f.dir / ".mirl"));
}

TEST(Rewrite, IdenticalTextWritesNothing) {
  RewriteFixture f;
  const auto mtime = fs::last_write_time(f.task);
  auto r = rewrite_task_file_with_history(f.task, kBoard, mirl::text_hash(kBoard), "restore");
  ASSERT_TRUE(r.has_value());
  // False inside a successful result means that no write was needed.
  EXPECT_FALSE(*r);
  EXPECT_EQ(fs::last_write_time(f.task), mtime);
  EXPECT_FALSE(fs::exists(f.dir / ".mirl"));
}

TEST(Rewrite, InvalidProposalIsRefusedWithoutRestorePoint) {
  RewriteFixture f;
  // The hash matches the file here, so the refusal comes from the proposed text alone.
  auto r = rewrite_task_file_with_history(f.task, "no frontmatter\n", mirl::text_hash(kBoard), "restore");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(mirl::fmt_core_error(r.error()), "not a MIRL.md task file: missing frontmatter with mirl-spec: 1");
  EXPECT_EQ(read_text(f.task), kBoard);
  EXPECT_FALSE(fs::exists(f.hist()));
}

TEST(Rewrite, WritesAfterARestorePointOfTheOldBytes) {
  RewriteFixture f;
  auto r = rewrite_task_file_with_history(f.task, kProposed, mirl::text_hash(kBoard), "scan-import");
  ASSERT_TRUE(r.has_value()) << mirl::fmt_core_error(r.error());
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_text(f.task), kProposed);
  EXPECT_EQ(read_text(f.hist() / "v000001.snap"), kBoard);
  auto listed = mirl::history::list_history(f.hist(), f.task);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].op, "scan-import");
  EXPECT_EQ((*listed)[0].bytes, kBoard.size());
}

// An import or restore whose result no read would take back is refused
// before its restore point; one of exactly the limit is written.
TEST(Rewrite, AProposalPastTheReadLimitIsRefusedWithoutRestorePoint) {
  const std::size_t limit = mirl::project::kSourceReadLimit;
  // Pads a valid board to exactly `total` bytes with one long line of 'p', keeping one byte back
  // for the last newline. `total` must exceed the board's size by at least two, or the unsigned
  // subtraction wraps.
  auto sized = [](std::size_t total) {
    std::string text(kProposed);
    text += "\n";
    text += std::string(total - text.size() - 1, 'p');
    text += "\n";
    return text;
  };
  for (const std::size_t total : {limit + 1, limit + 4096}) {
    SCOPED_TRACE(total);
    RewriteFixture f;
    const std::string over = sized(total);
    ASSERT_EQ(over.size(), total);
    auto r = rewrite_task_file_with_history(f.task, over, mirl::text_hash(kBoard), "scan-import");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(mirl::fmt_core_error(r.error()),
              "operation would create an invalid task line: source would exceed 2 MiB read limit");
    EXPECT_EQ(read_text(f.task), kBoard);
    EXPECT_FALSE(fs::exists(f.dir / ".mirl"));
  }
  RewriteFixture f;
  auto r = rewrite_task_file_with_history(f.task, sized(limit), mirl::text_hash(kBoard), "scan-import");
  ASSERT_TRUE(r.has_value()) << mirl::fmt_core_error(r.error());
  EXPECT_TRUE(*r);
  EXPECT_EQ(read_text(f.task), sized(limit));
  EXPECT_TRUE(fs::exists(f.hist() / "v000001.snap"));
}

TEST(Rewrite, FailingReReadAfterTheRenameStillSucceeds) {
  RewriteFixture f;
  RewriteSeams seams;
  // Puts invalid UTF-8 in the file once the new text is in place. The write has already happened
  // by then, so the result must still be true.
  seams.after_rename = [&] { write_text(f.task, "\xFF broken"); };
  auto r = rewrite_task_file_with_history(f.task, kProposed, mirl::text_hash(kBoard), "restore", seams);
  ASSERT_TRUE(r.has_value()) << mirl::fmt_core_error(r.error());
  EXPECT_TRUE(*r);
  EXPECT_TRUE(fs::exists(f.hist() / "v000001.snap"));
}

}  // namespace
