// Activation and token refresh against a fake sign-in server on loopback,
// which checks every refresh signature against the key sent at activation.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/activation.hpp"
#include "auth/device_key.hpp"
#include "auth/key_store.hpp"
#include "auth/refresh.hpp"
#include "auth/state.hpp"
#include "commands/desktop_handle.hpp"
#include "http/test_hooks.hpp"
#include "mirl/json.hpp"
#include "json/record_read.hpp"
#include "support/dispatch_runner.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/signature_check.hpp"

namespace authserver_itest {

namespace fs = std::filesystem;
using namespace mirl::desktop::auth;
using mirl::desktop::commands::DesktopHandle;
using mirl::desktop::commands::EventQueue;
using mirl::desktop::commands::StateKind;
using mirl::desktop::commands::StateRegistry;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::signature_verifies;

struct Answer {
  int status = 200;
  std::string body;
  std::string type = "application/json";
};

struct Received {
  std::string path, body, content_type;
  // Stays false for an activation and for a refresh that lacks one of the signed fields.
  bool signature_ok = false;
};

// The sign-in server: answers as told, remembers the key of the last
// activation and checks each refresh's signature with it.
class FakeSignInServer {
 public:
  FakeSignInServer()
      : server_([this](httplib::Server& s) {
          s.Post("/v1/activate", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
          s.Post("/v1/refresh", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        }) {}
  // A handler still held in serve is woken here; otherwise it could wait out its 30 seconds while
  // the server is being torn down.
  ~FakeSignInServer() { release(); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  void set_public_key(std::string k) {
    std::lock_guard lock(mutex_);
    public_key_ = std::move(k);
  }
  // Holds every answer until released.
  void stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      stalled_ = false;
    }
    wake_.notify_all();
  }
  // Runs on the server's thread before the answer goes out.
  void before_answer(std::function<void()> f) {
    // The function stays set and runs for later requests too, until it is replaced.
    std::lock_guard lock(mutex_);
    before_ = std::move(f);
  }
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Handles both paths: takes the key from an activation or checks a refresh's signature, records
  // the request, waits while stalled, then replies. A refresh can only verify once an activation
  // or set_public_key has supplied the key.
  void serve(const httplib::Request& req, httplib::Response& res) {
    Received r{req.path, req.body, req.get_header_value("Content-Type")};
    std::function<void()> before;
    Answer a;
    {
      std::unique_lock lock(mutex_);
      auto doc = mirl::json::parse(req.body);
      if (req.path == "/v1/activate" && doc && doc->find("publicKey") && doc->find("publicKey")->is_string())
        public_key_ = doc->find("publicKey")->as_string();
      if (req.path == "/v1/refresh" && doc && doc->is_object()) {
        const auto* sub = doc->find("sub");
        const auto* ts = doc->find("timestamp");
        const auto* nonce = doc->find("nonce");
        const auto* sig = doc->find("signature");
        if (sub && sub->is_string() && ts && ts->get_u64() && nonce && nonce->is_string() && sig && sig->is_string()) {
          // The signed text is the account, the method, the path, the timestamp and the nonce
          // joined by line breaks, for example u1, POST, /v1/refresh, 1800000000 and a nonce, with
          // no break at the end.
          const std::string message = sub->as_string() + "\nPOST\n/v1/refresh\n" + std::to_string(*ts->get_u64()) +
                                      "\n" + nonce->as_string();
          r.signature_ok = signature_verifies(public_key_, message, sig->as_string());
        }
      }
      // Recorded before the wait, so a stalled request already counts as received.
      received_.push_back(r);
      // Waiting gives up the mutex, so release and answer can get in meanwhile. The 30 seconds
      // bound the wait if nobody releases.
      wake_.wait_for(lock, std::chrono::seconds(30), [&] { return !stalled_; });
      // Copied after the wait, so an answer set during a stall is the one sent.
      before = before_;
      a = answer_;
    }
    // Called with the mutex free: the function may call back into this server, and one thread
    // can't lock a std::mutex twice.
    if (before) before();
    res.status = a.status;
    if (!a.body.empty()) res.set_content(a.body, a.type);
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Answer answer_;
  std::string public_key_;
  bool stalled_ = false;
  std::function<void()> before_;
  std::vector<Received> received_;
  // Declared last, so the members its handlers touch are built before the server and destroyed
  // after it.
  mirl::testing::LoopbackServer server_;
};

class AuthServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An optional keeps an unset HOSTNAME apart from an empty one. The fixed name makes the device
    // name Linux · testpc in the tests below.
    if (const char* h = std::getenv("HOSTNAME")) saved_host_ = h;
    ::setenv("HOSTNAME", "testpc", 1);
    state_ = load_auth_state(dir_ / "auth", secrets_, "https://img.example/img?url=");
    // The port is known only once the server exists, so the address is put into the state at run
    // time.
    state_->auth_base = server_.base();
    registry_->manage(StateKind::Auth, state_);
  }
  void TearDown() override {
    // A time limit is set through a free function, not on the fixture, so without this reset it
    // could outlast the test that set it.
    mirl::http::test_hooks::reset();
    if (saved_host_) {
      ::setenv("HOSTNAME", saved_host_->c_str(), 1);
    } else {
      ::unsetenv("HOSTNAME");
    }
  }

  // Every "auth://changed" raised so far, drained.
  std::vector<std::string> changes() {
    // Draining means that each call reports just the events raised since the call before.
    std::vector<std::string> out;
    while (auto e = events_->try_pop()) {
      EXPECT_EQ(e->name, "auth://changed");
      out.push_back(e->payload_json);
    }
    return out;
  }
  std::string public_key() { return ensure_device_key(*state_).value(); }
  void sign_in_as(const std::string& sub) {
    // Saves an account but no token, so the expiry stays 0. No activation has told the server the
    // key, so it is handed over below. A failed ASSERT leaves only this helper, not the calling
    // test.
    ASSERT_TRUE(save_account(*state_, Account{sub, public_key(), "Linux · testpc"}).has_value());
    server_.set_public_key(public_key());
  }
  SignInFields fields() { return *lock_auth(*state_); }

  ScratchDir dir_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<AuthState> state_;
  std::shared_ptr<StateRegistry> registry_ = std::make_shared<StateRegistry>();
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  DesktopHandle handle_{registry_, events_};
  FakeSignInServer server_;
  std::optional<std::string> saved_host_;
};

// The parser's own message for empty input, so the expected text follows its wording.
std::string empty_input_text() { return mirl::json::located_message(mirl::json::parse("").error()); }

// ---- activation

TEST_F(AuthServerTest, ActivationAnswers) {
  // Rows with an error code show the message if there is one, except not_signed_in, which has its
  // own text; without a string code the status decides, even if a message is present. In the two
  // cap rows the JSON around the padding is 44 bytes, so 1,048,532 letters make exactly 1,048,576
  // bytes, and one letter more goes over.
  struct Case {
    const char* what;
    Answer answer;
    std::string error;  // "" for success; ending in "：" for a prefix
    std::string want_sub = {};
    std::string want_name = {};
    std::int64_t want_expiry = 0;
  } cases[] = {
      {"full", {200, R"({"token":"T","expiresAt":1900000000,"device":{"deviceName":"N","sub":"u1","x":1},"y":[null]})"},
       "", "u1", "N", 1900000000},
      {"device with only sub", {200, R"({"token":"T","device":{"sub":"u1"}})"}, "", "u1", "Linux · testpc"},
      {"empty device name", {200, R"({"token":"T","device":{"deviceName":"","sub":"u1"}})"}, "", "u1", "Linux · testpc"},
      {"no device", {200, R"({"token":"T"})"}, "激活响应缺少账号标识"},
      {"device null", {200, R"({"token":"T","device":null})"}, "激活响应缺少账号标识"},
      {"empty sub", {200, R"({"token":"T","device":{"sub":""}})"}, "激活响应缺少账号标识"},
      {"empty token", {200, R"({"token":"","device":{"sub":"u1"}})"}, "激活响应缺少令牌"},
      {"token null", {200, R"({"token":null,"device":{"sub":"u1"}})"}, "激活响应无法解析："},
      {"fraction", {200, R"({"token":"T","expiresAt":1.5,"device":{"sub":"u1"}})"}, "激活响应无法解析："},
      {"token twice", {200, R"({"token":"T","token":"U","device":{"sub":"u1"}})"}, "激活响应无法解析："},
      {"sub twice", {200, R"({"token":"T","device":{"sub":"u1","sub":"u2"}})"}, "激活响应无法解析："},
      {"trailing text", {200, R"({"token":"T","device":{"sub":"u1"}} x)"}, "激活响应无法解析："},
      {"empty body", {200, ""}, "激活响应无法解析：" + empty_input_text()},
      {"201", {201, R"({"token":"T","device":{"sub":"u1"}})"}, "授权服务返回 HTTP 201"},
      {"503 html", {503, "<html>down</html>", "text/html"}, "授权服务暂时不可用（HTTP 503）"},
      {"404 empty", {404, ""}, "授权服务返回 HTTP 404"},
      {"not signed in", {400, R"({"error":"not_signed_in","message":"M"})"}, "登录状态已失效，请重新登录。"},
      {"code and message", {400, R"({"error":"x","message":"M"})"}, "M"},
      {"code only", {400, R"({"error":"x"})"}, "授权失败（x）"},
      {"message only", {400, R"({"message":"M"})"}, "授权服务返回 HTTP 400"},
      {"code not a string", {500, R"({"error":1,"message":"M"})"}, "授权服务暂时不可用（HTTP 500）"},
      // A good answer, but padded one byte past the 1 MiB every sign-in answer must fit in; exactly 1 MiB is read.
      {"past the cap",
       {200, R"({"token":"T","device":{"sub":"u1"},"pad":")" + std::string((1u << 20) - 43, 'A') + "\"}"},
       "授权服务的回答过大（超过 1 MiB），已停止读取"},
      {"just within the cap",
       {200, R"({"token":"T","device":{"sub":"u1"},"pad":")" + std::string((1u << 20) - 44, 'A') + "\"}"},
       "", "u1", "Linux · testpc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for each row, so the later check shows that both success and failure end the pending
    // sign-in. The lock is gone at the end of the statement, before activate_device needs the
    // state.
    lock_auth(*state_)->pending = true;
    server_.answer(c.answer);
    activate_device(handle_, "ticket-1");
    const auto events = changes();
    ASSERT_EQ(events.size(), 1U);
    const auto f = fields();
    EXPECT_FALSE(f.pending);
    const auto status = auth_status_snapshot(*state_);
    // The event carries the final state, so it was built after the fields were updated.
    EXPECT_EQ(serialize_auth_status(status).value(), events[0]);
    if (c.error.empty()) {
      ASSERT_TRUE(f.account.has_value());
      EXPECT_EQ(f.account->sub, c.want_sub);
      EXPECT_EQ(f.account->device_name, c.want_name);
      EXPECT_EQ(f.account->public_key, public_key());
      EXPECT_EQ(f.token, "T");
      EXPECT_EQ(f.token_expires_at, c.want_expiry);
      EXPECT_EQ(f.error, std::nullopt);
      EXPECT_TRUE(status.signed_in);
      // A second state loaded from the same folder shows that the account reached the disk, not
      // just memory.
      EXPECT_EQ(load_auth_state(dir_ / "auth", secrets_)->sign_in_fields().account, f.account);
    } else {
      ASSERT_TRUE(f.error.has_value());
      if (c.error.ends_with("：")) {
        EXPECT_TRUE(f.error->starts_with(c.error)) << *f.error;
        EXPECT_GT(f.error->size(), c.error.size()) << *f.error;
      } else {
        EXPECT_EQ(*f.error, c.error);
      }
    }
    // Signed out again for the next case.
    fs::remove(dir_ / "auth" / "auth.json");
    auto held = lock_auth(*state_);
    held->account.reset();
    held->token.reset();
    held->token_expires_at = 0;
    held->error.reset();
  }
}

TEST_F(AuthServerTest, ActivationRequestIsByteExact) {
  server_.answer({200, R"({"token":"T","device":{"sub":"u1"}})"});
  activate_device(handle_, "t\"1");
  const auto seen = server_.received();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].path, "/v1/activate");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // Keys come in alphabetical order without spaces, and the quote in the ticket is escaped.
  EXPECT_EQ(seen[0].body, "{\"deviceName\":\"Linux · testpc\",\"publicKey\":\"" + public_key() + "\",\"ticket\":\"t\\\"1\"}");
}

TEST_F(AuthServerTest, ActivationWithoutAnAnswerInTimeFails) {
  mirl::http::test_hooks::set_time_limit(std::chrono::milliseconds(400));
  server_.stall();
  lock_auth(*state_)->pending = true;
  const auto start = std::chrono::steady_clock::now();
  activate_device(handle_, "ticket-1");
  const auto took = std::chrono::steady_clock::now() - start;
  // Released before the checks, so the held handler can finish however they turn out.
  server_.release();
  // The limit is 400 ms; 350 leaves some slack for timing. The upper bound lies below the server's
  // 30-second wait, so it was the client that gave up.
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(changes().size(), 1U);
  const auto f = fields();
  EXPECT_FALSE(f.pending);
  EXPECT_EQ(f.error, "连接授权服务失败：error sending request for url (" + server_.base() + "/v1/activate)");
}

TEST_F(AuthServerTest, FailedSaveKeepsTheNewTokenAndTheOldRecord) {
  sign_in_as("u0");
  const auto before = fields().account;
  fs::remove(dir_ / "auth" / "auth.json");
  // A directory under the file's name makes the save fail whatever rights the test runs with; a
  // read-only file wouldn't stop root.
  fs::create_directory(dir_ / "auth" / "auth.json");
  lock_auth(*state_)->pending = true;
  server_.answer({200, R"({"token":"T2","expiresAt":77,"device":{"sub":"u1"}})"});
  activate_device(handle_, "ticket-1");
  EXPECT_EQ(changes().size(), 1U);
  const auto f = fields();
  ASSERT_TRUE(f.error.has_value());
  EXPECT_TRUE(f.error->starts_with("保存账号信息失败：")) << *f.error;
  EXPECT_FALSE(f.pending);
  EXPECT_EQ(f.account, before);
  EXPECT_EQ(f.token, "T2");
  EXPECT_EQ(f.token_expires_at, 77);
}

// ---- refresh

TEST_F(AuthServerTest, RefreshSignedOutAsksNothing) {
  auto r = refresh_token(handle_);
  EXPECT_EQ(r.error(), "尚未登录");
  const auto events = changes();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_NE(events[0].find(R"("pending":false,"proxy_base":"https://img.example/img?url=","error":"尚未登录")"),
            std::string::npos)
      << events[0];
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(AuthServerTest, RefreshStoresTheTokenAndSendsASignedBody) {
  sign_in_as("u1");
  EXPECT_EQ(auth_status_snapshot(*state_).token_expires_at, 0);
  // Planted so that the check for no error further down shows that a successful refresh clears it.
  set_login_error(*state_, "old");
  server_.answer({200, R"({"extra":{"a":[1,2]},"token":"N","expiresAt":1900000000,"z":null})"});
  auto r = refresh_token(handle_);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->token_expires_at, 1900000000);
  EXPECT_EQ(r->error, std::nullopt);
  EXPECT_EQ(fields().token, "N");
  const auto events = changes();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0], serialize_auth_status(*r).value());

  const auto seen = server_.received();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].path, "/v1/refresh");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_TRUE(seen[0].signature_ok);
  // regex_match takes the whole body, so an extra key or another order fails. The groups catch the
  // public key and the timestamp.
  const std::regex shape(
      R"re(\{"nonce":"[A-Za-z0-9_-]{24}","publicKey":"([^"]+)","signature":"[A-Za-z0-9+/=]{1,96}","sub":"u1","timestamp":([0-9]+)\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(seen[0].body, m, shape)) << seen[0].body;
  EXPECT_EQ(m[1].str(), public_key());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // now is read after the request, so the timestamp shouldn't be ahead of it; up to 60 seconds of
  // delay are allowed.
  EXPECT_LE(std::stoll(m[2].str()), now.count());
  EXPECT_GE(std::stoll(m[2].str()) + 60, now.count());
}

TEST_F(AuthServerTest, RefreshAnswers) {
  sign_in_as("u1");
  // A 201 is refused even with a good token. At 500 the text speaks of a temporary outage, while
  // 499 gives the plain status. expiresAt must be a bare integer, so 1e3 fails although its value
  // is whole, and an expiry in the past, 5, is stored as it comes.
  struct Case {
    const char* what;
    Answer answer;
    std::string error;  // "" for success; ending in "：" for a prefix
    std::int64_t want_expiry = 0;
  } cases[] = {
      {"no expiresAt", {200, R"({"token":"N"})"}, "", 0},
      {"past expiry", {200, R"({"token":"N","expiresAt":5})"}, "", 5},
      {"no token", {200, R"({"expiresAt":5})"}, "刷新响应缺少令牌"},
      {"empty token", {200, R"({"token":""})"}, "刷新响应缺少令牌"},
      {"fraction", {200, R"({"token":"N","expiresAt":1.5})"}, "刷新响应无法解析："},
      {"exponent", {200, R"({"token":"N","expiresAt":1e3})"}, "刷新响应无法解析："},
      {"token null", {200, R"({"token":null})"}, "刷新响应无法解析："},
      {"token twice", {200, R"({"token":"N","token":"M"})"}, "刷新响应无法解析："},
      {"trailing text", {200, R"({"token":"N"} x)"}, "刷新响应无法解析："},
      {"empty body", {200, ""}, "刷新响应无法解析：" + empty_input_text()},
      {"201", {201, R"({"token":"N"})"}, "授权服务返回 HTTP 201"},
      {"201 empty", {201, ""}, "授权服务返回 HTTP 201"},
      {"499", {499, ""}, "授权服务返回 HTTP 499"},
      {"500", {500, ""}, "授权服务暂时不可用（HTTP 500）"},
      {"503 html", {503, "<html>x</html>", "text/html"}, "授权服务暂时不可用（HTTP 503）"},
      {"not signed in", {401, R"({"error":"not_signed_in","message":"m"})"}, "登录状态已失效，请重新登录。"},
      {"code and message", {401, R"({"error":"x","message":"m"})"}, "m"},
      {"code only", {401, R"({"error":"x"})"}, "授权失败（x）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The old token lets a failed row prove that nothing was overwritten. The block ends the
      // lock before refresh_token, which needs the same state.
      auto held = lock_auth(*state_);
      held->token = "OLD";
      held->token_expires_at = 111;
      held->pending = true;
    }
    server_.answer(c.answer);
    auto r = refresh_token(handle_);
    EXPECT_EQ(changes().size(), 1U);
    const auto f = fields();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(f.token, "N");
      EXPECT_EQ(f.token_expires_at, c.want_expiry);
      EXPECT_TRUE(f.pending);  // a refresh leaves a pending sign-in alone
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(f.error, r.error());
      if (c.error.ends_with("：")) {
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_GT(r.error().size(), c.error.size());
      } else {
        EXPECT_EQ(r.error(), c.error);
      }
      EXPECT_EQ(f.token, "OLD");
      EXPECT_EQ(f.token_expires_at, 111);
      // Unlike a success, a failed refresh ends the pending sign-in as well as setting the error.
      EXPECT_FALSE(f.pending);
    }
  }
  for (const auto& seen : server_.received()) EXPECT_TRUE(seen.signature_ok);
}

TEST_F(AuthServerTest, RefreshRefusalsBeforeAnyRequest) {
  sign_in_as("u1");
  state_->auth_base.clear();
  EXPECT_EQ(refresh_token(handle_).error(), "未配置登录服务地址");
  EXPECT_EQ(changes().size(), 1U);

  state_->auth_base = server_.base();
  // The same folder supplies the account u1, but the fresh secret store holds no key, so the
  // account is there without its private key.
  auto other = load_auth_state(dir_ / "auth", std::make_shared<MemorySecretStore>(), "");
  other->auth_base = server_.base();
  auto registry = std::make_shared<StateRegistry>();
  registry->manage(StateKind::Auth, other);
  EXPECT_EQ(refresh_token(DesktopHandle(registry, events_)).error(), "这台电脑上没有设备私钥，请重新登录");
  EXPECT_EQ(changes().size(), 1U);
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(AuthServerTest, AnAnswerForAnAccountReplacedMeanwhileIsNotStored) {
  sign_in_as("u1");
  server_.answer({200, R"({"token":"N","expiresAt":1900000000})"});
  // Swaps the account while the refresh waits for its answer. The state's lock is taken on the
  // server's thread, so refresh_token must not hold it during the request, or the two would block
  // each other.
  server_.before_answer([this] {
    auto held = lock_auth(*state_);
    held->account = Account{"u2", "K2", "Linux · testpc"};
    held->token = "T2";
    held->token_expires_at = 42;
  });
  // The call still succeeds; only the token meant for the old account is dropped.
  ASSERT_TRUE(refresh_token(handle_).has_value());
  const auto f = fields();
  EXPECT_EQ(f.token, "T2");
  EXPECT_EQ(f.token_expires_at, 42);
}

// ---- the loop

struct LoopEnd {};

TEST_F(AuthServerTest, LoopChecksAtOnceThenEvery600Seconds) {
  sign_in_as("u1");
  std::int64_t now = 1'800'000'000;
  std::vector<std::chrono::seconds> slept;
  std::vector<std::size_t> requests_at_sleep;
  const std::size_t checks = 3;
  // The clock is faked: sleeping moves now forward at once, and the third sleep throws to get out
  // of the loop.
  RefreshClock clock{[&] { return now; },
                     [&](std::chrono::seconds s) {
                       slept.push_back(s);
                       requests_at_sleep.push_back(server_.received().size());
                       if (slept.size() == checks) throw LoopEnd{};
                       now += s.count();
                     }};
  // The new token is valid until 1,000 s after the start.
  server_.answer({200, R"({"token":"N","expiresAt":1800001000})"});
  EXPECT_THROW(refresh_token_loop(handle_, clock), LoopEnd);
  EXPECT_EQ(slept, std::vector<std::chrono::seconds>(checks, std::chrono::seconds(600)));
  // No token at the start: renewed at once. At +600 it is 400 s away: kept.
  // At +1200 it is past: renewed.
  EXPECT_EQ(requests_at_sleep, (std::vector<std::size_t>{1, 1, 2}));
  EXPECT_EQ(changes().size(), 2U);
}

TEST_F(AuthServerTest, LoopRenewsAtTheMarginOnly) {
  sign_in_as("u1");
  server_.answer({200, R"({"token":"N","expiresAt":1900000000})"});
  const std::int64_t now = 1'800'000'000;
  // A token with 300 seconds left is renewed and one with 301 is kept, so the margin includes 300.
  for (std::int64_t offset : {300, 301}) {
    SCOPED_TRACE(offset);
    {
      auto held = lock_auth(*state_);
      held->token = "OLD";
      held->token_expires_at = now + offset;
    }
    const auto before = server_.received().size();
    // Throwing at the first sleep limits the loop to one check.
    RefreshClock clock{[&] { return now; }, [](std::chrono::seconds) { throw LoopEnd{}; }};
    EXPECT_THROW(refresh_token_loop(handle_, clock), LoopEnd);
    // The server's list keeps growing over both passes, so the difference counts this pass alone.
    EXPECT_EQ(server_.received().size() - before, offset == 300 ? 1U : 0U);
    EXPECT_EQ(changes().size(), offset == 300 ? 1U : 0U);
  }
}

TEST_F(AuthServerTest, LoopSignedOutNeverAsksNorTells) {
  int sleeps = 0;
  std::int64_t now = 1'800'000'000;
  RefreshClock clock{[&] { return now; },
                     [&](std::chrono::seconds s) {
                       now += s.count();
                       // Five sleeps go by without an event, whereas a direct refresh_token call
                       // while signed out raises one.
                       if (++sleeps == 5) throw LoopEnd{};
                     }};
  EXPECT_THROW(refresh_token_loop(handle_, clock), LoopEnd);
  EXPECT_TRUE(server_.received().empty());
  EXPECT_TRUE(changes().empty());
}

// ---- the headless runner: the start-up check and the command

std::size_t count_auth_events(const std::string& out, const std::string& payload_part) {
  // Scans the output event by event, so a payload part counts only within its own event's line.
  std::size_t n = 0;
  std::size_t at = 0;
  while ((at = out.find("{\"event\":\"auth://changed\"", at)) != std::string::npos) {
    const auto eol = out.find('\n', at);
    if (out.substr(at, eol - at).find(payload_part) != std::string::npos) ++n;
    // On a last line without a line break eol is npos: substr then takes the rest, and the next
    // find starts at npos and ends the loop.
    at = eol;
  }
  return n;
}

TEST(AuthDispatch, StartUpRefreshAndTheCommand) {
  FakeSignInServer server;
  server.answer({200, R"({"token":"N","expiresAt":1900000000})"});
  mirl::desktop::testing::DispatchSandbox box;
  std::array<unsigned char, 32> d{};
  d[31] = 7;
  const DeviceKey key = key_of_scalar(d).value();
  const std::string public_key = encode_public_key(key).value();
  // No activation happens here, so the server has to be told the key.
  server.set_public_key(public_key);
  const fs::path folder = box.home() / ".mirl";
  fs::create_directories(folder);
  // No credential store in the sandbox: the key file is read instead.
  const auto doc = encode_private_document(key);
  std::ofstream(folder / "device.key", std::ios::binary)
      .write(reinterpret_cast<const char*>(doc.bytes().data()), static_cast<std::streamsize>(doc.size()));
  fs::permissions(folder / "device.key", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(folder / "auth.json", std::ios::binary)
      << account_json(Account{"u1", public_key, "Linux · h"});
  const std::vector<std::string> env = {"MIRL_AUTH_BASE=" + server.base()};

  // Nothing asked: the thread's first check alone, at start-up.
  auto r = box.run("", {"--linger-ms", "5000"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_auth_events(r.out, ""), 1U) << r.out;
  EXPECT_EQ(count_auth_events(r.out, R"("sub":"u1","device_name":"Linux · h","token_expires_at":1900000000,"pending":false,"proxy_base":"","error":null)"), 1U)
      << r.out;
  auto seen = server.received();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].path, "/v1/refresh");
  EXPECT_TRUE(seen[0].signature_ok);

  // The command answers the status; a refused refresh answers its text.
  r = box.run("{\"cmd\":\"auth_refresh\"}\n", {}, env);
  // Events and answers share the output, and answer_lines picks out the answers. Requests aren't
  // counted from here on, since a run may add its own start-up check.
  auto answers = mirl::desktop::testing::answer_lines(r.out);
  ASSERT_EQ(answers.size(), 1U) << r.out;
  EXPECT_EQ(answers[0],
            R"({"ok":{"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":1900000000,"pending":false,"proxy_base":"","error":null}})");
  server.answer({401, R"({"error":"not_signed_in"})"});
  r = box.run("{\"cmd\":\"auth_refresh\"}\n", {}, env);
  answers = mirl::desktop::testing::answer_lines(r.out);
  ASSERT_EQ(answers.size(), 1U) << r.out;
  EXPECT_EQ(answers[0], R"({"err":"登录状态已失效，请重新登录。"})");
  for (const auto& s : server.received()) EXPECT_TRUE(s.signature_ok);
}

TEST(AuthDispatch, SignedOutTheCommandRefusesAndTheThreadIsSilent) {
  mirl::desktop::testing::DispatchSandbox box;
  auto r = box.run("{\"cmd\":\"auth_refresh\"}\n");
  const auto answers = mirl::desktop::testing::answer_lines(r.out);
  ASSERT_EQ(answers.size(), 1U) << r.out;
  EXPECT_EQ(answers[0], R"({"err":"尚未登录"})");
  // One event with this error and one event in total: the command raised it, and the start-up
  // thread added none.
  EXPECT_EQ(count_auth_events(r.out, R"("error":"尚未登录")"), 1U) << r.out;
  EXPECT_EQ(count_auth_events(r.out, ""), 1U) << r.out;
}

}  // namespace authserver_itest
