// The stream's pure pieces: the link status JSON and its publishing, the
// line examination and the pacing rules.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/desktop_handle.hpp"
#include "sync_watch/link_status.hpp"
#include "sync_watch/stream_lines.hpp"

namespace syncwatch_lines_test {

using namespace mirl::desktop;
using namespace mirl::desktop::sync_watch;
using State = SyncLinkStatus::State;

// Checks the stream watch's building blocks without a server or a watch thread. Link statuses are
// serialized and published through a handle whose event queue the test can drain. Raw bytes go
// through StreamLineExaminer, which takes them in pieces of whatever size and reports a step for
// each finished line. The pacing tests cover the pause between notices, the growing retry delay
// and the wait that a stop can cut short, for the most part on a clock moved by hand so that long
// waits cost no real time.
TEST(SyncWatchStatus, SerializesEveryState) {
  // The last row holds the largest 64-bit value, which must be written out in full digits, and an
  // error whose quotes and line break must come out escaped. Chinese text stays as it is.
  struct Case {
    SyncLinkStatus status;
    const char* want;
  } cases[] = {
      {{State::Idle, 0, std::nullopt}, R"({"state":"idle","retry_in":0,"error":null})"},
      {{State::Connecting, 0, std::nullopt}, R"({"state":"connecting","retry_in":0,"error":null})"},
      {{State::Online, 0, std::nullopt}, R"({"state":"online","retry_in":0,"error":null})"},
      {{State::Offline, 60, "服务器返回 503 Service Unavailable"},
       R"({"state":"offline","retry_in":60,"error":"服务器返回 503 Service Unavailable"})"},
      {{State::Offline, 18446744073709551615ULL, "a \"quoted\"\nline"},
       R"({"state":"offline","retry_in":18446744073709551615,"error":"a \"quoted\"\nline"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_sync_status(c.status), c.want);
}

// The handle is given the same queue the fixture keeps, so events published through it can be read
// back here. events has to be declared before handle, because members are initialized in that
// order and handle copies the pointer.
struct LinkFixture {
  std::shared_ptr<commands::EventQueue> events = std::make_shared<commands::EventQueue>();
  commands::DesktopHandle handle{std::make_shared<commands::StateRegistry>(), events};
  SyncWatchState state;

  // Empties the queue, so a later call returns just what was published after this one.
  std::vector<commands::Event> drain() {
    std::vector<commands::Event> out;
    while (auto e = events->try_pop()) out.push_back(std::move(*e));
    return out;
  }
};

TEST(SyncWatchStatus, PublishEmitsThenStores) {
  LinkFixture f;
  publish_link_status(f.handle, f.state.status, {State::Offline, 10, "boom"});
  const auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "reading://link");
  EXPECT_EQ(events[0].payload_json, R"({"state":"offline","retry_in":10,"error":"boom"})");
  // The same three values that went out in the event must also be stored, so a later status query
  // agrees with what listeners were told.
  auto guard = f.state.status.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->state, State::Offline);
  EXPECT_EQ((*guard)->retry_in, 10u);
  EXPECT_EQ((*guard)->error, "boom");
}

TEST(SyncWatchStatus, PoisonedLockStillEmitsAndKeepsTheStoredStatus) {
  LinkFixture f;
  {
    auto guard = f.state.status.lock();
    ASSERT_TRUE(guard);
    **guard = {State::Connecting, 0, std::nullopt};
    // From here on the status cannot be stored, yet the event must still go out: listeners hear of
    // the new state even when the stored one can no longer be updated.
    guard->mark_failed();
  }
  publish_link_status(f.handle, f.state.status, {State::Online, 0, std::nullopt});
  const auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"({"state":"online","retry_in":0,"error":null})");
  auto guard = f.state.status.lock();
  // Publishing must not clear the failed mark; the lock still answers with its error afterwards.
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), "sync status lock is poisoned");
}

// Feeds the writes one after the other, then ends the body; the steps that
// finished a line, in order.
std::vector<LineStep> examine(const std::vector<std::string>& writes) {
  StreamLineExaminer ex;
  std::vector<LineStep> out;
  for (const auto& w : writes) {
    std::string_view rest = w;
    // step() takes what it used off the front of rest, so one write can give several results.
    // NeedMore means the write was used up inside an unfinished line, which the examiner keeps for
    // the next write.
    while (!rest.empty()) {
      const LineStep s = ex.step(rest);
      if (s != LineStep::NeedMore) out.push_back(s);
      // Broken ends the stream: what is left of this write, the later writes and finish() are all
      // skipped.
      if (s == LineStep::Broken) return out;
    }
  }
  // The body may end without a line feed, so finish() judges the bytes still held. It answers
  // NeedMore when none are held, which is why an empty body gives no steps.
  if (const LineStep s = ex.finish(); s != LineStep::NeedMore) out.push_back(s);
  return out;
}

// A line is a Notice when it starts with exactly "data:", whatever follows the colon. In the row
// with several lines, "event: x", the empty line and ": c" give Other, "data: 1" gives Notice, and
// the closing "data:" gives its Notice only through finish(). UTF-8 is judged over the whole line,
// so a character may be split between writes but not cut off by a line feed or by the end of the
// body.
TEST(SyncWatchLines, Table) {
  using enum LineStep;
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<LineStep> want;
  } cases[] = {
      {"bare data:", {"data:\n"}, {Notice}},
      {"data: with CR LF", {"data:\r\n"}, {Notice}},
      {"data:xyz", {"data:xyz\n"}, {Notice}},
      {"split over two writes", {"da", "ta:\n"}, {Notice}},
      {"split after the colon", {"data:", "\n"}, {Notice}},
      {"final line without LF", {"data:"}, {Notice}},
      {"four bytes", {"data\n"}, {Other}},
      {"four bytes and CR", {"data\r\n"}, {Other}},
      {"blank first", {" data:\n"}, {Other}},
      {"upper case", {"Data:\n"}, {Other}},
      {"comment", {": keep-alive\n"}, {Other}},
      {"event line", {"event: x\n"}, {Other}},
      {"empty line", {"\n"}, {Other}},
      {"nothing at all", {""}, {}},
      {"a lone CR at the end is kept", {"data\r"}, {Other}},
      {"only one CR removed", {"data:\r\r\n"}, {Notice}},
      {"several lines in one write", {"event: x\ndata: 1\n\n: c\r\ndata:"}, {Other, Notice, Other, Other, Notice}},
      {"UTF-8 split across writes", {"data: \xE4\xB8", "\xAD\n"}, {Notice}},
      {"four-byte sequence split", {"x\xF0\x9F", "\x98", "\x80\n"}, {Other}},
      {"invalid byte", {"data:\xFF\n"}, {Broken}},
      {"overlong", {"\xC0\xAF\n"}, {Broken}},
      {"surrogate", {"\xED\xA0\x80\n"}, {Broken}},
      {"sequence cut by LF", {"\xE4\xB8\n"}, {Broken}},
      {"sequence cut by the end of the body", {"data:\xE4\xB8"}, {Broken}},
      {"good line, then a bad one ends it", {"data:\n\x80\ndata:\n"}, {Notice, Broken}},
  };
  for (const auto& c : cases) EXPECT_EQ(examine(c.writes), c.want) << c.name;
}

TEST(SyncWatchLines, LengthLimit) {
  using enum LineStep;
  // The prefix "data:" is 5 bytes, so this line is exactly kMaxStreamLine bytes long, the longest
  // one accepted.
  const std::string at_limit = "data:" + std::string(kMaxStreamLine - 5, 'x');
  // Fed in 8,192-byte pieces as the reader gets them.
  const auto pieces = [](const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); i += 8192) out.push_back(s.substr(i, 8192));
    return out;
  };
  EXPECT_EQ(examine(pieces(at_limit + "\n")), std::vector<LineStep>{Notice});
  // The CR makes the raw line one byte longer than the limit, but it belongs to the line ending
  // and must not count.
  EXPECT_EQ(examine(pieces(at_limit + "\r\n")), std::vector<LineStep>{Notice});
  EXPECT_EQ(examine(pieces(at_limit)), std::vector<LineStep>{Notice});
  // One more byte of content is too long, whether the line is closed by a line feed or, as in the
  // next check, by the end of the body.
  EXPECT_EQ(examine(pieces(at_limit + "y\n")), std::vector<LineStep>{Broken});
  EXPECT_EQ(examine(pieces(at_limit + "y")), std::vector<LineStep>{Broken});
  // An endless line is refused without waiting for its end.
  StreamLineExaminer ex;
  const std::string block(8192, 'z');
  std::size_t fed = 0;
  LineStep s = NeedMore;
  // The cap of four times the limit keeps the test from looping forever if the examiner never
  // refuses. Refusal has to come no later than two blocks past the limit, so the memory held for
  // one line stays bounded.
  while (s == NeedMore && fed < 4 * kMaxStreamLine) {
    std::string_view rest = block;
    s = ex.step(rest);
    fed += block.size();
  }
  EXPECT_EQ(s, Broken);
  EXPECT_LE(fed, kMaxStreamLine + 2 * block.size());
}

// One call finishes at most one line and leaves the remainder in rest: after "a" it is
// "data:\nrest", then "rest". The third call uses that up without a result, and finish() then
// reports the unfinished line as Other.
TEST(SyncWatchLines, StepStopsAfterEachLine) {
  StreamLineExaminer ex;
  std::string_view rest = "a\ndata:\nrest";
  EXPECT_EQ(ex.step(rest), LineStep::Other);
  EXPECT_EQ(rest, "data:\nrest");
  EXPECT_EQ(ex.step(rest), LineStep::Notice);
  EXPECT_EQ(rest, "rest");
  EXPECT_EQ(ex.step(rest), LineStep::NeedMore);
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(ex.finish(), LineStep::Other);
}

// The boundary counts as due: 999 ms after end is too early, exactly 1 s is enough.
TEST(SyncWatchPacing, NoticeNeedsOneWholeSecond) {
  using namespace std::chrono_literals;
  const std::chrono::steady_clock::time_point end{100s};
  EXPECT_FALSE(notice_due(end, end));
  EXPECT_FALSE(notice_due(end, end + 999ms));
  EXPECT_TRUE(notice_due(end, end + 1s));
  EXPECT_TRUE(notice_due(end, end + 5s));
}

// After 40 the doubled value would be 80, so it is held at 60 and stays there on further calls.
TEST(SyncWatchPacing, RetryDoublesUpToSixty) {
  std::vector<std::uint64_t> seen;
  std::uint64_t d = kFirstRetrySeconds;
  for (int i = 0; i < 7; ++i) {
    seen.push_back(d);
    d = next_retry_seconds(d);
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{5, 10, 20, 40, 60, 60, 60}));
}

// A clock that moves only when the thread sleeps.
struct SyncWatchFakeClock {
  std::chrono::steady_clock::time_point t{std::chrono::seconds(1000)};
  int sleeps = 0;
  // Both functions capture this, so the fake must outlive the returned clock and stay where it is.
  // The test then reads t and sleeps from the same object the wait is moving.
  WatchClock clock() {
    return {[this] { return t; },
            [this](std::chrono::milliseconds ms) {
              ++sleeps;
              t += ms;
            }};
  }
};

TEST(SyncWatchPacing, WaitRunsItsWholeSecondsInQuarterSteps) {
  for (std::uint64_t d : {5u, 40u, 60u}) {
    SyncWatchFakeClock fake;
    int checks = 0;
    // The predicate stays true and just counts its calls. At 250 ms a step, 5 s takes 20 sleeps,
    // 40 s takes 160 and 60 s takes 240, with one check for each sleep.
    EXPECT_TRUE(wait_retry(fake.clock(), d, [&] { return ++checks > 0; }));
    EXPECT_EQ(fake.t - std::chrono::steady_clock::time_point{std::chrono::seconds(1000)}, std::chrono::seconds(d));
    EXPECT_EQ(fake.sleeps, static_cast<int>(d * 4));
    EXPECT_EQ(checks, fake.sleeps);
  }
}

TEST(SyncWatchPacing, StopEndsTheWaitAtTheNextStep) {
  SyncWatchFakeClock fake;
  int checks = 0;
  // The watch moves on 10 s into a 40 s wait.
  EXPECT_FALSE(wait_retry(fake.clock(), 40, [&] { return ++checks <= 40; }));
  EXPECT_EQ(fake.sleeps, 40);
  EXPECT_EQ(fake.t - std::chrono::steady_clock::time_point{std::chrono::seconds(1000)}, std::chrono::seconds(10));
}

TEST(SyncWatchPacing, RealClockStopIsSeenWithinAStep) {
  std::atomic<bool> current{false};
  const auto began = std::chrono::steady_clock::now();
  // The predicate is false from the start, so the wait must give up early. The 5 s bound leaves
  // room for a slow machine while staying far below the full 40 s.
  EXPECT_FALSE(wait_retry(WatchClock::real(), 40, [&] { return current.load(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

}  // namespace syncwatch_lines_test
