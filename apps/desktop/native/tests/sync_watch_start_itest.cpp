// reading_sync_watch_start with real threads, against a loopback server that
// keeps every stream request waiting: the connecting status, the token
// sent, one live thread after a second start, and stop ending it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "support/command_call.hpp"
#include "support/dispatch_runner.hpp"
#include "support/loopback_server.hpp"
#include "support/sync_watch_dispatch.hpp"
#include "sync/token_source.hpp"
#include "sync_watch/stream_watch.hpp"

namespace syncwatch_start_itest {
namespace {

using namespace std::chrono_literals;
using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::call_command;
using Clock = std::chrono::steady_clock;

// Runs the start command against HeldServer, which records each request's Authorization header and
// then holds the request open, so a watch stays in the connecting state for as long as a test
// needs. StartDispatch adds helpers to read link events and the status, and stops the watch when
// it is destroyed. Watch threads work on their own time, so their effects are awaited with
// eventually(), while what the command itself does is checked at once. The last test repeats the
// sequence through the runner and compares its whole output.
constexpr auto kPatience = 20s;
const std::string kConnecting = R"({"state":"connecting","retry_in":0,"error":null})";
const std::string kIdle = R"({"state":"idle","retry_in":0,"error":null})";

// Polls every 5 ms and gives up after kPatience. The condition is tested before the deadline, so
// one that already holds returns without sleeping, and the 20 s are spent only when a test is
// about to fail.
bool eventually(const std::function<bool()>& done) {
  const auto until = Clock::now() + kPatience;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Answers no stream request until it goes away.
class HeldServer {
 public:
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Returns a copy made under the lock, because handler threads may add to the list at any moment.
  std::vector<std::string> auth() {
    std::lock_guard lock(mutex_);
    return auth_;
  }
  // Held handlers are released before the server is stopped, since one still waiting on changed_
  // would never return. notify_all is needed because a replaced watch and its successor can both
  // have a request held.
  ~HeldServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }
    server_.stop();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> auth_;
  bool released_ = false;
  // Declared last so that the mutex, the condition and the list exist before a handler can use
  // them, and are destroyed after the server.
  mirl::testing::LoopbackServer server_{[this](httplib::Server& s) {
    s.Get("/stream", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // The header is recorded before the wait, so a test can see it while the request is still
      // held. The wait gives up the mutex, which lets auth() and further requests in.
      auth_.push_back(req.get_header_value("Authorization"));
      changed_.wait(lock, [&] { return released_; });
      res.status = 503;
    });
  }};
};

struct StartDispatch : mirl::desktop::testing::SyncWatchDispatch {
  using SyncWatchDispatch::SyncWatchDispatch;
  // Runs before the base class is torn down, so the dispatcher still works here.
  // live_watch_threads() takes no fixture, so a thread left over from one test would be counted in
  // the next. The tests declare the server first, so this runs while it still holds its requests,
  // and the watch has to end without getting a reply.
  ~StartDispatch() {
    // No thread outlives its test.
    call_command(*dispatcher, "reading_sync_watch_stop", "{}");
    EXPECT_TRUE(eventually([] { return sync_watch::live_watch_threads() == 0; }));
  }
  std::vector<std::string> links() {
    std::vector<std::string> out;
    // Takes everything off the queue and drops events with other names, so each call reports just
    // the link events since the previous one.
    while (auto e = events->try_pop()) {
      if (e->name == "reading://link") out.push_back(e->payload_json);
    }
    return out;
  }
  std::string status() { return call_command(*dispatcher, "reading_sync_watch_status", "{}").value; }
};

TEST(SyncWatchStart, AStartConnectsASecondReplacesItAndStopEndsIt) {
  HeldServer server;
  StartDispatch f;
  ASSERT_EQ(sync_watch::live_watch_threads(), 0);
  // Blanks around the address and the token, and the slashes at the end, must be removed: the
  // request still reaches /stream, and the header reads "Bearer tok".
  const std::string args = R"({"base":" )" + server.base() + R"(// ","token":" tok "})";
  auto answer = call_command(*f.dispatcher, "reading_sync_watch_start", args);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "null");
  // Not awaited: the connecting event and status must be in place by the time the start has
  // answered, before the thread gets anywhere.
  EXPECT_EQ(f.links(), std::vector<std::string>{kConnecting});
  EXPECT_EQ(f.status(), kConnecting);
  // The request comes from the watch thread, so it may arrive after the answer. Waiting for one
  // entry also makes the index on the next line valid.
  ASSERT_TRUE(eventually([&] { return server.auth().size() == 1; }));
  EXPECT_EQ(server.auth()[0], "Bearer tok");

  answer = call_command(*f.dispatcher, "reading_sync_watch_start", args);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(f.watch->generation.load(), 2u);
  EXPECT_EQ(f.links(), std::vector<std::string>{kConnecting});
  // The first sees the new generation at its next check and ends.
  EXPECT_TRUE(eventually([] { return sync_watch::live_watch_threads() == 1; }));

  answer = call_command(*f.dispatcher, "reading_sync_watch_stop", "{}");
  EXPECT_EQ(answer.value, "null");
  EXPECT_TRUE(eventually([] { return sync_watch::live_watch_threads() == 0; }));
  EXPECT_EQ(f.status(), kIdle);
  // A stop sends no event. With both threads gone by now, this also shows that neither of them
  // published anything while ending.
  EXPECT_TRUE(f.links().empty());
}

TEST(SyncWatchStart, AKeptTokenServesACallWithoutOne) {
  HeldServer server;
  StartDispatch f(std::make_shared<sync::MemorySyncTokenSource>(std::string("kept")));
  // A missing token and a null token must both fall back to the kept one.
  const std::string calls[] = {R"({"base":")" + server.base() + R"("})",
                               R"({"base":")" + server.base() + R"(","token":null})"};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto answer = call_command(*f.dispatcher, "reading_sync_watch_start", calls[i]);
    ASSERT_TRUE(answer.ok) << answer.value;
    // Each request has to arrive before the next start. Otherwise the replaced watch could end
    // before sending its own, and the count would never reach 2.
    ASSERT_TRUE(eventually([&] { return server.auth().size() == i + 1; }));
  }
  EXPECT_EQ(server.auth(), (std::vector<std::string>{"Bearer kept", "Bearer kept"}));
}

// Puts args in as raw JSON, so the caller must pass a complete object; the closing brace added
// here belongs to the command around it.
std::string start_line(const std::string& args) { return R"({"cmd":"reading_sync_watch_start","args":)" + args + "}\n"; }

TEST(SyncWatchStart, ThroughTheRunnerAsTheProgramRoutesIt) {
  HeldServer server;
  const std::string status = "{\"cmd\":\"reading_sync_watch_status\"}\n";
  const std::string stop = "{\"cmd\":\"reading_sync_watch_stop\"}\n";
  // Fifteen commands, answered in the same order below. Six starts are refused before the second
  // status, which must therefore still be idle.
  const std::string input = status + start_line(R"({"base":"  ","token":"t"})") +
                            start_line(R"({"base":"///","token":"t"})") + start_line(R"({"base":" / ","token":"t"})") +
                            start_line(R"({"base":"https://a.test","token":"  "})") +
                            start_line(R"({"base":"http://example.test","token":"t"})") +
                            start_line(R"({"base":"https://a.test"})") + status +
                            start_line(R"({"base":")" + server.base() + R"(","token":"t"})") + status + stop + status +
                            stop + start_line(R"({"base":"/ /","token":"t"})") + stop;
  mirl::desktop::testing::DispatchSandbox box;
  const auto r = box.run(input, {"--linger-ms", "1000"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string needs = R"({"err":"需要服务器地址和 token"})";
  const std::string idle = R"({"ok":)" + kIdle + "}";
  const std::string ok = R"({"ok":null})";
  // The starts answered ok are the ninth command, with the loopback address, and the fourteenth,
  // with "/ /". The list holds answers only, so events are counted separately in the raw output.
  EXPECT_EQ(mirl::desktop::testing::answer_lines(r.out),
            (std::vector<std::string>{idle, needs, needs, needs, needs,
                                      R"({"err":"同步服务器必须使用 https 地址（http 仅限本机地址）"})", needs, idle, ok,
                                      R"({"ok":)" + kConnecting + "}", ok, idle, ok, ok, ok}));
  // Two starts went through, each with one connecting event; no link came up.
  const std::string connecting = R"({"event":"reading://link","payload":)" + kConnecting + "}";
  std::size_t n = 0;
  for (std::size_t at = r.out.find(connecting); at != std::string::npos; at = r.out.find(connecting, at + 1)) ++n;
  EXPECT_EQ(n, 2u) << r.out;
  EXPECT_EQ(r.out.find("online"), std::string::npos) << r.out;
  // The stop may come before the thread's request does.
  const auto auth = server.auth();
  // Only one of the two accepted starts names this server, so there is at most one request. If the
  // stop came first the list is empty, and all_of is then true as well.
  EXPECT_LE(auth.size(), 1u);
  EXPECT_TRUE(std::all_of(auth.begin(), auth.end(), [](const std::string& a) { return a == "Bearer t"; }));
}

}  // namespace
}  // namespace syncwatch_start_itest
