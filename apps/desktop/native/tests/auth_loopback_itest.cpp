// Browser sign-in end to end in the process: a fake browser takes the URL
// and sends raw requests to the loopback listener; a fake sign-in server
// answers the activation.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/key_store.hpp"
#include "auth/loopback.hpp"
#include "auth/state.hpp"
#include "commands/auth_commands.hpp"
#include "commands/desktop_handle.hpp"
#include "commands/dispatcher.hpp"
#include "mirl/json.hpp"
#include "support/command_call.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_dir.hpp"

namespace authloop_itest {

using namespace std::chrono_literals;
using namespace mirl::desktop::auth;
using mirl::desktop::commands::DesktopHandle;
using mirl::desktop::commands::EventQueue;
using mirl::desktop::commands::StateKind;
using mirl::desktop::commands::StateRegistry;
using mirl::desktop::testing::ScratchDir;
using Clock = std::chrono::steady_clock;

// Activation answers as a signed-in account; each ticket is remembered with
// whether the browser had its whole reply (and the end of it) by then.
class ActivationServer {
 public:
  // The handler holds back its answer until the test reports that the browser's reply has ended,
  // which makes the order of reply and activation visible.
  ActivationServer()
      : server_([this](httplib::Server& s) {
          s.Post("/v1/activate", [this](const httplib::Request& req, httplib::Response& res) {
            auto doc = mirl::json::parse(req.body);
            // An unreadable body or a missing ticket is kept as an empty string, so the request
            // still counts in the list.
            std::string ticket = doc && doc->find("ticket") ? doc->find("ticket")->as_string() : "";
            std::unique_lock lock(mutex_);
            // Waits for the browser to have read the reply to its end.
            const bool closed_before = wake_.wait_for(lock, 10s, [&] { return reply_ended_; });
            tickets_.emplace_back(std::move(ticket), closed_before);
            res.set_content(R"({"token":"TK","expiresAt":1900000000,"device":{"deviceName":"N","sub":"u1"}})",
                            "application/json");
          });
        }) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  void reply_ended() {
    {
      // The lock ends before the notify, so the woken handler can take the mutex at once.
      std::lock_guard lock(mutex_);
      reply_ended_ = true;
    }
    wake_.notify_all();
  }
  std::vector<std::pair<std::string, bool>> tickets() {
    // The caller gets a copy, which stays valid while handlers add more tickets.
    std::lock_guard lock(mutex_);
    return tickets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool reply_ended_ = false;
  std::vector<std::pair<std::string, bool>> tickets_;
  // Declared last, so it is destroyed first, while the mutex, flag and list that its handler uses
  // still exist.
  mirl::testing::LoopbackServer server_;
};

// Returns a descriptor that the caller must close, or -1 when nothing accepts on the port. Tests
// use the -1 as the sign that a listener is gone.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A server that neither answers nor closes makes recv fail after 20 s, so a test cannot hang
  // here.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Returns void because ASSERT_GT needs that; a failed send ends this helper but not the calling
// test.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, so the loop drops what was taken and goes on.
    // MSG_NOSIGNAL turns a closed connection into an error return where SIGPIPE would kill the
    // test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything up to the server's close; none when it did not close in time.
std::optional<std::string> read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the orderly close. An empty string is therefore a real result: the server closed
    // without sending anything.
    if (n == 0) return out;
    // A reset and the 20 s limit both end here, and what was read so far is dropped.
    if (n < 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string reply_of(std::string_view status, std::string_view colour, std::string_view title,
                     std::string_view message) {
  // Tests compare whole replies, so a change to the listener's page or headers, down to one byte,
  // has to be made here too.
  const std::string page =
      std::string("<!doctype html><html lang=\"zh\"><meta charset=\"utf-8\"><title>") + std::string(title) +
      " · Bresk</title><body style=\"margin:0;display:grid;place-items:center;height:100vh;font:16px/1.5 "
      "-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;background:#faf9f6;color:#1c1b19\"><main "
      "style=\"text-align:center;padding:32px\"><div style=\"font-size:40px;color:" +
      std::string(colour) + "\">●</div><h1 style=\"font-size:20px;margin:12px 0\">" + std::string(title) +
      "</h1><p style=\"color:#6b6a66;max-width:28em\">" + std::string(message) + "</p></main></body></html>";
  // Content-Length counts bytes, not characters: the title 登录成功 is four characters but adds 12
  // bytes in UTF-8 each time it appears.
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page;
}

const std::string kSuccessReply = reply_of("200 OK", "#b8860b", "登录成功", "可以关闭这个页面，回到 Bresk 继续。");
std::string invalid_reply(std::string_view message) {
  return reply_of("400 Bad Request", "#b3261e", "登录回跳无效", message);
}
const std::string kMismatchReply = reply_of("400 Bad Request", "#b3261e", "登录状态不匹配", "请回到应用重新发起登录。");
const std::string kNotFoundReply = reply_of("404 Not Found", "#b3261e", "登录回跳无效", "回跳路径不对");

// The fake browser: keeps each URL it is asked to open.
struct BrowserCalls {
  std::mutex mutex;
  std::vector<std::string> urls;
  // When set, opening fails with this text, although the URL is still kept.
  std::optional<std::string> failure;
};

// The members are public so that the case tables' lambdas, which get the fixture as a parameter,
// can change its options and stores.
class LoopbackLoginTest : public ::testing::Test {
 public:
  void SetUp() override {
    state_ = load_auth_state(dir_.path() / "auth", secrets_);
    // Points sign-in at the fake server, whose port is known only once it runs.
    state_->auth_base = server_.base();
    registry_->manage(StateKind::Auth, state_);
    // Long enough that a test which does not shorten it will not run into the deadline by
    // accident.
    options_.wait = 30s;
    // Joinable threads, so no attempt outlives the test.
    options_.start_thread = [this](std::function<void()> body) -> std::expected<void, std::string> {
      std::lock_guard lock(threads_mutex_);
      threads_.emplace_back(std::move(body));
      return {};
    };
  }
  void TearDown() override {
    // This must come before the joins, or a pending attempt would keep its thread, and so the
    // test, waiting for up to its full 30 s. The state lock lasts for this statement only, so the
    // threads can take it while they are being joined.
    lock_auth(*state_)->attempt = 0;  // any listener left stops at its next poll
    std::lock_guard lock(threads_mutex_);
    for (auto& t : threads_) t.join();
  }

  OpenBrowser browser() {
    // Captures the shared pointer, not the fixture, so a copy of the callback keeps the record
    // alive by itself.
    return [calls = calls_](const std::string& url) -> std::expected<void, std::string> {
      std::lock_guard lock(calls->mutex);
      calls->urls.push_back(url);
      if (calls->failure) return std::unexpected(*calls->failure);
      return {};
    };
  }
  std::size_t browser_calls() {
    std::lock_guard lock(calls_->mutex);
    return calls_->urls.size();
  }

  struct Started {
    // Port 0 and an empty state mean that no usable URL was seen.
    int port = 0;
    std::string state;
  };
  // Starts an attempt; the port and state come from the URL the browser got.
  Started start() {
    auto status = begin_loopback_login(handle_, browser(), options_);
    EXPECT_TRUE(status.has_value()) << status.error();
    if (status) {
      EXPECT_TRUE(status->pending);
      EXPECT_FALSE(status->error.has_value());
    }
    std::string url;
    {
      std::lock_guard lock(calls_->mutex);
      // The last URL is taken because some tests start several attempts on one fixture.
      if (!calls_->urls.empty()) url = calls_->urls.back();
    }
    // The sign-in server's own port is matched but not captured; the groups are the listener's
    // port and the state, which must be exactly 32 URL-friendly characters.
    static const std::regex shape(R"(^http://127\.0\.0\.1:\d+/auth/login\?client=loopback&port=(\d+)&state=([A-Za-z0-9_-]{32})$)");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(url, m, shape)) << url;
    // A failed match leaves m empty, and reading its groups as a number would throw.
    if (m.empty()) return {};
    return {std::stoi(m[1].str()), m[2].str()};
  }

  // Sends the bytes and reads the answer to the server's close.
  std::optional<std::string> exchange(int port, std::string_view request) {
    const int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return std::nullopt;
    send_all(fd, request);
    auto reply = read_to_end(fd);
    ::close(fd);
    // Reported only after the server's close was read. This is what releases the activation
    // handler, so a listener that activated before finishing its reply would be held up and its
    // ticket recorded with false.
    if (reply) server_.reply_ended();
    return reply;
  }

  // Returns as soon as n events are there, or fewer when time runs out, so callers check the size
  // before they index.
  std::vector<std::string> wait_events(std::size_t n, std::chrono::milliseconds within = 20s) {
    std::vector<std::string> out;
    const auto until = Clock::now() + within;
    while (out.size() < n && Clock::now() < until) {
      // Short waits of 100 ms let the loop look at the deadline between events.
      if (auto e = events_->wait_pop(100ms)) {
        EXPECT_EQ(e->name, "auth://changed");
        out.push_back(e->payload_json);
      }
    }
    return out;
  }
  // Waits the whole time when nothing comes; an event that does come is taken off the queue.
  bool no_more_events(std::chrono::milliseconds during = 300ms) { return !events_->wait_pop(during).has_value(); }

  // Copies the fields under the state lock and lets go of it, so each call is a fresh snapshot.
  SignInFields fields() { return *lock_auth(*state_); }

  ScratchDir dir_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<AuthState> state_;
  std::shared_ptr<StateRegistry> registry_ = std::make_shared<StateRegistry>();
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  // Built from the two members above, so it must stay declared after them.
  DesktopHandle handle_{registry_, events_};
  ActivationServer server_;
  std::shared_ptr<BrowserCalls> calls_ = std::make_shared<BrowserCalls>();
  LoopbackOptions options_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

TEST_F(LoopbackLoginTest, GoodCallbackSignsInAfterTheReply) {
  const auto s = start();
  EXPECT_EQ(exchange(s.port, "GET /auth?ticket=T1&state=" + s.state + " HTTP/1.1\r\nHost: x\r\n\r\n"), kSuccessReply);
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"signed_in\":true"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("\"pending\":false"), std::string::npos) << events[0];
  // A sign-in sends one event in all; a second one for the same attempt would show up here.
  EXPECT_TRUE(no_more_events());
  ASSERT_EQ(server_.tickets().size(), 1u);
  EXPECT_EQ(server_.tickets()[0].first, "T1");
  // True only if the reply had been read to its end before the handler's 10 s wait was over.
  EXPECT_TRUE(server_.tickets()[0].second) << "activation began before the browser had the reply";
  EXPECT_EQ(fields().account->sub, "u1");
  EXPECT_EQ(fields().token, "TK");
}

TEST_F(LoopbackLoginTest, FailedCallbacksAnswerAndRecord) {
  struct Case {
    std::string query_or_line;  // the request line, with {S} for the state
    std::string reply;
    std::string error;
  } cases[] = {
      {"POST /auth?ticket=T1&state={S} HTTP/1.1", invalid_reply("回跳请求方法不对"), "回跳请求方法不对"},
      {"GET /auth HTTP/1.1", invalid_reply("回跳地址缺少票据"), "回跳地址缺少票据"},
      {"GET /auth?state={S} HTTP/1.1", invalid_reply("回跳缺少票据"), "回跳缺少票据"},
      {"GET /auth?ticket=&state={S} HTTP/1.1", invalid_reply("回跳票据为空"), "回跳票据为空"},
      {"GET /auth?ticket=T1 HTTP/1.1", kMismatchReply, std::string(kStateMismatch)},
      {"GET /auth?ticket=T1&state=other HTTP/1.1", kMismatchReply, std::string(kStateMismatch)},
  };
  // The cases share one fixture, so each start also shows that the attempt before it ended and
  // that its error was cleared: start() expects a pending status without an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query_or_line);
    const auto s = start();
    std::string line = c.query_or_line;
    // Replaces the three characters {S} by this attempt's state; cases without them are sent as
    // they stand.
    if (auto at = line.find("{S}"); at != std::string::npos) line.replace(at, 3, s.state);
    EXPECT_EQ(exchange(s.port, line + "\r\n\r\n"), c.reply);
    const auto events = wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"pending\":false"), std::string::npos) << events[0];
    EXPECT_EQ(fields().error, c.error);
    EXPECT_FALSE(fields().pending);
    // The attempt is over: its port no longer answers.
    const auto until = Clock::now() + 10s;
    int fd = -1;
    // The listener closes shortly after the event, not necessarily before it, so the test keeps
    // trying until a connection is refused or 10 s have passed.
    while ((fd = connect_to(s.port)) >= 0 && Clock::now() < until) {
      ::close(fd);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(fd, 0);
  }
  EXPECT_TRUE(no_more_events());
  // None of the refused callbacks may have led to an activation request.
  EXPECT_TRUE(server_.tickets().empty());
}

TEST_F(LoopbackLoginTest, StrayRequestsLeaveTheWaitRunning) {
  // Shortens the time a silent connection is given, and must be set before start(), which hands
  // the options over.
  options_.receive = 300ms;
  const auto s = start();
  EXPECT_EQ(exchange(s.port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), kNotFoundReply);
  // The ticket and state are right but the path has an extra slash, so this must not count as the
  // callback.
  EXPECT_EQ(exchange(s.port, "GET /auth/?ticket=T1&state=" + s.state + " HTTP/1.1\r\n\r\n"), kNotFoundReply);
  {
    // A pre-connection that never sends.
    const int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  {
    // One that stays silent is closed once its time is up.
    const int fd = connect_to(s.port);
    ASSERT_GE(fd, 0);
    const auto began = Clock::now();
    // Empty means closed without a reply; if the server had left the connection open, the 20 s
    // limit would give no value at all.
    EXPECT_EQ(read_to_end(fd), "");
    // The clock here starts after the connect, possibly later than the listener's own 300 ms, so
    // 50 ms of slack are allowed.
    EXPECT_GE(Clock::now() - began, 250ms);
    ::close(fd);
  }
  EXPECT_TRUE(no_more_events());
  EXPECT_TRUE(fields().pending);
  EXPECT_FALSE(fields().error.has_value());

  // The same listener must still take the real callback. The stray replies above have already set
  // the server's flag, so this test says nothing about the order of reply and activation.
  EXPECT_EQ(exchange(s.port, "GET /auth?ticket=T1&state=" + s.state + " HTTP/1.1\r\n\r\n"), kSuccessReply);
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"signed_in\":true"), std::string::npos) << events[0];
}

TEST_F(LoopbackLoginTest, RequestLineInPiecesIsReadWhole) {
  const auto s = start();
  const int fd = connect_to(s.port);
  ASSERT_GE(fd, 0);
  const std::string line = "GET /auth?ticket=T1&state=" + s.state + " HTTP/1.1\r\n\r\n";
  // The cuts fall inside the path and inside the state: first "GET /au" (7 bytes), then 20 bytes
  // up to the first character of the state, then the rest. A listener that judged a single read
  // would see a wrong path.
  send_all(fd, line.substr(0, 7));
  // The pause lets the listener read this piece before the next one is sent.
  std::this_thread::sleep_for(50ms);
  send_all(fd, line.substr(7, 20));
  std::this_thread::sleep_for(50ms);
  send_all(fd, line.substr(27));
  EXPECT_EQ(read_to_end(fd), kSuccessReply);
  ::close(fd);
  // Needed by hand because this test does not go through exchange(); without it the activation
  // would be held for 10 s.
  server_.reply_ended();
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("\"signed_in\":true"), std::string::npos) << events[0];
}

TEST_F(LoopbackLoginTest, SecondStartWhilePendingIsRefused) {
  start();
  auto again = begin_loopback_login(handle_, browser(), options_);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), kLoginPending);
  // The refusal must come before the browser is opened and, as checked below, before a second
  // thread is started.
  EXPECT_EQ(browser_calls(), 1u);
  EXPECT_TRUE(fields().pending);
  std::lock_guard lock(threads_mutex_);
  EXPECT_EQ(threads_.size(), 1u);
  EXPECT_TRUE(no_more_events());
}

TEST_F(LoopbackLoginTest, NoSignInBaseChangesNothing) {
  state_->auth_base.clear();
  // An error left from before shows whether the refused start touches the state: a start that got
  // further would have cleared it.
  set_login_error(*state_, "earlier");
  auto r = begin_loopback_login(handle_, browser(), options_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "未配置登录服务地址");
  EXPECT_EQ(fields().error, "earlier");
  EXPECT_FALSE(fields().pending);
  EXPECT_EQ(browser_calls(), 0u);
  EXPECT_EQ(secrets_->stores(), 0u) << "no device key is made";
}

TEST_F(LoopbackLoginTest, StartFailuresEndThePending) {
  struct Case {
    const char* what;
    // Breaks one step of the start by changing the fixture's options or its secret store.
    std::function<void(LoopbackLoginTest&)> arrange;
    std::string error;
  } cases[] = {
      // First, while no key is loaded yet.
      {"key", [](LoopbackLoginTest& t) { t.secrets_->fail_stores("系统钥匙库不可用：locked"); },
       "写入设备私钥失败：系统钥匙库不可用：locked"},
      {"bind",
       [](LoopbackLoginTest& t) {
         t.options_.bind_listener = []() -> std::expected<int, std::string> {
           return std::unexpected(std::string("无法监听本机回跳端口：Address already in use"));
         };
       },
       "无法监听本机回跳端口：Address already in use"},
      {"thread",
       [](LoopbackLoginTest& t) {
         t.options_.start_thread = [](std::function<void()>) -> std::expected<void, std::string> {
           return std::unexpected(std::string("Resource temporarily unavailable"));
         };
       },
       "无法启动登录回跳线程：Resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces one option, and the copy undoes that; otherwise the failing bind would
    // also decide the next case.
    const auto saved = options_;
    c.arrange(*this);
    auto r = begin_loopback_login(handle_, browser(), options_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fields().pending);
    // The error goes to the caller and also into the state, where a later status can show it.
    EXPECT_EQ(fields().error, c.error);
    // Opening the browser comes after all three of these steps, so no URL may have been handed
    // out.
    EXPECT_EQ(browser_calls(), 0u);
    options_ = saved;
    secrets_->fail_stores(std::nullopt);
  }
  // The caller already has the error as the return value, so no event is sent for it.
  EXPECT_TRUE(no_more_events());
}

TEST_F(LoopbackLoginTest, FailedBrowserEndsItsAttempt) {
  // Attempt A: the browser cannot be opened.
  options_.wait = 600ms;
  // The stub keeps the URL before it fails, which is how the port of the failed attempt can be
  // read below.
  calls_->failure = "无法打开浏览器：no handler";
  auto a = begin_loopback_login(handle_, browser(), options_);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "无法打开浏览器：no handler");
  EXPECT_FALSE(fields().pending);
  EXPECT_EQ(fields().error, "无法打开浏览器：no handler");
  std::smatch m;
  const std::string url_a = calls_->urls.at(0);
  ASSERT_TRUE(std::regex_search(url_a, m, std::regex("port=(\\d+)")));
  const int port_a = std::stoi(m[1].str());

  // A's listener goes at its next poll.
  const auto until = Clock::now() + 10s;
  // The listener was already running when the browser failed, so its end has to be waited for.
  int fd = -1;
  while ((fd = connect_to(port_a)) >= 0 && Clock::now() < until) {
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(fd, 0);

  // Attempt B outlives A's deadline untouched.
  calls_->failure.reset();
  options_.wait = 30s;
  start();
  // A had 600 ms. If its listener were still counting, its deadline would fall within this sleep
  // and put a timeout error on B.
  std::this_thread::sleep_for(900ms);
  EXPECT_TRUE(fields().pending);
  EXPECT_FALSE(fields().error.has_value());
  EXPECT_TRUE(no_more_events());
}

TEST_F(LoopbackLoginTest, DeadlineEndsTheWait) {
  options_.wait = 500ms;
  // Taken before the start, so the measured time covers the whole wait and cannot come out below
  // 500 ms.
  const auto began = Clock::now();
  start();
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(Clock::now() - began, 500ms);
  EXPECT_NE(events[0].find("\"pending\":false"), std::string::npos) << events[0];
  EXPECT_EQ(fields().error, kLoginTimedOut);
  EXPECT_TRUE(no_more_events());
}

TEST_F(LoopbackLoginTest, DeadlineRunsOnTheGivenClock) {
  // A clock that jumps past the wait after a few readings.
  auto readings = std::make_shared<std::atomic<int>>(0);
  // The first three readings (counter 0, 1, 2) give minute 0 and the fourth gives minute 10, far
  // past the 30 s wait. The counter is atomic and shared because the listener's thread reads the
  // clock through its own copy of the options.
  options_.now = [readings] { return Clock::time_point{} + std::chrono::minutes(readings->fetch_add(1) >= 3 ? 10 : 0); };
  const auto began = Clock::now();
  start();
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  // The real clock would need the full 30 s, so ending within 20 s proves that the given clock
  // decided.
  EXPECT_LT(Clock::now() - began, 20s);
  EXPECT_EQ(fields().error, kLoginTimedOut);
}

TEST_F(LoopbackLoginTest, BrowserGoneBeforeTheReplyIsLogged) {
  const auto s = start();
  ::testing::internal::CaptureStderr();
  // Connects only after the capture has begun, so the listener's message cannot be missed.
  const int fd = connect_to(s.port);
  ASSERT_GE(fd, 0);
  send_all(fd, "GET /auth?ticket=T1&state=" + s.state + " HTTP/1.1\r\n\r\n");
  // Gone at once, with a reset rather than an orderly end.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
  // No reply is read here, so the activation handler must be released by hand.
  server_.reply_ended();
  const auto events = wait_events(1);
  // The capture ends after the event, which comes later than the attempt to reply, and before the
  // first ASSERT, so a failing test does not leave stderr captured.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(events.size(), 1u);
  // A lost page does not undo the sign-in: the ticket had arrived and is still activated.
  EXPECT_NE(events[0].find("\"signed_in\":true"), std::string::npos) << events[0];
  EXPECT_TRUE(err.starts_with("loopback reply failed: ")) << err;
  // One newline in all: a single message for the failed reply and nothing else.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(LoopbackLoginTest, CommandAnswersWithTheStatus) {
  mirl::desktop::commands::Dispatcher d(handle_);
  // The command gets the same fake browser and options as the direct calls, so TearDown can end
  // and join its attempt as well.
  mirl::desktop::commands::route_login_command(d, browser(), options_);
  const auto r = mirl::desktop::testing::call_command(d, "auth_start_login", "{}");
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_NE(r.value.find("\"pending\":true"), std::string::npos) << r.value;
  EXPECT_NE(r.value.find("\"error\":null"), std::string::npos) << r.value;
  EXPECT_EQ(browser_calls(), 1u);
  const auto again = mirl::desktop::testing::call_command(d, "auth_start_login", "{}");
  EXPECT_FALSE(again.ok);
  // For a failed command the value holds the error text, here the same one that a direct second
  // start returns.
  EXPECT_EQ(again.value, kLoginPending);
}

}  // namespace authloop_itest
