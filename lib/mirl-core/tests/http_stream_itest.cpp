// The streaming GET against a loopback server whose chunked body the test
// writes piece by piece: bytes as they come, the head and read limits on a
// manual clock, and a stop that ends the transfer at once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http/test_hooks.hpp"
#include "mirl/http.hpp"
#include "support/loopback_server.hpp"
#include "support/manual_clock.hpp"
#include "support/pushed_body.hpp"

namespace http_stream_itest {
namespace {

using namespace std::chrono_literals;
using mirl::http::BodyStream;
using mirl::http::ErrorKind;
using mirl::testing::LoopbackServer;
using mirl::testing::ManualClock;
using mirl::testing::PushedBody;
using Clock = std::chrono::steady_clock;

// Two clocks are in play. Transfers time themselves on clock_, which moves when a test advances
// it, while the tests use the real steady clock to bound how long they themselves wait.
class Stream : public ::testing::Test {
 protected:
  Stream() {
    // The hook holds its own shared pointer, so the manual clock lives as long as the hook does,
    // whatever happens to the fixture.
    mirl::http::test_hooks::set_steady_clock([c = clock_] { return c->now(); });
  }
  ~Stream() override {
    // Both kinds of waiting handler are let go before the server is stopped, since /hold loops for
    // as long as hold_ is true. The clock hook is reset last, after the server has gone.
    body_->release();
    hold_.store(false);
    server_.stop();
    mirl::http::test_hooks::reset();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }
  static mirl::http::Client client(mirl::http::AddressRule rule = mirl::http::AddressRule::Any) {
    mirl::http::ClientOptions o;
    o.address_rule = rule;
    return *mirl::http::Client::create(o);
  }
  static mirl::http::Request get(std::string u) {
    mirl::http::Request r;
    r.url = std::move(u);
    r.headers = {{"Authorization", "Bearer t0k"}};
    return r;
  }
  std::expected<BodyStream, mirl::http::Error> open(const std::string& path,
                                                    const mirl::http::StopCheck& stop = {}) {
    // The client is a temporary that is destroyed when this function returns, so the stream has to
    // work without the Client object that opened it.
    return client().open_stream(get(url(path)), {}, stop);
  }
  // Moves the clock on by `step` every 50 ms of real time until `done`.
  void step_clock_until(const std::atomic<bool>& done, std::chrono::milliseconds step) {
    // At most 20 s of real time. With steps of 250 ms a 30 s limit needs 120 steps, about 6 real
    // seconds; with steps of 1 s it needs 30 steps, about 1.5.
    const auto until = Clock::now() + 20s;
    while (!done.load() && Clock::now() < until) {
      clock_->advance(step);
      std::this_thread::sleep_for(50ms);
    }
  }
  // Reads until `want` bytes came or the body ended.
  static std::string read_all(BodyStream& s, std::size_t want = static_cast<std::size_t>(-1)) {
    // The default `want` is the largest size_t, which means reading to the end. Blocks are
    // appended whole, so the result can be longer than `want`. On an error the bytes so far are
    // returned and the test is marked failed.
    std::string got;
    while (got.size() < want) {
      auto r = s.read({});
      if (!r) {
        ADD_FAILURE() << r.error().text;
        break;
      }
      // An empty block is a successful read that reports the end of the body, unlike an error.
      if (r->empty()) break;
      EXPECT_LE(r->size(), BodyStream::kBlock);
      got += *r;
    }
    return got;
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<PushedBody> body_ = std::make_shared<PushedBody>();
  std::atomic<bool> hold_{true};
  // Filled in by the handler before the answer starts, so it is set by the time open() returns
  // with the head.
  std::string seen_auth_;
  // Declared last because its handlers use the members above, which therefore exist before it
  // starts and outlast it.
  LoopbackServer server_{[this](httplib::Server& s) {
    s.Get("/stream", [this](const httplib::Request& req, httplib::Response& res) {
      seen_auth_ = req.get_header_value("Authorization");
      PushedBody::serve(body_, res);
    });
    s.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content("try later", "text/plain");
    });
    // Never answers until the test ends.
    s.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
      while (hold_.load()) std::this_thread::sleep_for(5ms);
      res.set_content("late", "text/plain");
    });
  }};
};

// The pieces end with and without a newline and one is a comment line of an event stream: the
// client must pass on raw bytes without waiting for a full line or interpreting them.
TEST_F(Stream, BytesArriveAsTheServerWritesThem) {
  auto s = open("/stream");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->status(), 200);
  EXPECT_EQ(seen_auth_, "Bearer t0k");
  // Each piece is read before the next one exists: nothing waits for the end.
  for (const std::string piece : {"data: one\n", ": keep-alive\n", "data: two"}) {
    body_->push(piece);
    EXPECT_EQ(read_all(*s, piece.size()), piece);
  }
  body_->close();
  auto end = s->read({});
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_TRUE(end->empty());
  // Ended stays ended.
  auto again = s->read({});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(Stream, ALargeBodyComesInBlocksWhole) {
  std::string big;
  // Running numbers make each stretch of the body different, so a lost, repeated or swapped block
  // changes the comparison. read_all() also checks the size of each block.
  for (int i = 0; big.size() < 300'000; ++i) big += std::to_string(i) + ',';
  body_->push(big);
  body_->push("tail");
  body_->close();
  auto s = open("/stream");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(read_all(*s), big + "tail");
}

// A stream is handed out for an error status too; an error value is kept for transfers that got no
// head.
TEST_F(Stream, AnErrorStatusIsTheAnswer) {
  auto s = open("/busy");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->status(), 503);
  EXPECT_EQ(s->reason(), "Service Unavailable");
}

TEST_F(Stream, TimeBetweenReadsDoesNotCountButSilenceInAReadDoes) {
  auto s = open("/stream");
  ASSERT_TRUE(s) << s.error().text;
  body_->push("x");
  // Makes sure the byte has left the server before the clock jumps, so the read that follows finds
  // data instead of starting a wait.
  ASSERT_TRUE(body_->wait_written(1));
  // The caller was busy for far longer than the limit: the byte still comes.
  clock_->advance(5min);
  EXPECT_EQ(read_all(*s, 1), "x");

  std::atomic<bool> done{false};
  std::expected<std::string_view, mirl::http::Error> r;
  std::chrono::steady_clock::duration waited{};
  // read() blocks while this thread has to keep the clock moving, so it runs on its own thread.
  // The results are looked at after join().
  std::thread reader([&] {
    const auto began = clock_->now();
    r = s->read({});
    waited = clock_->now() - began;
    done.store(true);
  });
  step_clock_until(done, 250ms);
  reader.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout);
  EXPECT_TRUE(r.error().after_head);
  EXPECT_GE(waited, 30s);
  // Measured on the manual clock from the start of the read, so the five minutes spent before it
  // do not count.
  EXPECT_LT(waited, 40s);
}

TEST_F(Stream, ANeverAnsweredHeadTimesOutOnTheClock) {
  std::atomic<bool> done{false};
  // Starts as an error because the variable must exist before the thread assigns to it.
  std::expected<BodyStream, mirl::http::Error> s = std::unexpected(mirl::http::Error{});
  std::thread opener([&] {
    s = open("/hold");
    done.store(true);
  });
  step_clock_until(done, 1s);
  opener.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::Timeout);
  EXPECT_FALSE(s.error().after_head);
  EXPECT_GE(clock_->elapsed(), 30s);
}

TEST_F(Stream, StopEndsAWaitingHeadOrReadPromptly) {
  // Says stop on its third question: the transfer asks while it waits.
  std::atomic<int> asked{0};
  // fetch_add gives the old value: 0 and 1 say go on, 2 says stop. A count of exactly 3 also shows
  // that the transfer does not ask again after being told to stop.
  const auto check = [&] { return asked.fetch_add(1) >= 2; };
  auto start = Clock::now();
  auto held = open("/hold", check);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(asked.load(), 3);
  EXPECT_LT(Clock::now() - start, 10s);  // the head limit is 30 s on a clock that does not move

  auto s = open("/stream");
  ASSERT_TRUE(s) << s.error().text;
  // The same check is used again. Opening the stream passed no stop check, so the new count comes
  // from the read alone.
  asked.store(0);
  start = Clock::now();
  auto r = s->read(check);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(asked.load(), 3);
  EXPECT_LT(Clock::now() - start, 10s);
}

// Each refusal comes back from open_stream itself, with its own kind, so a caller can tell a
// forbidden address, a malformed request and an unreachable server apart.
TEST_F(Stream, RefusalsBeforeAnyAnswer) {
  // The address rule applies to streams too.
  auto refused = client(mirl::http::AddressRule::PublicOnly).open_stream(get(url("/stream")), {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::AddressRefused);

  auto bad_header = get(url("/stream"));
  // A line break inside a header value would begin a new header line, so the request is turned
  // down as invalid.
  bad_header.headers = {{"Authorization", "Bearer a\nb"}};
  auto invalid = client().open_stream(bad_header, {}, {});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ErrorKind::InvalidRequest);

  auto unparsed = client().open_stream(get("not a url/stream"), {}, {});
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().kind, ErrorKind::InvalidRequest);

  std::string closed_url;
  {
    // Started just to obtain a port number; once the scope ends nothing listens there and the
    // connection is refused.
    LoopbackServer gone([](httplib::Server&) {});
    closed_url = "http://127.0.0.1:" + std::to_string(gone.port()) + "/stream";
  }
  auto closed = client().open_stream(get(closed_url), {}, {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ErrorKind::Connect);
}

}  // namespace
}  // namespace http_stream_itest
