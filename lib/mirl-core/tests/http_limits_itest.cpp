// The client's separate limits for the response head and the body, and which
// side of the head a failure fell on, against a loopback server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "mirl/http.hpp"
#include "support/loopback_server.hpp"

namespace http_limits_itest {
namespace {

using namespace std::chrono_literals;
using mirl::testing::LoopbackServer;
using Clock = std::chrono::steady_clock;

// Waits `pause` (or until the test lets go) and then writes `text`, or gives
// up without writing when `text` is empty.
bool slow_part(std::chrono::milliseconds pause, const std::atomic<bool>& release) {
  // Nothing is written here; the callers do that. The flag is polled every 5 ms, and the result is
  // true when the whole pause ran and false once the flag was set.
  const auto until = Clock::now() + pause;
  while (!release.load() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  return !release.load();
}

class Limits : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so a handler still inside a 20 s pause gives up within
  // one poll instead of holding up the server's shutdown.
  ~Limits() override { release_.store(true); }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }
  // `head` goes to the general timeout and `body` to the separate body limit. The created client
  // is dereferenced unchecked, as these options are expected to be valid.
  static mirl::http::Client client(std::chrono::milliseconds head, std::chrono::milliseconds body) {
    mirl::http::ClientOptions o;
    o.timeout = head;
    o.body_timeout = body;
    o.address_rule = mirl::http::AddressRule::Any;
    return *mirl::http::Client::create(o);
  }
  static mirl::http::Request get(std::string u) {
    mirl::http::Request r;
    r.url = std::move(u);
    return r;
  }

  std::atomic<bool> release_{false};
  // Declared after release_, which its handlers read: members are destroyed in reverse, so the
  // flag outlives the server.
  LoopbackServer server_{[this](httplib::Server& s) {
    // Head after 1.8 s, body 1.8 s later: each wait within 3 s, both together not.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      slow_part(1800ms, release_);
      res.set_content_provider(2, "text/plain", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // The provider is asked again until the declared 2 bytes are sent; an offset other than 0
        // is not expected and aborts the answer.
        if (offset != 0) return false;
        slow_part(1800ms, release_);
        sink.write("ok", 2);
        return true;
      });
    });
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      // Ten bytes are declared and two sent, so the client has the head and part of the body when
      // the silence starts.
      res.set_content_provider(10, "text/plain", [this](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("ab", 2);
        slow_part(20s, release_);
        return false;
      });
    });
    s.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      slow_part(20s, release_);
      res.set_content("late", "text/plain");
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // The first call sends 4 of the 100 declared bytes; the second, at offset 4, returns false
      // and the connection ends early.
      res.set_content_provider(100, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write("half", 4);
        return offset == 0;
      });
    });
  }};
};

// Were the head's wait charged to the body, only 3 - 1.8 = 1.2 s would remain for a body that
// takes 1.8 s.
TEST_F(Limits, HeadAndBodyEachHaveTheirOwnLimit) {
  const auto r = client(3s, 3s).send(get(url("/slow")));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "ok");
}

TEST_F(Limits, AStalledBodyTimesOutAfterTheHead) {
  const auto start = Clock::now();
  const auto r = client(10s, 1s).send(get(url("/stall-body")));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, mirl::http::ErrorKind::Timeout);
  EXPECT_TRUE(r.error().after_head);
  EXPECT_GE(took, 1s);
  // Under the 10 s given for the head, so it was the 1 s body limit that fired.
  EXPECT_LT(took, 9s);
}

// The limits are swapped against the test above: now the short one belongs to the head, and the
// error must say that no head had come.
TEST_F(Limits, AStalledHeadTimesOutBeforeIt) {
  const auto start = Clock::now();
  const auto r = client(1s, 10s).send(get(url("/stall-head")));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, mirl::http::ErrorKind::Timeout);
  EXPECT_FALSE(r.error().after_head);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 9s);
}

TEST_F(Limits, ACutBodyFailsAfterTheHead) {
  // The cut has to be placed after the head with a zero body limit as well as with an ordinary
  // one.
  for (auto body_limit : {0ms, 5000ms}) {
    const auto r = client(5s, body_limit).send(get(url("/cut")));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().after_head) << r.error().text;
  }
}

}  // namespace
}  // namespace http_limits_itest
