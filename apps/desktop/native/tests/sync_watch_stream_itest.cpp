// The stream thread against a loopback server whose "/stream" answers the
// test decides, its chunked lines pushed as the test goes. Time is a manual
// clock: the thread's waits move it, and so does the test.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/desktop_handle.hpp"
#include "http/test_hooks.hpp"
#include "lib/states.hpp"
#include "support/loopback_server.hpp"
#include "support/manual_clock.hpp"
#include "support/pushed_body.hpp"
#include "support/raw_http_server.hpp"
#include "sync_watch/link_status.hpp"
#include "sync_watch/stream_watch.hpp"

namespace syncwatch_stream_itest {
namespace {

using namespace std::chrono_literals;
using namespace mirl::desktop;
using namespace mirl::desktop::sync_watch;
using mirl::testing::LoopbackServer;
using mirl::testing::ManualClock;
using mirl::testing::PushedBody;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr auto kPatience = 20s;  // real time, for a loaded machine
const std::string kBusy = R"({"state":"offline","retry_in":%,"error":"服务器返回 503 Service Unavailable"})";
const std::string kOnline = R"({"state":"online","retry_in":0,"error":null})";

std::string busy(int retry_in) {
  std::string s = kBusy;
  s.replace(s.find('%'), 1, std::to_string(retry_in));
  return s;
}

// Waits for `done` under `mutex`, or gives up after kPatience.
template <class Pred>
bool wait_for(std::mutex& mutex, std::condition_variable& cv, Pred done, Ms within = kPatience) {
  std::unique_lock lock(mutex);
  return cv.wait_for(lock, within, done);
}

class StreamWatch : public ::testing::Test {
 protected:
  StreamWatch() {
    mirl::http::test_hooks::set_steady_clock([c = clock_] { return c->now(); });
  }
  ~StreamWatch() override {
    stop();
    if (thread_.joinable()) thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& b : bodies_) b->release();
    }
    release_held();
    server_.stop();
    mirl::http::test_hooks::reset();
  }

  // What the n-th request (from 0) is answered with.
  std::function<void(int, httplib::Response&)> answer = [](int, httplib::Response& res) { res.status = 503; };

  // The first request gets 200 and `body`, every later one 503.
  void answer_first_with(const std::shared_ptr<PushedBody>& body) {
    answer = [body](int n, httplib::Response& res) {
      if (n > 0) {
        res.status = 503;
        return;
      }
      PushedBody::serve(body, res);
    };
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  void start(std::string base_url) {
    started_base_ = base_url;
    state_->generation.store(1);
    WatchInputs in{handle_, state_, std::move(base_url), "tok", 1, {}, {}, {}, {}};
    in.clock.now = [c = clock_] { return c->now(); };
    in.clock.sleep = [this](Ms ms) {
      clock_->advance(ms);
      if (stop_at_.load() >= 0 && clock_->elapsed().count() >= stop_at_.load()) {
        stop_at_.store(-1);
        stopped_at_.store(clock_->elapsed().count());
        stop();
      }
      std::this_thread::sleep_for(1ms);  // lets the test's threads run
    };
    in.make_client = make_client;
    in.run = [this](const commands::DesktopHandle&, std::string_view b, std::string_view t) {
      EXPECT_EQ(t, "tok");
      EXPECT_EQ(b, started_base_);
      {
        std::unique_lock lock(mutex_);
        run_starts_.push_back(clock_->elapsed());
        in_run_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_runs_; });
      }
      clock_->advance(run_length_);
      std::lock_guard lock(mutex_);
      in_run_ = false;
      run_ends_.push_back(clock_->elapsed());
      changed_.notify_all();
    };
    in.on_line = [this](LineStep step) {
      clock_->advance(per_line_);
      std::lock_guard lock(mutex_);
      lines_.push_back(step);
      changed_.notify_all();
    };
    thread_ = std::thread([this, in = std::move(in)]() mutable {
      watch_sync_stream(std::move(in));
      ended_at_.store(clock_->elapsed().count());
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }

  // As reading_sync_watch_stop does it.
  void stop() {
    state_->generation.fetch_add(1);
    if (auto guard = state_->status.lock()) **guard = SyncLinkStatus{};
  }
  bool wait_ended() { return wait_for(mutex_, changed_, [&] { return ended_; }); }

  // The payloads of "reading://link" events, waiting until there are `n`.
  std::vector<std::string> links(std::size_t n) {
    const auto until = Clock::now() + kPatience;
    while (links_.size() < n && Clock::now() < until) {
      if (auto e = events_->wait_pop(100ms); e && e->name == kLinkEvent) links_.push_back(e->payload_json);
    }
    return links_;
  }
  // Every link event sent so far.
  std::vector<std::string> links_now() {
    while (auto e = events_->try_pop()) {
      if (e->name == kLinkEvent) links_.push_back(e->payload_json);
    }
    return links_;
  }
  std::string stored() {
    auto guard = state_->status.lock();
    return guard ? serialize_sync_status(**guard) : guard.error();
  }
  std::size_t runs() {
    std::lock_guard lock(mutex_);
    return run_ends_.size();
  }
  bool wait_runs(std::size_t n) { return wait_for(mutex_, changed_, [&] { return run_ends_.size() >= n; }); }
  bool wait_lines(std::size_t n) { return wait_for(mutex_, changed_, [&] { return lines_.size() >= n; }); }
  bool wait_requests(std::size_t n) { return wait_for(mutex_, changed_, [&] { return requests_.size() >= n; }); }
  std::vector<Ms> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void release_held() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // A body for a 200 answer, kept so the test can push to it.
  std::shared_ptr<PushedBody> new_body() {
    auto b = std::make_shared<PushedBody>();
    std::lock_guard lock(mutex_);
    bodies_.push_back(b);
    return b;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<commands::EventQueue> events_ = std::make_shared<commands::EventQueue>();
  commands::DesktopHandle handle_{std::make_shared<commands::StateRegistry>(), events_};
  std::shared_ptr<SyncWatchState> state_ = std::make_shared<SyncWatchState>();
  std::function<std::expected<mirl::http::Client, mirl::http::Error>()> make_client;
  std::string started_base_;
  Ms run_length_{0};
  Ms per_line_{0};
  std::atomic<std::int64_t> stop_at_{-1};  // manual-clock ms at which a wait stops the watch
  std::atomic<std::int64_t> stopped_at_{-1};
  std::atomic<std::int64_t> ended_at_{-1};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Ms> requests_;  // manual-clock time of each request
  std::vector<std::string> auth_;
  std::vector<Ms> run_starts_, run_ends_;
  std::vector<LineStep> lines_;
  std::vector<std::shared_ptr<PushedBody>> bodies_;
  bool hold_runs_ = false;
  bool in_run_ = false;
  bool held_ = false;  // the server keeps the next request waiting
  bool ended_ = false;
  std::vector<std::string> links_;
  std::thread thread_;

  LoopbackServer server_{[this](httplib::Server& s) {
    s.Get("/stream", [this](const httplib::Request& req, httplib::Response& res) {
      int n = 0;
      {
        std::unique_lock lock(mutex_);
        n = static_cast<int>(requests_.size());
        requests_.push_back(clock_->elapsed());
        auth_.push_back(req.get_header_value("Authorization"));
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
      }
      answer(n, res);
    });
  }};
};

TEST_F(StreamWatch, EveryAttemptRefusedBacksOffUpToAMinute) {
  start(base());
  const auto got = links(6);
  EXPECT_EQ(got, (std::vector<std::string>{busy(5), busy(10), busy(20), busy(40), busy(60), busy(60)}));
  ASSERT_TRUE(wait_requests(6));
  const auto at = requests();
  const int waits[] = {5, 10, 20, 40, 60};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_GE(at[i + 1] - at[i], std::chrono::seconds(waits[i])) << i;
    EXPECT_LT(at[i + 1] - at[i], std::chrono::seconds(waits[i]) + 1s) << i;
  }
  EXPECT_EQ(runs(), 0u);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(auth_[0], "Bearer tok");
  }
}

TEST_F(StreamWatch, AClosedStreamRetriesAfterFiveSecondsWithoutAStatus) {
  answer = [this](int n, httplib::Response& res) {
    if (n > 0) {
      res.status = 503;
      return;
    }
    auto body = new_body();
    body->close();
    PushedBody::serve(body, res);
  };
  start(base());
  EXPECT_EQ(links(2), (std::vector<std::string>{kOnline, busy(10)}));
  EXPECT_EQ(runs(), 1u);
  ASSERT_TRUE(wait_requests(2));
  const auto at = requests();
  EXPECT_GE(at[1] - at[0], 5s);
  EXPECT_LT(at[1] - at[0], 6s);
}

// One line, sent in pieces (and the body closed after them when `close`).
struct LineCase {
  const char* name;
  std::vector<std::string> pieces;
  bool close;
  LineStep want;
};

std::vector<LineCase> line_cases() {
  const std::string split_utf8 = "data:" + std::string(8186, 'a') + "\xC3\xA9\n";  // é across the first block's end
  return {
      {"bare notice", {"data:\n"}, false, LineStep::Notice},
      {"carriage return", {"data:\r\n"}, false, LineStep::Notice},
      {"with text", {"data:xyz\n"}, false, LineStep::Notice},
      {"split over two writes", {"da", "ta:\n"}, false, LineStep::Notice},
      {"last line without LF", {"data:"}, true, LineStep::Notice},
      {"UTF-8 across a block", {split_utf8}, false, LineStep::Notice},
      {"longest line", {"data:" + std::string(1'048'571, 'x') + "\n"}, false, LineStep::Notice},
      {"no colon", {"data\n"}, false, LineStep::Other},
      {"leading blank", {" data:\n"}, false, LineStep::Other},
      {"capital", {"Data:\n"}, false, LineStep::Other},
      {"comment", {": keep-alive\n"}, false, LineStep::Other},
      {"event line", {"event: x\n"}, false, LineStep::Other},
      {"empty line", {"\n"}, false, LineStep::Other},
      {"invalid UTF-8", {"data:\xFF\n"}, false, LineStep::Broken},
      {"one byte too long", {std::string(1'048'577, 'x') + "\n"}, false, LineStep::Broken},
  };
}

class StreamLines : public StreamWatch, public ::testing::WithParamInterface<LineCase> {};

TEST_P(StreamLines, EachLineIsJudgedAsItStreams) {
  const LineCase& c = GetParam();
  std::shared_ptr<PushedBody> body = new_body();
  answer_first_with(body);
  start(base());
  ASSERT_EQ(links(1), std::vector<std::string>{kOnline});
  // A first line: once it is taken, the connect run is over for the thread.
  body->push(": hello\n");
  ASSERT_TRUE(wait_lines(1));
  clock_->advance(2s);  // past the second after the first run
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    body->push(c.pieces[i]);
    ASSERT_TRUE(body->wait_written(i + 2));
  }
  if (c.close) body->close();
  ASSERT_TRUE(wait_lines(2));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(lines_[1], c.want);
    EXPECT_EQ(run_ends_.size(), c.want == LineStep::Notice ? 2u : 1u);
  }
  if (c.want == LineStep::Broken) {
    // The connection is ended; the next attempt comes 5 s later, and the
    // link stayed online until that attempt failed.
    ASSERT_TRUE(wait_requests(2));
    EXPECT_EQ(links(2), (std::vector<std::string>{kOnline, busy(10)}));
    const auto at = requests();
    EXPECT_GE(at[1] - at[0], 7s);  // the 2 s moved by the test, then the 5 s wait
    EXPECT_LT(at[1] - at[0], 8s);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamLines, ::testing::ValuesIn(line_cases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           std::string n;
                           for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return n;
                         });

class OpenStream : public StreamWatch {
 protected:
  // Answers the first request 200 with `body_`, the others 503.
  void open_stream() {
    answer_first_with(body_);
    start(base());
    ASSERT_EQ(links(1), std::vector<std::string>{kOnline});
    // Once a first line is taken, the connect run is over for the thread.
    line(": hello\n");
    ASSERT_EQ(runs(), 1u);
  }
  // Pushes one line and waits until the thread has acted on it.
  void line(const std::string& text) {
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = lines_.size();
    }
    body_->push(text);
    ASSERT_TRUE(wait_lines(seen + 1)) << text;
  }
  std::shared_ptr<PushedBody> body_ = new_body();
};

TEST_F(OpenStream, ANoticeWithinASecondOfARunIsDropped) {
  open_stream();
  clock_->advance(500ms);
  line("data:\n");
  EXPECT_EQ(runs(), 1u);
  // Dropped for good: nothing runs it later.
  clock_->advance(5s);
  line(": keep-alive\n");
  EXPECT_EQ(runs(), 1u);
  line("data:\n");
  EXPECT_EQ(runs(), 2u);
}

TEST_F(OpenStream, ABurstDuringALongRunStartsAtMostOneRunPerSecond) {
  open_stream();
  clock_->advance(2s);
  {
    std::lock_guard lock(mutex_);
    hold_runs_ = true;
  }
  run_length_ = 2s;
  body_->push("data:\n");  // starts the 2 s run below; the thread holds in it
  ASSERT_TRUE(wait_for(mutex_, changed_, [&] { return in_run_; }));
  for (int i = 0; i < 1000; ++i) body_->push("data:\n");
  ASSERT_TRUE(body_->wait_written(1002));
  run_length_ = 0ms;
  per_line_ = 10ms;  // the reading itself takes time: 10 s for the burst
  {
    std::lock_guard lock(mutex_);
    hold_runs_ = false;
    changed_.notify_all();
  }
  ASSERT_TRUE(wait_lines(1002));
  std::lock_guard lock(mutex_);
  // The connect run, the one that held, then one per second of reading at most.
  const std::size_t after = run_ends_.size() - 2;
  EXPECT_GE(after, 5u);
  EXPECT_LE(after, 10u);
  for (std::size_t i = 1; i < run_starts_.size(); ++i) {
    EXPECT_GE(run_starts_[i] - run_ends_[i - 1], 1s) << i;
  }
}

TEST_F(OpenStream, KeepAlivesHoldTheLinkAndSilenceEndsIt) {
  open_stream();
  for (int i = 0; i < 3; ++i) {
    line(": keep-alive\n");
    clock_->advance(20s);
  }
  line(": keep-alive\n");
  const Ms last = clock_->elapsed();
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(links_now(), std::vector<std::string>{kOnline});
  // Silence: the read gives up after 30 s, and 5 s later comes a new attempt.
  const auto until = Clock::now() + kPatience;
  while (requests().size() < 2 && Clock::now() < until) {
    clock_->advance(1s);
    wait_for(mutex_, changed_, [&] { return requests_.size() >= 2; }, 50ms);
  }
  const auto at = requests();
  ASSERT_EQ(at.size(), 2u);
  EXPECT_GE(at[1] - last, 35s);
  EXPECT_LT(at[1] - last, 50s);  // the test's steps run on while the thread reacts
}

TEST_F(StreamWatch, StopDuringAWaitEndsTheThreadWithinAStep) {
  answer = [this](int n, httplib::Response& res) {
    // The fourth refusal is followed by a 40 s wait: stop 10 s into it.
    if (n == 3) stop_at_.store(clock_->elapsed().count() + 10'000);
    res.status = 503;
  };
  start(base());
  ASSERT_TRUE(wait_ended());
  ASSERT_GE(stopped_at_.load(), 0);
  EXPECT_LE(ended_at_.load() - stopped_at_.load(), 250);
  EXPECT_EQ(links_now(), (std::vector<std::string>{busy(5), busy(10), busy(20), busy(40)}));
  EXPECT_EQ(stored(), R"({"state":"idle","retry_in":0,"error":null})");
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(StreamWatch, StopWhileTheServerHoldsTheAttempt) {
  {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  answer = [this](int, httplib::Response& res) { PushedBody::serve(new_body(), res); };
  start(base());
  ASSERT_TRUE(wait_requests(1));
  stop();
  release_held();  // the server now answers 200
  ASSERT_TRUE(wait_ended());
  EXPECT_TRUE(links_now().empty());
  EXPECT_EQ(runs(), 0u);
  EXPECT_EQ(stored(), R"({"state":"idle","retry_in":0,"error":null})");
}

TEST_F(StreamWatch, AnAnnouncedHugeBodyIsReadAsItComes) {
  // Nothing is set aside for the length the head announces.
  mirl::desktop::testing::RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 900000000000\r\n\r\n: hi\n");
  start("http://127.0.0.1:" + std::to_string(raw.port()));
  EXPECT_EQ(links(1), std::vector<std::string>{kOnline});
  ASSERT_TRUE(wait_lines(1));
  EXPECT_EQ(runs(), 1u);
  EXPECT_NE(raw.head().find("GET /stream HTTP/1.1"), std::string::npos) << raw.head();
  EXPECT_NE(raw.head().find("Authorization: Bearer tok"), std::string::npos) << raw.head();
}

TEST_F(StreamWatch, ABaseThatIsNoAddressFailsEveryAttempt) {
  start("not a url");
  const auto offline = [](int d) {
    return R"({"state":"offline","retry_in":)" + std::to_string(d) + R"(,"error":"builder error"})";
  };
  EXPECT_EQ(links(3), (std::vector<std::string>{offline(5), offline(10), offline(20)}));
  stop();
  EXPECT_TRUE(wait_ended());
}

TEST_F(StreamWatch, AClientThatCannotBeBuiltEndsTheThreadOnce) {
  make_client = [] {
    return std::expected<mirl::http::Client, mirl::http::Error>(
        std::unexpected(mirl::http::Error{mirl::http::ErrorKind::InvalidRequest, "no client"}));
  };
  start(base());
  ASSERT_TRUE(wait_ended());  // by itself
  EXPECT_EQ(links_now(), std::vector<std::string>{R"({"state":"offline","retry_in":60,"error":"builder error"})"});
  EXPECT_EQ(requests().size(), 0u);
}

}  // namespace
}  // namespace syncwatch_stream_itest
