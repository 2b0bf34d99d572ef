// The parse queue's commands and the background reading commands, in process
// through the dispatcher against a loopback site reached under a public name
// through the resolve seam (its pages can be held at a gate), and through
// the headless runner for the store's own texts.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "auth/device_key.hpp"
#include "auth/helpers.hpp"
#include "auth/key_store.hpp"
#include "auth/secret_store.hpp"
#include "auth/state.hpp"
#include "commands/dispatcher.hpp"
#include "http/test_hooks.hpp"
#include "lib/startup.hpp"
#include "lib/states.hpp"
#include "mirl/desktop.hpp"
#include "mirl/json.hpp"
#include "mirl/reading/parse_queue.hpp"
#include "mirl/reading/records.hpp"
#include "reading/async_commands.hpp"
#include "reading/parse_executor.hpp"
#include "reading/queue_commands.hpp"
#include "reading/records_json.hpp"
#include "support/command_call.hpp"
#include "support/dispatch_runner.hpp"
#include "support/loopback_server.hpp"
#include "support/reading_scratch.hpp"
#include "support/scratch_tree.hpp"

namespace reading_jobs_itest {
namespace {

namespace fs = std::filesystem;
namespace hooks = mirl::http::test_hooks;
namespace rd = mirl::reading;
namespace jobs = mirl::desktop::reading_jobs;
using mirl::desktop::AuthState;
using mirl::desktop::ReadingState;
using mirl::desktop::commands::Dispatcher;
using mirl::desktop::commands::DesktopHandle;
using mirl::desktop::commands::EventQueue;
using mirl::desktop::commands::StateKind;
using mirl::desktop::commands::StateRegistry;
using mirl::desktop::testing::Answer;
using mirl::desktop::testing::call_command;
using mirl::testing::LoopbackServer;
using mirl::testing::ReadingScratch;
using namespace std::chrono_literals;

// Upper bound for the waits in these tests: the gate, the arrival check, the answers to come and
// the executor's idle wait. A lost event then ends as a failed check after a minute instead of a
// hung run.
constexpr auto kDeadline = 60s;
// Compared with the whole error text of eight commands, so the wording here and the wording the
// commands answer have to change together.
const std::string kUnavailable = "阅读库不可用：无法确定用户主目录";

// Builds a page with the title in both the title element and the h1, and the same paragraph five
// times over three blocks, so there is a body of text to extract. The title goes in unescaped:
// callers pass plain words, since a "<" would alter the markup.
std::string article_page(const std::string& title) {
  const std::string para =
      "The lighthouse keeper walked the long stair twice each night, checking the lamp and the log, and in "
      "the mornings wrote down the ships that had passed and the weather that had come with them. ";
  return "<!doctype html><html><head><title>" + title + "</title></head><body><article><h1>" + title +
         "</h1><p>" + para + para + "</p><p>" + para + para + "</p><p>" + para + "</p></article></body></html>";
}

// Pages under /p/ wait at the gate until it opens; /free/ pages answer at
// once; everything else is a 404. Counts what is asked and what is held.
class Site {
 public:
  Site()
      : server_([this](httplib::Server& s) {
          // One catch-all route, so that paths which end as a 404 also pass through answer() and
          // are counted; count("/free/f2") == 0 then really means nobody asked.
          s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        }) {}

  int port() const { return server_.port(); }

  // The gate opens once and stays open: gated requests that come later pass straight through.
  // TearDown calls this again, which changes nothing.
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `n` gated requests have arrived in all.
  bool wait_arrived(int n) {
    std::unique_lock lock(mutex_);
    // False means the deadline passed first. The total never goes down, so this stays true after
    // the held requests have been let go.
    return cv_.wait_for(lock, kDeadline, [&] { return arrived_ >= n; });
  }
  int arrived() const {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  // The largest number of gated requests held at one moment. /free/ pages are left out, so an add
  // that runs beside the parses does not raise it.
  int peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  // Hands back a copy made under the lock, because server threads may still be adding to the list
  // while a test reads it.
  std::vector<std::string> arrivals() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  int count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Looks up without inserting, which a const method needs; a path nobody asked for counts as 0.
    const auto it = seen_.find(path);
    return it == seen_.end() ? 0 : it->second;
  }

 private:
  // Runs on the server's threads, several at a time. Counting and waiting happen under the lock;
  // the page is built after the inner block has released it.
  void answer(const httplib::Request& req, httplib::Response& res) {
    {
      std::unique_lock lock(mutex_);
      ++seen_[req.path];
      if (req.path.starts_with("/p/")) {
        ++arrived_;
        ++in_flight_;
        // Taken before the wait, so overlapping requests show: three held together step in_flight_
        // through 1, 2, 3 and leave the peak at 3 even after they have gone.
        peak_ = std::max(peak_, in_flight_);
        order_.push_back(req.path);
        // The same condition variable wakes held handlers and a test inside wait_arrived(). Waking
        // just one could pick a handler, which would go back to sleep and leave the test waiting.
        cv_.notify_all();
        // The wait gives up the mutex, which is what lets further requests come in and be counted
        // while this one is held. After the deadline the page is answered even if the gate is
        // still shut.
        cv_.wait_for(lock, kDeadline, [this] { return open_; });
        --in_flight_;
      }
    }
    if (req.path.starts_with("/p/") || req.path.starts_with("/free/")) {
      // The last path segment becomes the title, so "/free/a" is answered with "Page a", which the
      // stored title is checked against.
      return res.set_content(article_page("Page " + req.path.substr(req.path.rfind('/') + 1)), "text/html");
    }
    res.status = 404;
    res.set_content("<html><body>not here</body></html>", "text/html");
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, int> seen_;
  // Gated paths in order of arrival, repeats included; /free/ and unknown paths appear only in
  // seen_.
  std::vector<std::string> order_;
  int arrived_ = 0;
  int in_flight_ = 0;
  int peak_ = 0;
  bool open_ = false;
  // Declared last, so it is built after the mutex and the counters its handlers use, and destroyed
  // before them.
  LoopbackServer server_;
};

// A proxy set on the machine could carry requests for the made-up host past the resolve override.
// SetUp saves and clears these names, and TearDown puts back the ones that had a value.
constexpr const char* kProxyVars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Gives the account all that the image proxy test expects to see handed on: a base address, a
// device key and a token that has not run out. The key store is built over an in-memory secret
// store.
void sign_in(AuthState& auth) {
  namespace auth_ns = mirl::desktop::auth;
  auth.proxy_base = "https://acct.example/p";
  auth.set_key_store(auth_ns::device_key_store(std::nullopt, std::make_shared<auth_ns::MemorySecretStore>()));
  ASSERT_TRUE(auth_ns::ensure_device_key(auth).has_value());
  auto held = auth_ns::lock_auth(auth);
  held->token = "acct-token";
  // In seconds, one hour ahead, so the token stays current for the whole test.
  held->token_expires_at = auth_ns::now_unix_seconds() + 3600;
}

// A copy of the image proxy settings a job was handed, kept after the job has ended. The signer is
// reduced to whether one is set, which leaves plain values to compare and print.
struct Seen {
  std::string job;
  std::string base;
  std::string token;
  bool signer = false;
  bool token_header = false;
  // Defaulted, so a field added later takes part in the comparison without a change here; the
  // printer below has to be extended by hand.
  bool operator==(const Seen&) const = default;
};

// GoogleTest uses this to show both sides of a failed comparison in readable form; the two flags
// print as 0 or 1.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.job << ", '" << s.base << "', '" << s.token << "', " << s.signer << ", " << s.token_header
            << "}";
}

// Each test gets its own store, site, registry and dispatcher. The executor, the HTTP hooks, the
// job probe and the environment are shared by the whole process, so TearDown has to leave them
// idle or reset for the next test.
class ReadingJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVars) {
      if (const char* old = std::getenv(v)) saved_env_[v] = old;
      ::unsetenv(v);
    }
    // The entry reads host:port:address, so it covers light.test on this site's port only; the
    // port is picked at run time and has to be put in here.
    hooks::set_resolve_overrides({"light.test:" + std::to_string(site_.port()) + ":127.0.0.1"});
    hooks::allow_loopback_port(static_cast<std::uint16_t>(site_.port()));
    origin_ = "http://light.test:" + std::to_string(site_.port());
    // The commands find the library through the registry, while the tests read and change the same
    // library directly through s_.
    registry_->manage(StateKind::Reading, std::make_shared<ReadingState>(ReadingState{s_.store()}));
    registry_->manage(StateKind::Auth, auth_);
    jobs::route_reading_job_commands(*dispatcher_);
  }
  void TearDown() override {
    // Opened first: a parse still held at the gate would keep the executor busy, and the wait on
    // the next line would run towards its deadline.
    site_.open_gate();
    EXPECT_TRUE(jobs::ParseExecutor::shared().wait_idle(kDeadline));
    dispatcher_.reset();
    // Cleared once the executor is idle, because the probe captures the fixture and must not be
    // called after it is gone.
    jobs::set_job_probe(nullptr);
    hooks::reset();
    // Only names that had a value were saved; the others stay unset, as they were before the test.
    for (const auto& [k, v] : saved_env_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  Answer call(const std::string& name, const std::string& args) { return call_command(*dispatcher_, name, args); }

  // Starts a call and hands back its answer to come.
  std::future<Answer> start(const std::string& name, const std::string& args) {
    // A std::promise cannot be copied. Sharing it keeps the lambda copyable and keeps the promise
    // alive after start() has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto parsed = mirl::json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    using namespace mirl::desktop::commands;
    dispatcher_->invoke(Invocation{name, Payload::json(parsed ? *parsed : mirl::json::Value::object()),
                                   Responder(name, [promise](bool ok, std::string v) {
                                     // A promise takes one value only: a command that answered
                                     // twice would throw here.
                                     promise->set_value(Answer{ok, std::move(v)});
                                   })});
    return future;
  }

  // Quotes the full address as a JSON string, so "/free/a" becomes an object with the single key
  // "url" and the site's origin in front of the path.
  std::string url_arg(const std::string& path) const { return R"({"url":)" + mirl::json::quoted(origin_ + path) + "}"; }

  // The answer's JSON object, or an empty object after a failed check.
  static mirl::json::Value object(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.value;
    auto v = mirl::json::parse(a.value);
    EXPECT_TRUE(v.has_value()) << a.value;
    return v ? *v : mirl::json::Value::object();
  }
  // An absent key and a value that is not a string both give "(missing)", which none of the
  // expected texts equal, so the comparison fails and shows why.
  static std::string text(const mirl::json::Value& v, std::string_view key) {
    const std::string* s = mirl::json::string_at(v.find(key));
    return s ? *s : std::string("(missing)");
  }

  // Every "reading://parsed" payload raised so far, once the executor is idle.
  std::vector<std::string> drain_events() {
    // Waiting first makes the result complete: parses queued or running at the time of the call
    // have raised their events before the queue is read.
    EXPECT_TRUE(jobs::ParseExecutor::shared().wait_idle(kDeadline));
    std::vector<std::string> out;
    // Empties the queue, so a later call returns only what was raised in between. Tests rely on
    // this to show that a step started nothing.
    while (auto e = events_->try_pop()) {
      EXPECT_EQ(e->name, "reading://parsed");
      out.push_back(e->payload_json);
    }
    return out;
  }

  // Spells out the exact payload text, key order included. For "f4" with status "ok" and no error
  // it gives {"id":"f4","status":"ok","error":null}; an error is written as a quoted string.
  static std::string outcome(const std::string& id, const std::string& status, const std::optional<std::string>& error) {
    std::string out = R"({"id":)" + mirl::json::quoted(id) + R"(,"status":)" + mirl::json::quoted(status) +
                      R"(,"error":)";
    return out + (error ? mirl::json::quoted(*error) : std::string("null")) + "}";
  }

  rd::ReadingArticle article(const std::string& id) const {
    auto a = rd::get_article(s_.store(), id);
    EXPECT_TRUE(a.has_value()) << id;
    // A missing row has already failed the check above; the blank record lets the test go on
    // without reading an empty result.
    return a ? *a : rd::ReadingArticle{};
  }
  // Reads the column straight from the database. A failed statement, a missing row or an
  // unreadable value gives -1, which no expected count equals.
  std::int64_t attempts(const std::string& id) const {
    mirl::sqlite::Database db = s_.db();
    auto q = db.prepare("SELECT parse_attempts FROM articles WHERE id = ?1");
    if (!q || !q->bind_text(1, id) || !q->step().value_or(false)) return -1;
    return q->column_int64(0).value_or(-1);
  }

  // Records what each job was handed; throws `what` when given.
  void probe(std::optional<std::string> what = std::nullopt) {
    // The text is captured by value because the probe outlives this call. It is called from the
    // jobs' own threads, hence the lock around seen_.
    jobs::set_job_probe([this, what](std::string_view job, const rd::ReadingStore& store) {
      {
        std::lock_guard lock(seen_mutex_);
        seen_.push_back(Seen{std::string(job), store.image_proxy.base, store.image_proxy.token,
                             static_cast<bool>(store.image_proxy.signer), store.image_proxy.token_header});
      }
      // Thrown after the record is made and the lock released, so a job that is stopped here has
      // still been noted.
      if (what) throw std::runtime_error(*what);
    });
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(seen_mutex_);
    // Takes the records and leaves the list empty, so each call reports only the jobs since the
    // one before.
    return std::exchange(seen_, {});
  }

  ReadingScratch s_;
  Site site_;
  std::string origin_;
  std::map<std::string, std::string> saved_env_;
  std::shared_ptr<StateRegistry> registry_ = std::make_shared<StateRegistry>();
  std::shared_ptr<AuthState> auth_ = std::make_shared<AuthState>();
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  // Has to stay below registry_ and events_: members are initialised in the order of declaration,
  // and this one uses both.
  std::unique_ptr<Dispatcher> dispatcher_ = std::make_unique<Dispatcher>(DesktopHandle(registry_, events_));
  std::mutex seen_mutex_;
  std::vector<Seen> seen_;
};

// With the gate shut, three parses hold a worker each and two stay queued. Quick add answers
// "pending" without waiting for a page, while an ordinary add is not kept back by the full queue.
TEST_F(ReadingJobs, FiveQuickAddsParseThreeAtATimeBesideAnAdd) {
  std::set<std::string> ids;
  for (int i = 1; i <= 5; ++i) {
    const Answer a = call("reading_quick_add", url_arg("/p/" + std::to_string(i)));
    const auto v = object(a);
    EXPECT_EQ(text(v, "parse_status"), "pending") << a.value;
    ids.insert(text(v, "id"));
  }
  // Also catches answers without an id: five "(missing)" texts would shrink to one entry in the
  // set.
  ASSERT_EQ(ids.size(), 5u);
  ASSERT_TRUE(site_.wait_arrived(3));
  // The parses wait on their own workers: an add still goes through.
  const Answer added = call("reading_add", url_arg("/free/other"));
  EXPECT_EQ(text(object(added), "parse_status"), "ok");
  // Still three: the two queued parses have not reached the site, and the /free/ page just fetched
  // is not counted as gated.
  EXPECT_EQ(site_.arrived(), 3);
  site_.open_gate();
  const auto events = drain_events();
  EXPECT_EQ(site_.arrived(), 5);
  // All five pages were fetched, yet never more than three together.
  EXPECT_EQ(site_.peak(), 3);
  std::set<std::string> want;
  for (const auto& id : ids) want.insert(outcome(id, "ok", std::nullopt));
  // The order in which workers finish is not fixed, so the payloads are compared as a set; the
  // size check after it catches a repeated event the set would hide.
  EXPECT_EQ(std::set<std::string>(events.begin(), events.end()), want);
  EXPECT_EQ(events.size(), 5u);
  for (const auto& id : ids) EXPECT_EQ(article(id).parse_status, "ok") << id;
}

// Plain adds are not held to the three at a time that background parses are: all eight have to be
// at the gate together, and none may answer before its page does.
TEST_F(ReadingJobs, EightAddsReachTheSiteBeforeAnyAnswers) {
  std::vector<std::future<Answer>> answers;
  for (int i = 1; i <= 8; ++i) answers.push_back(start("reading_add", url_arg("/p/add" + std::to_string(i))));
  ASSERT_TRUE(site_.wait_arrived(8)) << site_.arrived();
  // A zero wait only asks whether the answer is there yet; timeout means it is still to come.
  for (auto& f : answers) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  site_.open_gate();
  for (auto& f : answers) {
    // Asserted before get(), which would otherwise block without a limit on an answer that never
    // comes.
    ASSERT_EQ(f.wait_for(kDeadline), std::future_status::ready);
    const Answer a = f.get();
    EXPECT_TRUE(a.ok) << a.value;
  }
}

// Six quick adds of four addresses must give four fetches and four events, whether the repeated
// address is being fetched or still waiting for a worker.
TEST_F(ReadingJobs, ASecondParseOfTheSameArticleJoinsTheFirst) {
  std::vector<std::string> ids;
  // The ids are kept in the order of adding, so ids[0] belongs to /p/1 and is compared again after
  // its parse.
  for (int i = 1; i <= 4; ++i) ids.push_back(text(object(call("reading_quick_add", url_arg("/p/" + std::to_string(i)))), "id"));
  ASSERT_TRUE(site_.wait_arrived(3));
  // /p/4 is queued, /p/1 is being fetched: neither gets a second job.
  for (const char* path : {"/p/4", "/p/1"}) {
    const auto v = object(call("reading_quick_add", url_arg(path)));
    EXPECT_EQ(text(v, "parse_status"), "pending");
  }
  site_.open_gate();
  const auto events = drain_events();
  // One event for each article, not one for each quick add.
  EXPECT_EQ(events.size(), 4u);
  for (const char* path : {"/p/1", "/p/2", "/p/3", "/p/4"}) EXPECT_EQ(site_.count(path), 1) << path;

  // A stored 'ok' row starts nothing.
  const auto v = object(call("reading_quick_add", url_arg("/p/1")));
  EXPECT_EQ(text(v, "parse_status"), "ok");
  EXPECT_EQ(text(v, "id"), ids[0]);
  EXPECT_TRUE(drain_events().empty());
  // Still the single fetch from the first round.
  EXPECT_EQ(site_.count("/p/1"), 1);
}

TEST_F(ReadingJobs, RetryResetsAttemptsAndStartsAParse) {
  s_.add_article("r", 1, origin_ + "/p/r");
  // Three attempts is the count at which the resume test's "spent" row is passed over; a retry
  // asked for by id is taken all the same.
  s_.run("UPDATE articles SET parse_status = 'failed', parse_error = 'x', parse_attempts = 3 WHERE id = 'r'");
  const auto v = object(call("reading_retry_parse", R"({"id":"r"})"));
  EXPECT_EQ(text(v, "parse_status"), "pending");
  // The old error goes at once, before the new parse has had any result.
  EXPECT_EQ(text(v, "parse_error"), "");
  // The gate is still shut, so the 0 comes from the retry itself and not from a finished parse.
  EXPECT_EQ(attempts("r"), 0);
  ASSERT_TRUE(site_.wait_arrived(1));
  site_.open_gate();
  EXPECT_EQ(drain_events(), std::vector<std::string>{outcome("r", "ok", std::nullopt)});

  const Answer unknown = call("reading_retry_parse", R"({"id":"x"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "阅读记录不存在: x");
  EXPECT_TRUE(drain_events().empty());
}

// A local import has no address to fetch: both re-parse commands are refused
// before anything runs, and the article stays as it was and opens.
TEST_F(ReadingJobs, ALocalImportIsNotParsedAgain) {
  const fs::path md = s_.base() / "in" / "读书方法.md";
  fs::create_directories(md.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // import reads it.
  std::ofstream(md) << "# 读书方法\n\n先通读一遍，再精读重点。\n";
  const Answer imported = call("reading_import_file", R"({"path":)" + mirl::json::quoted(md.string()) + "}");
  ASSERT_TRUE(imported.ok) << imported.value;
  const std::string id = text(object(imported), "id");
  // The stored address carries a scheme of its own; it marks the kind of record this test is
  // about.
  ASSERT_TRUE(text(object(imported), "url").starts_with("local-file://"));
  const std::string arg = R"({"id":)" + mirl::json::quoted(id) + "}";
  const auto before = rd::get_article_detail(s_.store(), id);
  ASSERT_TRUE(before);

  for (const char* command : {"reading_retry_parse", "reading_refetch"}) {
    const Answer refused = call(command, arg);
    EXPECT_FALSE(refused.ok) << command;
    // Both commands answer the same fixed text from the reading library.
    EXPECT_EQ(refused.value, rd::kNotRefetchable) << command;
  }
  EXPECT_TRUE(drain_events().empty());
  EXPECT_EQ(article(id).parse_status, "ok");
  EXPECT_EQ(attempts(id), 0);
  const auto after = rd::get_article_detail(s_.store(), id);
  ASSERT_TRUE(after);
  // Compares the whole detail, so a changed status, time or content would show even where no
  // single check names it.
  EXPECT_EQ(*after, *before);
  EXPECT_NE(after->content_html.find("先通读一遍"), std::string::npos) << after->content_html;
}

// A page answered with 404 must leave three matching traces: the failed row with its error, one
// event with the same error, and one line on stderr.
TEST_F(ReadingJobs, AFailingPageLeavesOneLineTheRecordAndTheEvent) {
  ::testing::internal::CaptureStderr();
  const std::string id = text(object(call("reading_quick_add", url_arg("/missing"))), "id");
  // Drained before the next parse is started, which keeps the two sets of events apart and fixes
  // the order of the two stderr lines.
  const auto events = drain_events();
  // A parse of an id with no row fails in the fetch's place; its recording fails unseen.
  jobs::spawn_background_parse(dispatcher_->handle(), s_.store(), "gone");
  // The executor must be idle before the capture ends, or the worker's line could come too late to
  // be captured.
  const auto gone_events = drain_events();
  const std::string err = ::testing::internal::GetCapturedStderr();

  const rd::ReadingArticle a = article(id);
  EXPECT_EQ(a.parse_status, "failed");
  EXPECT_FALSE(a.parse_error.empty());
  EXPECT_EQ(attempts(id), 1);
  EXPECT_EQ(events, std::vector<std::string>{outcome(id, "failed", a.parse_error)});
  EXPECT_EQ(gone_events, std::vector<std::string>{outcome("gone", "failed", "阅读记录不存在: gone")});
  // Full equality rather than a search: any further line on stderr fails the test, including one
  // about the row that could not be recorded.
  EXPECT_EQ(err, "reading parse failed: " + id + ": " + a.parse_error + "\nreading parse failed: gone: 阅读记录不存在: gone\n");
  // The failure must not create a row for the unknown id.
  EXPECT_FALSE(rd::get_article(s_.store(), "gone").has_value());
}

TEST_F(ReadingJobs, ResumeTakesPendingThenTheThreeOldestDueFailures) {
  const Answer nothing = call("reading_resume_pending", "{}");
  EXPECT_EQ(nothing.value, "0");
  EXPECT_TRUE(drain_events().empty());

  // Fixes the store's clock, so retry times can be placed exactly on and just after the present.
  s_.set_now_ms(1'000'000);
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "p" + std::to_string(i);
    // The added times run from 99 for p1 down to 95 for p5, so the order by age is the reverse of
    // the order of insertion.
    s_.add_article(id, 100 - i, origin_ + "/p/" + id);  // p5 is the oldest
    s_.run("UPDATE articles SET parse_status = 'pending' WHERE id = ?1", id);
  }
  for (int i = 1; i <= 4; ++i) {
    const std::string id = "f" + std::to_string(i);
    s_.add_article(id, 200 + i, origin_ + "/p/" + id);
    // The retry time equals the clock, which already counts as due. Added times 201 to 204 make
    // f1, f2 and f3 the three oldest.
    s_.run("UPDATE articles SET parse_status = 'failed', parse_attempts = 1, parse_retry_at = 1000000 WHERE id = ?1", id);
  }
  s_.add_article("later", 10, origin_ + "/p/later");
  // One millisecond after the clock, so not yet due. This row and "spent" have the oldest added
  // times of all and would be taken first if age alone decided.
  s_.run("UPDATE articles SET parse_status = 'failed', parse_attempts = 1, parse_retry_at = 1000001 WHERE id = 'later'");
  s_.add_article("spent", 11, origin_ + "/p/spent");
  // Left out because of its three attempts; no retry time is set for it here.
  s_.run("UPDATE articles SET parse_status = 'failed', parse_attempts = 3 WHERE id = 'spent'");

  const Answer a = call("reading_resume_pending", "{}");
  ASSERT_TRUE(a.ok) << a.value;
  // Five pending rows, which have no such limit, and three failed ones.
  EXPECT_EQ(a.value, "8");
  for (const char* id : {"f1", "f2", "f3"}) EXPECT_EQ(article(id).parse_status, "pending") << id;
  for (const char* id : {"f4", "later", "spent"}) EXPECT_EQ(article(id).parse_status, "failed") << id;
  // First come, first served: the three oldest pending rows are fetched first.
  ASSERT_TRUE(site_.wait_arrived(3));
  const auto first = site_.arrivals();
  // Three workers start side by side, so which three came first is certain, but not their order
  // among themselves.
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
            (std::set<std::string>{"/p/p5", "/p/p4", "/p/p3"}));
  site_.open_gate();
  EXPECT_EQ(drain_events().size(), 8u);
  EXPECT_EQ(site_.peak(), 3);
  // f4 was due but fell outside the limit of three; the other two were not eligible at all.
  EXPECT_EQ(site_.count("/p/f4") + site_.count("/p/later") + site_.count("/p/spent"), 0);
  for (const char* id : {"p1", "p2", "p3", "p4", "p5", "f1", "f2", "f3"}) {
    EXPECT_EQ(site_.count(std::string("/p/") + id), 1) << id;
    EXPECT_EQ(article(id).parse_status, "ok") << id;
  }

  // f4 is left, still due: the next resume takes it alone.
  EXPECT_EQ(call("reading_resume_pending", "{}").value, "1");
  EXPECT_EQ(drain_events(), std::vector<std::string>{outcome("f4", "ok", std::nullopt)});
}

TEST_F(ReadingJobs, AFailedRowThatCannotBeRequeuedIsLeftOut) {
  for (const char* id : {"f1", "f2", "f3"}) {
    // The second character serves as the added time: the digits '1', '2' and '3' are 49, 50 and 51
    // as numbers, so f1 is the oldest.
    s_.add_article(id, id[1], origin_ + "/free/" + id);
    s_.run("UPDATE articles SET parse_status = 'failed', parse_attempts = 1 WHERE id = ?1", id);
  }
  // The database itself refuses to change f2.
  s_.run("CREATE TRIGGER keep_f2 BEFORE UPDATE ON articles WHEN OLD.id = 'f2' BEGIN SELECT RAISE(ABORT, 'f2 is kept'); END");
  ::testing::internal::CaptureStderr();
  const Answer a = call("reading_resume_pending", "{}");
  const auto events = drain_events();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The refused row is left out of the count while the rows before and after it go on.
  EXPECT_EQ(a.value, "2");
  EXPECT_TRUE(err.starts_with("reading retry mark failed: f2: ")) << err;
  EXPECT_NE(err.find("f2 is kept"), std::string::npos) << err;
  // One line for one refused row, and none from the two parses that succeed.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(std::set<std::string>(events.begin(), events.end()),
            (std::set<std::string>{outcome("f1", "ok", std::nullopt), outcome("f3", "ok", std::nullopt)}));
  // A row that could not be marked is not parsed either: no fetch, no event, and its status stays
  // as it was.
  EXPECT_EQ(site_.count("/free/f2"), 0);
  EXPECT_EQ(article("f2").parse_status, "failed");
}

TEST_F(ReadingJobs, ImageProxyEachJobIsHanded) {
  sign_in(*auth_);
  const Seen account{"", "https://acct.example/p", "acct-token", true, true};
  // The job name is left blank in both records and is filled in by as(), so each case states only
  // the settings and the command.
  const Seen none{"", "", "", false, false};
  auto as = [](Seen s, const char* job) {
    s.job = job;
    return s;
  };
  // Every job throws as soon as it is probed, so the addresses and the path in the table are never
  // really opened, and the thrown text can be followed into the answers.
  probe("held");
  ::testing::internal::CaptureStderr();

  // A base that is absent, null, empty or blank counts as not given, and the account's is used; a
  // token without a base is then ignored. A base from the caller takes the caller's token or none,
  // and never the account's signer or header.
  struct Case {
    const char* command;
    std::string args;
    Seen want;
  } adds[] = {
      {"reading_add", url_arg("/a"), as(account, "reading_add")},
      {"reading_add", R"({"url":"https://x.example/","imageProxyBase":null})", as(account, "reading_add")},
      {"reading_add", R"({"url":"https://x.example/","imageProxyBase":""})", as(account, "reading_add")},
      {"reading_add", R"({"url":"https://x.example/","imageProxyBase":"  "})", as(account, "reading_add")},
      {"reading_add", R"({"url":"https://x.example/","imageProxyBase":"https://ui.example"})",
       Seen{"reading_add", "https://ui.example", "", false, false}},
      {"reading_add", R"({"url":"https://x.example/","imageProxyBase":"https://ui.example","imageProxyToken":"t"})",
       Seen{"reading_add", "https://ui.example", "t", false, false}},
      {"reading_add", R"({"url":"https://x.example/","imageProxyToken":"t"})", as(account, "reading_add")},
      {"reading_refetch", R"({"id":"r"})", as(none, "reading_refetch")},
      {"reading_import_file", R"({"path":"/nowhere"})", as(none, "reading_import_file")},
      {"reading_note_append", R"({"markdown":"m"})", as(none, "reading_note_append")},
      {"reading_import_browser", R"({"url":"https://x.example/","html":"<p>x</p>"})", as(none, "reading_import_browser")},
  };
  // Each command puts its own words before the text of an exception from its job, so "held" comes
  // back as the prefix followed by "held".
  const std::map<std::string, std::string> prefix = {
      {"reading_add", "抓取任务中断："},          {"reading_refetch", "重新解析任务中断："},
      {"reading_import_file", "文件导入任务中断："}, {"reading_note_append", "随记保存任务中断："},
      {"reading_import_browser", "浏览器导入任务中断："}};
  for (const auto& c : adds) {
    SCOPED_TRACE(c.args);
    const Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, prefix.at(c.command) + "held");
    // Exactly one record: a command runs one job, and the call before it left nothing behind.
    EXPECT_EQ(seen(), std::vector<Seen>{c.want});
  }

  // Quick add and retry: the caller's base, else the account's; resume: none.
  s_.add_article("r", 1, origin_ + "/free/r");
  s_.run("UPDATE articles SET parse_status = 'pending' WHERE id = 'r'");
  (void)call("reading_quick_add", url_arg("/free/q1"));
  // Waiting after each call fixes the order of the records; with three workers, several parses at
  // once could be noted in any order.
  EXPECT_TRUE(jobs::ParseExecutor::shared().wait_idle(kDeadline));
  (void)call("reading_quick_add",
             R"({"url":)" + mirl::json::quoted(origin_ + "/free/q2") + R"(,"imageProxyBase":"https://ui.example","imageProxyToken":"t"})");
  EXPECT_TRUE(jobs::ParseExecutor::shared().wait_idle(kDeadline));
  (void)call("reading_retry_parse", R"({"id":"r","imageProxyBase":"https://ui.example"})");
  EXPECT_TRUE(jobs::ParseExecutor::shared().wait_idle(kDeadline));
  (void)call("reading_retry_parse", R"({"id":"r"})");
  EXPECT_TRUE(jobs::ParseExecutor::shared().wait_idle(kDeadline));
  // Makes every row pending again: r, q1 and q2, hence the count of 3 on the next line.
  s_.run("UPDATE articles SET parse_status = 'pending'");
  EXPECT_EQ(call("reading_resume_pending", "{}").value, "3");
  EXPECT_TRUE(jobs::ParseExecutor::shared().wait_idle(kDeadline));
  (void)::testing::internal::GetCapturedStderr();
  const auto got = seen();
  // Two quick adds, two retries and three resumed rows.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], as(account, "background_parse"));
  EXPECT_EQ(got[1], (Seen{"background_parse", "https://ui.example", "t", false, false}));
  EXPECT_EQ(got[2], (Seen{"background_parse", "https://ui.example", "", false, false}));
  EXPECT_EQ(got[3], as(account, "background_parse"));
  // Even with the account signed in, a resumed parse is handed no image proxy.
  for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(got[i], as(none, "background_parse")) << i;
  // The probe's throw was the parse's failure, recorded as any other.
  EXPECT_EQ(article("r").parse_error, "held");
  // The events were not read until now, so the seven parses of the second half are all here; the
  // direct commands above raised none.
  EXPECT_EQ(drain_events().size(), 7u);
}

// Each answer is compared byte for byte with the text made from the stored row, so a command that
// answers something other than what it saved is caught.
TEST_F(ReadingJobs, EachCommandAnswersTheStoredRecord) {
  // Reads the row afresh on each call, so it must be called before anything else changes the
  // article.
  auto detail_json = [&](const std::string& id) {
    auto d = rd::get_article_detail(s_.store(), id);
    EXPECT_TRUE(d.has_value()) << id;
    std::string out;
    if (d) mirl::desktop::serialize_article_detail(out, *d);
    return out;
  };
  auto summary_json = [&](const std::string& id) {
    std::string out;
    mirl::desktop::serialize_reading_article(out, article(id));
    return out;
  };

  const Answer added = call("reading_add", url_arg("/free/a"));
  const std::string id = text(object(added), "id");
  EXPECT_EQ(added.value, detail_json(id));
  EXPECT_EQ(text(object(added), "title"), "Page a");

  // Spoils the status, error and title, so the checks below can pass only if the refetch really
  // wrote the row again.
  s_.run("UPDATE articles SET parse_status = 'failed', parse_error = 'e', title = 'old' WHERE id = ?1", id);
  const Answer refetched = call("reading_refetch", R"({"id":)" + mirl::json::quoted(id) + "}");
  EXPECT_EQ(refetched.value, detail_json(id));
  EXPECT_EQ(text(object(refetched), "parse_status"), "ok");
  EXPECT_EQ(text(object(refetched), "title"), "Page a");

  const fs::path md = s_.base() / "in" / "notes.md";
  fs::create_directories(md.parent_path());
  std::ofstream(md) << "# Harbour notes\n\nThe tide came in early.\n";
  const Answer imported = call("reading_import_file", R"({"path":)" + mirl::json::quoted(md.string()) + "}");
  EXPECT_EQ(imported.value, detail_json(text(object(imported), "id")));
  // The title is the first heading's text, not the file name; the note below gets its title in the
  // same way.
  EXPECT_EQ(text(object(imported), "title"), "Harbour notes");

  const Answer note = call("reading_note_append", R"({"markdown":"# Own title\n\nbody"})");
  EXPECT_EQ(note.value, detail_json(text(object(note), "id")));
  EXPECT_EQ(text(object(note), "title"), "Own title");

  const Answer page = call("reading_import_browser", R"({"url":"https://shore.example/x","html":)" +
                                                         mirl::json::quoted(article_page("Shore page")) + "}");
  EXPECT_EQ(page.value, detail_json(text(object(page), "id")));
  EXPECT_EQ(text(object(page), "title"), "Shore page");

  // Quick add and retry answer the summary as stored when they answer.
  const Answer quick = call("reading_quick_add", url_arg("/p/q"));
  const std::string qid = text(object(quick), "id");
  EXPECT_EQ(quick.value, summary_json(qid));
  s_.add_article("rp", 1, origin_ + "/p/rp");
  s_.run("UPDATE articles SET parse_status = 'failed', parse_error = 'e', parse_attempts = 1 WHERE id = 'rp'");
  const Answer retried = call("reading_retry_parse", R"({"id":"rp"})");
  EXPECT_EQ(retried.value, summary_json("rp"));
  EXPECT_EQ(text(object(retried), "parse_status"), "pending");
  site_.open_gate();
  // One event for the quick add and one for the retry; the direct commands raise none.
  EXPECT_EQ(drain_events().size(), 2u);
  const Answer resumed = call("reading_resume_pending", "{}");
  // Every article has been parsed by now, so there is nothing to resume.
  EXPECT_EQ(resumed.value, "0");
}

// ---- No library: start-up with no home folder.

TEST(ReadingJobsNoLibrary, EveryCommandAnswersUnavailableAndStartsNothing) {
  mirl::desktop::testing::ScratchDir scratch;
  // The store variables are removed so that they cannot supply a location; what is left is the
  // home folder, and that lookup is made to fail below.
  mirl::testing::ScopedEnv rd_var("MIRL_READING_STORE", std::nullopt);
  mirl::testing::ScopedEnv ai_var("MIRL_AI_STORE", std::nullopt);
  mirl::testing::ScopedEnv ws_var("MIRL_WORKSPACE_STORE", std::nullopt);
  mirl::testing::ScopedEnv tmp_var("TMPDIR", scratch.path().string());
  // An empty path stands for a home folder that cannot be found.
  mirl::desktop::set_home_folder_lookup([] { return fs::path(); });
  std::ostringstream err;
  auto desktop = mirl::desktop::build_desktop_states(err);
  ASSERT_FALSE(desktop.reading->store.has_value());
  bool probed = false;
  // Captures a local by reference, so it has to be removed again before the test returns.
  jobs::set_job_probe([&](std::string_view, const rd::ReadingStore&) { probed = true; });
  auto events = std::make_shared<EventQueue>();
  {
    Dispatcher dispatcher(DesktopHandle(desktop.registry, events));
    jobs::route_reading_job_commands(dispatcher);
    // The arguments are well formed, so the refusal can only come from the missing library and not
    // from the argument check.
    const std::pair<const char*, const char*> calls[] = {
        {"reading_quick_add", R"({"url":"https://x.example/"})"},
        {"reading_retry_parse", R"({"id":"r"})"},
        {"reading_resume_pending", "{}"},
        {"reading_add", R"({"url":"https://x.example/"})"},
        {"reading_refetch", R"({"id":"r"})"},
        {"reading_import_file", R"({"path":"/nowhere"})"},
        {"reading_note_append", R"({"markdown":"m"})"},
        {"reading_import_browser", R"({"url":"https://x.example/","html":"<p>x</p>"})"},
    };
    for (const auto& [name, args] : calls) {
      const Answer a = call_command(dispatcher, name, args);
      EXPECT_FALSE(a.ok) << name;
      EXPECT_EQ(a.value, kUnavailable) << name;
    }
  }
  // The executor must be idle first; only then do an empty event queue and an unset flag prove
  // that no job was started.
  EXPECT_TRUE(jobs::ParseExecutor::shared().wait_idle(kDeadline));
  EXPECT_FALSE(events->try_pop().has_value());
  EXPECT_FALSE(probed);
  jobs::set_job_probe(nullptr);
  // The lookup belongs to the whole process; left in place, it would take the home folder away
  // from later tests.
  mirl::desktop::set_home_folder_lookup(nullptr);
}

// ---- Through the headless runner.

TEST(ReadingJobsDispatch, TheStoreTextsReachTheInterfaceUnchanged) {
  mirl::desktop::testing::DispatchSandbox box;
  const fs::path empty = box.dir() / "empty.md";
  // Nothing but white space, which the import treats as an empty file.
  mirl::desktop::testing::write_text(empty, "  \n");
  const std::string input =
      R"({"cmd":"reading_refetch","args":{"id":"x"}})" "\n"
      R"({"cmd":"reading_retry_parse","args":{"id":"x"}})" "\n"
      R"({"cmd":"reading_import_file","args":{"path":)" + mirl::json::quoted(empty.string()) + "}}\n" +
      R"({"cmd":"reading_note_append","args":{"markdown":""}})" "\n"
      R"({"cmd":"reading_resume_pending","args":{}})" "\n"
      R"({"cmd":"reading_note_append","args":{}})" "\n";
  const auto r = box.run(input);
  const auto lines = mirl::desktop::testing::answer_lines(r.out);
  // One answer for each input line, errors included, so the indexes below follow the order of the
  // commands.
  ASSERT_EQ(lines.size(), 6u) << r.out << r.err;
  EXPECT_EQ(lines[0], R"({"err":"阅读记录不存在: x"})");
  EXPECT_EQ(lines[1], R"({"err":"阅读记录不存在: x"})");
  EXPECT_EQ(lines[2], R"({"err":"文件内容为空"})");
  EXPECT_EQ(lines[3], R"({"err":"随记内容为空"})");
  EXPECT_EQ(lines[4], R"({"ok":0})");
  // A missing argument is refused by the argument check, unlike the empty one in lines[3], whose
  // text comes from the store. Only the start is compared, as the rest is the check's own detail.
  EXPECT_TRUE(lines[5].starts_with(R"({"err":"invalid args `markdown` for command `reading_note_append`: )")) << lines[5];
}

// A pipe given to the import answers an error at once, and the runner goes
// on to the next command.
TEST(ReadingJobsDispatch, APipeImportAnswersAtOnce) {
  mirl::desktop::testing::DispatchSandbox box;
  // Has the same ending as a notes file that can be imported, so it is the kind of file that gets
  // it refused and not its name.
  const fs::path fifo = box.dir() / "pipe.md";
  // Nobody writes to this pipe, so an ordinary open for reading would block for good.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string input =
      R"({"cmd":"reading_import_file","args":{"path":)" + mirl::json::quoted(fifo.string()) + "}}\n" +
      R"({"cmd":"reading_note_append","args":{"markdown":""}})" "\n";
  const auto r = box.run(input);
  const auto lines = mirl::desktop::testing::answer_lines(r.out);
  // The second answer shows that the runner was not held up by the first command.
  ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
  // The path is put into the expected JSON as it is, so this holds for sandbox paths without
  // characters that JSON escapes.
  EXPECT_EQ(lines[0], R"({"err":"I/O error for )" + fifo.string() + R"(: not a regular file"})");
  EXPECT_EQ(lines[1], R"({"err":"随记内容为空"})");
}

}  // namespace
}  // namespace reading_jobs_itest
