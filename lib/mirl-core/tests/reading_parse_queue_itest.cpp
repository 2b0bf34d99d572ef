// The parse queue on a scratch library with a settable clock: the retry
// schedule and the queries that pick rows, and the re-fetch against a
// loopback site reached under a public-looking name through the resolve seam.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/test_hooks.hpp"
#include "mirl/reading/parse_queue.hpp"
#include "mirl/reading/records.hpp"
#include "support/error_text.hpp"
#include "support/loopback_server.hpp"
#include "support/reading_scratch.hpp"

namespace reading_parse_queue_itest {
namespace {

namespace fs = std::filesystem;
namespace hooks = mirl::http::test_hooks;
namespace rd = mirl::reading;
using mirl::testing::LoopbackServer;
using mirl::testing::message;
using mirl::testing::ReadingScratch;
using namespace std::chrono_literals;

using Ids = std::vector<std::string>;

// The parse state of one row, compared as a whole. The default of -1 attempts marks a row that
// could not be read, since the counts the tests store start at 0.
struct ParseColumns {
  std::string status;
  std::string error;
  std::int64_t attempts = -1;
  std::optional<std::int64_t> retry_at;
  bool operator==(const ParseColumns&) const = default;
};

// Lets gtest print both sides of a failed comparison, with a missing retry time shown as NULL. It
// sits in the namespace of the type so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const ParseColumns& c) {
  return os << "{" << c.status << ", '" << c.error << "', " << c.attempts << ", "
            << (c.retry_at ? std::to_string(*c.retry_at) : "NULL") << "}";
}

// Holds the scratch library and the helpers that the queue tests and the re-fetch tests share. The
// helpers read and write the parse columns by SQL, so a test can set up states directly and check
// them without going through the queue's own functions.
class ParseQueue : public ::testing::Test {
 protected:
  // An unknown id, like a failed query, gives the default ParseColumns instead of a test failure.
  // A NULL text column reads as "?", which keeps it apart from an empty string.
  ParseColumns columns(const std::string& id) const {
    mirl::sqlite::Database db = s_.db();
    auto q = db.prepare("SELECT parse_status, parse_error, parse_attempts, parse_retry_at FROM articles WHERE id = ?1");
    ParseColumns c;
    if (!q || !q->bind_text(1, id) || !q->step().value_or(false)) return c;
    c.status = q->column_text(0).value_or("?");
    c.error = q->column_text(1).value_or("?");
    c.attempts = q->column_int64(2).value_or(-1);
    c.retry_at = q->column_optional_int64(3).value_or(std::nullopt);
    return c;
  }

  // Leaves parse_error alone, so a test that cares about the old message has to write that column
  // itself.
  void set_columns(const std::string& id, const std::string& status, std::int64_t attempts,
                   std::optional<std::int64_t> retry_at) const {
    s_.run("UPDATE articles SET parse_status = ?2, parse_attempts = ?3, parse_retry_at = ?4 WHERE id = ?1", id, status,
           attempts, retry_at);
  }

  // Moves the library's clock to now and leaves it there, so later calls in the same test see that
  // time. On an error it returns an id no row has, which makes the caller's comparison fail as
  // well.
  Ids retryable(std::int64_t now, std::uint32_t limit = 3) {
    s_.set_now_ms(now);
    auto r = rd::list_retryable_failed_ids(s_.store(), limit);
    EXPECT_TRUE(r) << (r ? "" : message(r.error()));
    return r ? *r : Ids{"(error)"};
  }

  // Records a failure at the given time, from which the next retry time is counted. The ASSERT
  // ends this helper and not the test that called it.
  void fail(const std::string& id, std::int64_t now, const std::string& why = "boom") {
    s_.set_now_ms(now);
    auto r = rd::record_parse_failure(s_.store(), id, why);
    ASSERT_TRUE(r) << message(r.error());
  }

  ReadingScratch s_;
};

// The wait depends on the attempt number: 60,000 ms after the first failure and 300,000 ms after
// the second. The third failure leaves no retry time, and the row is not offered again however
// late the clock.
TEST_F(ParseQueue, RetryScheduleOfAPendingRow) {
  s_.add_article("p", 10);
  set_columns("p", "pending", 0, std::nullopt);

  fail("p", 1'000'000, "first");
  EXPECT_EQ(columns("p"), (ParseColumns{"failed", "first", 1, 1'060'000}));
  EXPECT_EQ(retryable(1'059'999), Ids{});
  EXPECT_EQ(retryable(1'060'000), Ids{"p"});  // equal to now counts as due

  // Requeueing puts the row back to pending with its count of 1 kept, so the next failure is the
  // second and gets the longer wait: 2,000,000 + 300,000.
  ASSERT_TRUE(rd::requeue_failed(s_.store(), "p"));
  fail("p", 2'000'000, "second");
  EXPECT_EQ(columns("p"), (ParseColumns{"failed", "second", 2, 2'300'000}));
  EXPECT_EQ(retryable(2'299'999), Ids{});
  EXPECT_EQ(retryable(2'300'000), Ids{"p"});

  ASSERT_TRUE(rd::requeue_failed(s_.store(), "p"));
  fail("p", 3'000'000, "third");
  EXPECT_EQ(columns("p"), (ParseColumns{"failed", "third", 3, std::nullopt}));
  EXPECT_EQ(retryable(900'000'000), Ids{});

  // The user's retry starts the schedule over.
  ASSERT_TRUE(rd::reset_parse(s_.store(), "p"));
  EXPECT_EQ(columns("p"), (ParseColumns{"pending", "", 0, std::nullopt}));
  // The count was reset to 0, so this is a first failure again and the short wait applies:
  // 4,000,000 + 60,000.
  fail("p", 4'000'000);
  EXPECT_EQ(columns("p"), (ParseColumns{"failed", "boom", 1, 4'060'000}));
}

TEST_F(ParseQueue, RequeueKeepsTheAttemptCount) {
  s_.add_article("r", 10);
  s_.run("UPDATE articles SET parse_status = 'failed', parse_error = 'old', parse_attempts = 2, "
         "parse_retry_at = 5 WHERE id = 'r'");
  ASSERT_TRUE(rd::requeue_failed(s_.store(), "r"));
  EXPECT_EQ(columns("r"), (ParseColumns{"pending", "", 2, std::nullopt}));
  // Two attempts were kept through the requeue, so this failure is the third and ends the
  // automatic retries. Had the count been cleared, a retry time of 67,000 would appear here.
  fail("r", 7'000);
  EXPECT_EQ(columns("r"), (ParseColumns{"failed", "boom", 3, std::nullopt}));
  // Any status is moved, an 'ok' row too.
  s_.add_article("ok", 11);
  ASSERT_TRUE(rd::requeue_failed(s_.store(), "ok"));
  EXPECT_EQ(columns("ok").status, "pending");
}

TEST_F(ParseQueue, ListsPickTheOldestDueRows) {
  // Inserted out of order: the lists follow added_at.
  const std::pair<const char*, std::int64_t> rows[] = {{"f4", 40}, {"f1", 10}, {"f5", 50}, {"f3", 30}, {"f2", 20}};
  for (const auto& [id, at] : rows) {
    s_.add_article(id, at);
    set_columns(id, "failed", 1, 100);
  }
  s_.add_article("never", 1);
  // No retry time has two meanings, told apart by the count: with 3 attempts the row is given up,
  // while with 2, as in "old-null" below, it is due at once.
  set_columns("never", "failed", 3, std::nullopt);
  s_.add_article("later", 2);
  set_columns("later", "failed", 2, 10'000);
  s_.add_article("old-null", 3);  // an older library's row: no retry time, due at once
  set_columns("old-null", "failed", 2, std::nullopt);
  s_.add_article("p2", 70);
  set_columns("p2", "pending", 0, std::nullopt);
  s_.add_article("p1", 60);
  set_columns("p1", "pending", 2, std::nullopt);

  // Rows without a web address, stuck by an older build's re-parse.
  s_.add_article("local", 0, "local-file://0123456789abcdef");
  set_columns("local", "failed", 1, std::nullopt);
  s_.add_article("note", 0, "note://note");
  set_columns("note", "pending", 0, std::nullopt);
  // A requeue would leave the row pending with nothing to fetch, so it is refused before any
  // column changes.
  auto requeued = rd::requeue_failed(s_.store(), "local");
  ASSERT_FALSE(requeued);
  EXPECT_EQ(message(requeued.error()), rd::kNotRefetchable);
  EXPECT_EQ(columns("local"), (ParseColumns{"failed", "", 1, std::nullopt}));

  // The limit is applied after filtering and ordering. "local", "never" and "later" are older than
  // these three, yet take up none of the places.
  EXPECT_EQ(retryable(100, 3), (Ids{"old-null", "f1", "f2"}));
  EXPECT_EQ(retryable(100, 10), (Ids{"old-null", "f1", "f2", "f3", "f4", "f5"}));
  // The f rows fall due at 100, one millisecond later, which leaves just the row without a retry
  // time.
  EXPECT_EQ(retryable(99, 10), (Ids{"old-null"}));
  EXPECT_EQ(retryable(10'000, 0), Ids{});
  // p1 comes first by added_at although it was inserted last, and its 2 attempts do not hold it
  // back. The pending note has the lowest added_at, so it would lead the list if its address were
  // not checked.
  auto pending = rd::list_pending_ids(s_.store());
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (Ids{"p1", "p2"}));
}

TEST_F(ParseQueue, EmptyLibraryAndUnknownIds) {
  auto pending = rd::list_pending_ids(s_.store());
  ASSERT_TRUE(pending) << message(pending.error());
  EXPECT_EQ(*pending, Ids{});
  EXPECT_EQ(retryable(0), Ids{});

  // The four calls that take an id must all report a missing row, with the same message, rather
  // than succeed after changing no rows.
  const std::string want = "阅读记录不存在: x";
  auto requeued = rd::requeue_failed(s_.store(), "x");
  ASSERT_FALSE(requeued);
  EXPECT_EQ(message(requeued.error()), want);
  auto reset = rd::reset_parse(s_.store(), "x");
  ASSERT_FALSE(reset);
  EXPECT_EQ(message(reset.error()), want);
  auto recorded = rd::record_parse_failure(s_.store(), "x", "m");
  ASSERT_FALSE(recorded);
  EXPECT_EQ(message(recorded.error()), want);
  auto refetched = rd::refetch_article(s_.store(), "x");
  ASSERT_FALSE(refetched);
  EXPECT_EQ(message(refetched.error()), want);
}

// ---- Re-fetch ----

const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
const std::string kJpgBytes = std::string("\xff\xd8\xff\xe0", 4) + "jpg body";

// Builds an article page with image addresses that are absolute under origin, so image requests
// reach the same test server. Images are numbered from 1, and the cover appears solely as an
// og:image tag, apart from the figures in the body.
std::string page(const std::string& origin, int images, bool cover) {
  const std::string para =
      "The ferry timetable changed again this spring, and the morning crossing now leaves twenty minutes "
      "earlier so that the school children reach the island before the first bell rings. ";
  std::string out = "<!doctype html><html><head><title>Ferry times change</title>";
  if (cover) out += "<meta property=\"og:image\" content=\"" + origin + "/img/cover.jpg\">";
  out += "</head><body><article><h1>Ferry times change</h1><p>" + para + para + "</p>";
  for (int i = 1; i <= images; ++i) {
    out += "<figure><img src=\"" + origin + "/img/" + std::to_string(i) + ".png\" alt=\"x\"></figure>";
    out += "<p>" + para + "</p>";
  }
  return out + "<p>" + para + para + "</p></article></body></html>";
}

// Serves /two (two images and a cover), /one (one image) and /held, which
// waits until the test opens the gate.
class Site {
 public:
  Site()
      : server_([this](httplib::Server& s) {
          s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        }) {}

  int port() const { return server_.port(); }
  // Part of the pages served. It is read without the lock, so it has to be set before the first
  // request, as Refetch::SetUp does.
  std::string origin;

  // Returns true once a request for /held has arrived, even if that was before this call, because
  // the predicate looks at the counter. After 60 seconds without one it returns false.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 60s, [this] { return held_ > 0; });
  }
  // The gate stays open, so a later request for /held is answered without waiting.
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Counts requests of any path, images and unknown ones included, so a test can prove that
  // nothing further was fetched.
  int requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Runs on the server's threads. The lock covers the counters and the gate and is released before
  // the response is built.
  void answer(const httplib::Request& req, httplib::Response& res) {
    {
      std::unique_lock lock(mutex_);
      ++requests_;
      if (req.path == "/held") {
        ++held_;
        cv_.notify_all();
        // Waiting releases the mutex, so the test can still call open_gate or requests. The time
        // limit lets the request finish even if the gate is never opened.
        cv_.wait_for(lock, 60s, [this] { return open_; });
      }
    }
    if (req.path.starts_with("/img/") && req.path.ends_with(".png")) return res.set_content(kPngBytes, "image/png");
    if (req.path == "/img/cover.jpg") return res.set_content(kJpgBytes, "image/jpeg");
    if (req.path == "/two" || req.path == "/held") return res.set_content(page(origin, 2, true), "text/html");
    if (req.path == "/one") return res.set_content(page(origin, 1, false), "text/html");
    res.status = 404;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int requests_ = 0;
  int held_ = 0;
  bool open_ = false;
  // Declared last so that it is built after the mutex, the condition variable and the counters its
  // handler uses, and destroyed before them.
  LoopbackServer server_;
};

constexpr const char* kProxyVars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Adds a local site to the queue fixture and sends the name ferry.test to it. The stored addresses
// therefore look like public ones while the connections stay on this machine.
class Refetch : public ParseQueue {
 protected:
  void SetUp() override {
    // A proxy named in the environment could take the requests away from the local server. Each
    // value is copied before unsetenv, since the pointer from getenv may not outlive that call.
    for (const char* v : kProxyVars) {
      if (const char* old = std::getenv(v)) saved_env_[v] = old;
      ::unsetenv(v);
    }
    hooks::set_resolve_overrides({"ferry.test:" + std::to_string(site_.port()) + ":127.0.0.1"});
    hooks::allow_loopback_port(static_cast<std::uint16_t>(site_.port()));
    site_.origin = "http://ferry.test:" + std::to_string(site_.port());
  }
  // Undoes both hooks and puts back the variables that were set, so tests run later in the same
  // process see the environment they expect.
  void TearDown() override {
    hooks::reset();
    for (const auto& [k, v] : saved_env_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  fs::path images(const std::string& id) const { return s_.root() / "images" / id; }

  Site site_;
  std::map<std::string, std::string> saved_env_;
};

TEST_F(Refetch, FailedRowBecomesOkAndKeepsItsReadingState) {
  s_.add_article("a", 10, site_.origin + "/two");
  s_.run("UPDATE articles SET parse_status = 'failed', parse_error = 'was down', parse_attempts = 2, "
         "parse_retry_at = 99 WHERE id = 'a'");
  s_.set_now_ms(5'000);
  ASSERT_TRUE(rd::set_progress(s_.store(), "a", 40, std::string("p-3")));
  ASSERT_TRUE(rd::mark_opened(s_.store(), "a"));
  ASSERT_TRUE(rd::update_context(s_.store(), "a", rd::ReadingContextInput{"why", "what", "when", "mine", "WEEKLY"}));
  ASSERT_TRUE(rd::link_article(s_.store(), "a", rd::LinkKind::Project, "proj", "P"));
  ASSERT_TRUE(rd::link_article(s_.store(), "a", rd::LinkKind::Task, "T-1", "t"));
  ASSERT_TRUE(rd::upsert_annotation(s_.store(), rd::AnnotationPayload{"n1", "a", "quote", 0, 5, "note"}));
  auto before = rd::get_article_detail(s_.store(), "a");
  ASSERT_TRUE(before);

  // The clock moves on after the snapshot, so a re-fetch that touched updated_at or last_opened_at
  // would show as 9,000.
  s_.set_now_ms(9'000);
  auto r = rd::refetch_article(s_.store(), "a");
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(columns("a"), (ParseColumns{"ok", "", 0, std::nullopt}));
  EXPECT_EQ(r->article.title, "Ferry times change");
  EXPECT_GT(r->article.word_count, 0u);
  EXPECT_NE(r->content_html.find("images/1.png"), std::string::npos) << r->content_html;
  EXPECT_NE(r->content_html.find("images/2.png"), std::string::npos) << r->content_html;
  EXPECT_TRUE(fs::exists(images("a") / "cover.jpg"));
  // Everything the reader did stays.
  EXPECT_EQ(r->article.progress_percent, 40u);
  EXPECT_EQ(r->article.progress_anchor, "p-3");
  EXPECT_EQ(r->article.last_opened_at, before->article.last_opened_at);
  EXPECT_EQ(r->article.added_at, 10);
  EXPECT_EQ(r->article.updated_at, before->article.updated_at);
  EXPECT_EQ(r->article.url, site_.origin + "/two");
  EXPECT_EQ(r->annotations, before->annotations);
  EXPECT_EQ(r->context.saved_reason, "why");
  EXPECT_EQ(r->context.revisit_type, "WEEKLY");
  EXPECT_EQ(r->context.project_links, before->context.project_links);
  EXPECT_EQ(r->context.task_links, before->context.task_links);
  EXPECT_EQ(r->context.project_links.size(), 1u);
}

TEST_F(Refetch, FewerImagesLeaveTheOldFilesInPlace) {
  s_.add_article("a", 10, site_.origin + "/one");
  fs::create_directories(images("a"));
  // The three files start with the same content, so a rewritten one can be told from one left
  // alone. The page has a single image, so 1.png alone is replaced.
  for (const char* name : {"1.png", "2.png", "cover.jpg"}) std::ofstream(images("a") / name) << "old";
  s_.run("UPDATE articles SET cover_file = 'cover.jpg' WHERE id = 'a'");
  auto r = rd::refetch_article(s_.store(), "a");
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_NE(r->content_html.find("images/1.png"), std::string::npos) << r->content_html;
  EXPECT_EQ(r->content_html.find("images/2.png"), std::string::npos) << r->content_html;
  // The new page's cover is not the old one, whose file stays all the same.
  EXPECT_FALSE(r->article.cover_path && r->article.cover_path->ends_with("cover.jpg")) << *r->article.cover_path;
  std::ifstream one(images("a") / "1.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(one), {}), kPngBytes);
  EXPECT_TRUE(fs::exists(images("a") / "2.png"));
  EXPECT_TRUE(fs::exists(images("a") / "cover.jpg"));
}

// A row without a web address has nothing to fetch: a re-fetch and the
// user's retry are both refused, and the row stays as it was, parse state and
// all, so its stored text can still be opened.
TEST_F(Refetch, RowWithoutAWebAddressIsRefusedAndLeftAsItWas) {
  for (const char* url : {"note://n", "local-file://0123456789abcdef"}) {
    SCOPED_TRACE(url);
    // Both rounds use the id "n", so the row of the first has to go before the second is added.
    s_.run("DELETE FROM articles");
    s_.add_article("n", 10, url);
    s_.run("UPDATE articles SET content_html = '<p>读书方法</p>' WHERE id = 'n'");
    auto before = rd::get_article_detail(s_.store(), "n");
    ASSERT_TRUE(before);
    const ParseColumns parse = columns("n");
    ASSERT_EQ(parse.status, "ok");

    auto r = rd::refetch_article(s_.store(), "n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, mirl::ErrorKind::InvalidInput) << message(r.error());
    EXPECT_EQ(message(r.error()), rd::kNotRefetchable);
    auto reset = rd::reset_parse(s_.store(), "n");
    ASSERT_FALSE(reset);
    EXPECT_EQ(message(reset.error()), rd::kNotRefetchable);

    auto after = rd::get_article_detail(s_.store(), "n");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
    EXPECT_EQ(columns("n"), parse);
  }
  // Neither refusal got as far as the network.
  EXPECT_EQ(site_.requests(), 0);
}

// The deletion has to fall between the page request and the write. /held keeps the fetch waiting
// on its own thread while the row is removed here, and opening the gate then lets the fetch finish
// against a row that is gone.
TEST_F(Refetch, RowDeletedDuringTheFetchWritesNothing) {
  s_.add_article("d", 10, site_.origin + "/held");
  std::optional<mirl::Result<rd::ReadingArticleDetail>> got;
  std::thread job([&] { got = rd::refetch_article(s_.store(), "d"); });
  const bool held = site_.wait_held();
  // A failure here must not return early: destroying a std::thread that is still joinable ends the
  // process. The check on held therefore waits until after the join, which also makes it safe to
  // read got.
  if (held) {
    EXPECT_TRUE(rd::delete_article(s_.store(), "d"));
  }
  site_.open_gate();
  job.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(message(got->error()), "阅读记录不存在: d");
  EXPECT_FALSE(fs::exists(images("d")));
  EXPECT_EQ(site_.requests(), 1);  // the page only: no image was asked for
  // The default count of -1 means no row was found, so the late result did not bring the article
  // back.
  EXPECT_EQ(columns("d").attempts, -1);
}

// With ".." as the id, images/.. would be the library root and not a folder of the article's own.
// The text is still stored, but the images keep their web addresses, no cover is set, and the page
// is the one request made.
TEST_F(Refetch, IdNamingNoFolderKeepsTheReferences) {
  s_.add_article("..", 10, site_.origin + "/two");
  auto r = rd::refetch_article(s_.store(), "..");
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_NE(r->content_html.find(site_.origin + "/img/1.png"), std::string::npos) << r->content_html;
  EXPECT_EQ(r->article.cover_path, std::nullopt);
  EXPECT_EQ(site_.requests(), 1);
  EXPECT_EQ(columns("..").status, "ok");
}

}  // namespace
}  // namespace reading_parse_queue_itest
