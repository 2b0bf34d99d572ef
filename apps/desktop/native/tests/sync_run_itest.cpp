// Synchronisation runs against a loopback reading server that records every
// request, with the library in a temporary folder and the events collected.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/desktop_handle.hpp"
#include "http/test_hooks.hpp"
#include "mirl/desktop.hpp"
#include "mirl/reading/records.hpp"
#include "reading/records_json.hpp"
#include "support/loopback_server.hpp"
#include "support/raw_http_server.hpp"
#include "support/reading_scratch.hpp"
#include "sync/base_check.hpp"
#include "sync/records.hpp"
#include "sync/run.hpp"

namespace sync_run_itest {
namespace {

using namespace std::chrono_literals;
using mirl::desktop::commands::DesktopHandle;
using mirl::desktop::commands::Event;
using mirl::desktop::commands::EventSink;
using mirl::desktop::commands::StateRegistry;
using mirl::reading::ReadingArticle;
using mirl::reading::ReadingArticleDetail;
using mirl::testing::LoopbackServer;
using mirl::testing::ReadingScratch;
namespace sync = mirl::desktop::sync;

class Collector : public EventSink {
 public:
  void emit(Event e) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.payload_json);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

struct Seen {
  std::string method;
  std::string path;
  std::string authorization;  // "" when none was sent
  std::string content_type;
  std::string body;
  std::string target;  // as sent, not decoded
};

struct Detail {
  int status = 200;
  std::string body;
  enum class Kind { Whole, Cut, Endless } kind = Kind::Whole;
};

// The body's start and then padding, until the client stops reading (or
// 256 MiB have gone out, so a client without a cap ends too).
void endless_answer(httplib::Response& res, std::string start) {
  res.set_chunked_content_provider("application/json", [start](std::size_t offset, httplib::DataSink& sink) {
    static const std::string pad(1 << 16, 'A');
    if (offset == 0) return sink.write(start.data(), start.size());
    if (offset > (256u << 20)) {
      sink.done();
      return true;
    }
    return sink.write(pad.data(), pad.size());
  });
}

// The reading server: a list, details by id, links, images.
class FakeServer {
 public:
  FakeServer()
      : server_([this](httplib::Server& s) {
          s.Get("/articles", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::function<void()> hook;
            {
              std::lock_guard lock(mutex_);
              hook = on_list;
            }
            if (hook) hook();
            std::lock_guard lock(mutex_);
            res.status = list_status;
            if (list_endless) {
              endless_answer(res, R"({"articles":[],"pad":")");
            } else {
              res.set_content(list_body, "application/json");
            }
          });
          s.Get(R"(/articles/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            const int now = ++in_flight_;
            int seen = max_in_flight_.load();
            while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(30ms);  // lets the workers overlap
            Detail d;
            std::function<void()> hook;
            {
              std::lock_guard lock(mutex_);
              auto it = details.find(req.matches[1]);
              if (it != details.end()) d = it->second;
              else d.status = 404;
              hook = on_detail;
            }
            if (hook) hook();
            --in_flight_;
            res.status = d.status;
            if (d.kind == Detail::Kind::Endless) {
              endless_answer(res, R"({"article":{"id":"x"},"pad":")");
            } else if (d.kind == Detail::Kind::Cut) {
              const std::string part = d.body.substr(0, d.body.size() / 2);
              res.set_content_provider(d.body.size(), "application/json",
                                       [part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(part.data(), part.size());
                                         return offset == 0;
                                       });
            } else {
              res.set_content(d.body, "application/json");
            }
          });
          s.Post("/links", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::function<void()> hook;
            {
              std::lock_guard lock(mutex_);
              hook = on_link;
              res.status = 201;
              for (const auto& [needle, status] : link_status)
                if (req.body.find(needle) != std::string::npos) res.status = status;
            }
            if (hook) hook();
          });
          s.Get(R"(/images/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (req.path.find("/missing") != std::string::npos) {
              res.status = 404;
              return;
            }
            res.set_content(std::string("\x89PNG\r\n\x1a\n", 8) + req.path, "image/png");
          });
        }) {}

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<Seen> seen(std::string_view method, std::string_view prefix) const {
    std::vector<Seen> out;
    for (auto& s : seen())
      if (s.method == method && s.path.starts_with(prefix)) out.push_back(s);
    return out;
  }
  int max_in_flight() const { return max_in_flight_.load(); }

  void set_list(const std::vector<ReadingArticle>& articles) {
    std::string body = "{\"total\":3,\"articles\":";
    mirl::desktop::serialize_reading_list(body, articles);
    body += "}";
    std::lock_guard lock(mutex_);
    list_body = body;
  }
  void set_detail(const ReadingArticleDetail& d) {
    std::string body;
    mirl::desktop::serialize_article_detail(body, d);
    std::lock_guard lock(mutex_);
    details[d.article.id] = Detail{200, body};
  }

  // Set before a run starts.
  int list_status = 200;
  std::string list_body = "{\"articles\":[]}";
  bool list_endless = false;
  std::map<std::string, Detail> details;
  std::vector<std::pair<std::string, int>> link_status;  // body text → status
  std::function<void()> on_list, on_detail, on_link;

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, req.get_header_value("Authorization"), req.get_header_value("Content-Type"),
                     req.body, req.target});
  }

  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  LoopbackServer server_;
};

ReadingArticle summary(const std::string& id, const std::string& url, std::int64_t added_at, std::uint32_t words) {
  ReadingArticle a;
  a.id = id;
  a.url = url;
  a.title = "Title " + id;
  a.site_name = "Site";
  a.excerpt = "";
  a.word_count = words;
  a.reading_minutes = 1;
  a.added_at = added_at;
  a.parse_status = "ok";
  a.kind = "article";
  return a;
}

ReadingArticleDetail detail_of(const ReadingArticle& a) {
  ReadingArticleDetail d;
  d.article = a;
  d.content_html = "<p>body " + a.id + "</p><img src=\"images/1.png\"><img src=\"images/missing.png\">";
  d.context = mirl::reading::reading_context_default();
  return d;
}

class SyncRun : public ::testing::Test {
 protected:
  void SetUp() override { mirl::http::test_hooks::reset(); }
  void TearDown() override { mirl::http::test_hooks::reset(); }

  std::expected<sync::SyncReport, std::string> run(const std::string& base, const std::string& token = "tok") {
    return sync::run_sync(handle_, lib_.store(), base, token);
  }
  std::string report_json(const std::string& base, const std::string& token = "tok") {
    auto r = run(base, token);
    if (!r) return "error: " + r.error();
    return sync::serialize_sync_report(*r);
  }
  std::vector<std::string> progress() const { return events_->payloads(sync::kSyncProgressEvent); }

  ReadingScratch lib_;
  std::shared_ptr<Collector> events_ = std::make_shared<Collector>();
  DesktopHandle handle_{std::make_shared<StateRegistry>(), events_};
  FakeServer server_;
};

TEST_F(SyncRun, EmptyOnBothSides) {
  EXPECT_EQ(report_json(server_.base()), R"({"pulled":0,"pushed":0,"skipped":false,"cancelled":false,"errors":[]})");
  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"stage":"reconcile","done":0,"total":0,"label":"读取服务器清单"})",
                                                  R"({"stage":"done","done":0,"total":0,"label":""})"}));
}

TEST_F(SyncRun, BaseAndTokenAsSent) {
  ASSERT_TRUE(run("  " + server_.base() + "//  ", "  padded  "));
  ASSERT_TRUE(run(server_.base() + "/", "tok"));
  const auto lists = server_.seen("GET", "/articles");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].path, "/articles");
  EXPECT_EQ(lists[0].authorization.substr(0, 15), "Bearer   padded");
  EXPECT_EQ(lists[1].authorization, "Bearer tok");
  // The fake server trims header values; the raw one shows the bytes.
  mirl::desktop::testing::RawHttpServer raw(
      "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{\"articles\":[]}");
  ASSERT_TRUE(run("http://127.0.0.1:" + std::to_string(raw.port()), "  padded  "));
  EXPECT_NE((raw.head() + "\r\n").find("\r\nAuthorization: Bearer   padded  \r\n"), std::string::npos) << raw.head();
  EXPECT_NE(raw.head().find("GET /articles HTTP/1.1\r\n"), std::string::npos) << raw.head();
}

TEST_F(SyncRun, RequestsThatCannotBeBuiltSendNothing) {
  const std::string hostport = server_.base().substr(std::string("http://").size());
  struct Case {
    std::string base, token, want;
  } cases[] = {
      {server_.base(), "a\nb", "连接服务器失败：builder error"},
      {server_.base(), "a\x7f", "连接服务器失败：builder error"},
      {"", "tok", "连接服务器失败：builder error"},
      {"  ", "tok", "连接服务器失败：builder error"},
      {"localhost:" + hostport.substr(hostport.find(':') + 1),
       "tok",
       "连接服务器失败：builder error for url (localhost:" + hostport.substr(hostport.find(':') + 1) + "/articles)"},
      {"http://example.test", "tok", std::string(sync::kHttpsRequired)},
  };
  for (const auto& c : cases) EXPECT_EQ(report_json(c.base, c.token), "error: " + c.want) << c.base;
  EXPECT_TRUE(server_.seen().empty());
  // A tab is the one control character a header may hold.
  EXPECT_TRUE(run(server_.base(), "a\tb"));
}

TEST_F(SyncRun, ListRefusedOrUnreadable) {
  server_.list_status = 401;
  EXPECT_EQ(report_json(server_.base()),
            "error: 服务器拒绝访问（检查 token）：HTTP status client error (401 Unauthorized) for url (" +
                server_.base() + "/articles)");
  server_.list_status = 200;
  for (const char* body : {"<html><body>hi</body></html>", R"({"articles":null})", R"({"other":[]})",
                           R"({"articles":[],"articles":[]})"}) {
    server_.list_body = body;
    EXPECT_EQ(report_json(server_.base()), "error: error decoding response body") << body;
  }
  server_.list_body = R"({"articles":[],"next":{"x":[1,2]}})";
  EXPECT_TRUE(run(server_.base()));

  mirl::desktop::testing::RawHttpServer raw("HTTP/1.1 401 Nope\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const std::string raw_base = "http://127.0.0.1:" + std::to_string(raw.port());
  EXPECT_EQ(report_json(raw_base),
            "error: 服务器拒绝访问（检查 token）：HTTP status client error (401 Nope) for url (" + raw_base +
                "/articles)");
}

TEST_F(SyncRun, AUserAndPasswordInTheAddressAreNeitherSentNorShown) {
  server_.list_status = 401;
  const std::string port = server_.base().substr(std::string("http://127.0.0.1:").size());
  for (const std::string& written : {"http://alice:S3CRETPW@127.0.0.1:" + port, "http://alice@127.0.0.1:" + port + "/",
                                     " http://:S3CRETPW@127.0.0.1:" + port + "// "}) {
    EXPECT_EQ(report_json(written),
              "error: 服务器拒绝访问（检查 token）：HTTP status client error (401 Unauthorized) for url (" +
                  server_.base() + "/articles)")
        << written;
  }
  const auto lists = server_.seen("GET", "/articles");
  ASSERT_EQ(lists.size(), 3u);
  for (const auto& l : lists) EXPECT_EQ(l.authorization, "Bearer tok");
}

TEST(SyncBase, UserPartDroppedTrimmedAndWithoutTrailingSlashes) {
  struct Case {
    const char* written;
    const char* base;
  } cases[] = {
      {"https://alice:S3CRETPW@sync.example.test/api/", "https://sync.example.test/api"},
      {"https://alice@sync.example.test", "https://sync.example.test"},
      {"  https://:pw@sync.example.test:8443//  ", "https://sync.example.test:8443"},
      {"https://sync.example.test/api//", "https://sync.example.test/api"},
      {"https://Sync.Example.test", "https://Sync.Example.test"},  // written as given when there is nothing to drop
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::normalise_base(c.written), c.base) << c.written;
}

TEST_F(SyncRun, NoServerMeansNoConnection) {
  std::string base;
  {
    FakeServer gone;
    base = gone.base();
  }
  EXPECT_EQ(report_json(base), "error: 连接服务器失败：error sending request for url (" + base + "/articles)");
}

TEST_F(SyncRun, StalledListBodyIsADecodeError) {
  // The head comes at once; the body never ends.
  std::atomic<bool> release{false};
  LoopbackServer stall([&](httplib::Server& s) {
    s.Get("/articles", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "application/json", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write("{\"articles\":", 12);
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!release.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        return false;
      });
    });
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = sync::run_sync(handle_, lib_.store(), "http://127.0.0.1:" + std::to_string(stall.port()), "tok",
                          sync::SyncLimits{10s, 1s});
  const auto took = std::chrono::steady_clock::now() - start;
  release.store(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error decoding response body");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 9s);  // the body's own limit, not the head's
}

TEST_F(SyncRun, EndlessAnswersStopAtTheirCap) {
  server_.list_endless = true;
  EXPECT_EQ(report_json(server_.base()), "error: 服务器的回答过大（超过 32 MiB），已停止读取");

  server_.list_endless = false;
  const auto a = summary("a1", "https://a.test/1", 100, 10);
  const auto b = summary("b1", "https://b.test/1", 90, 10);
  server_.set_list({a, b});
  server_.set_detail(detail_of(b));
  server_.details["a1"] = Detail{200, "", Detail::Kind::Endless};
  auto r = run(server_.base());
  ASSERT_TRUE(r) << r.error();
  // The other article still comes; the endless one is a line of its own.
  EXPECT_EQ(r->pulled, 1u);
  EXPECT_EQ(r->errors,
            (std::vector<std::string>{"下行 https://a.test/1：服务器的回答过大（超过 16 MiB），已停止读取"}));
}

TEST_F(SyncRun, PushesLocalEntriesNewestFirst) {
  lib_.run("INSERT INTO articles (id, url, title, content_html, added_at, saved_reason, personal_notes, revisit_type, "
           "kind) VALUES ('n1', 'note://n1', 'note', '', 300, 'r\"1', '', 'NONE', 'note')");
  lib_.run("INSERT INTO articles (id, url, title, content_html, added_at, focus_questions, revisit_condition, "
           "revisit_type) VALUES ('a1', 'https://a.test/1', 't', '', 100, 'q?', 'later', 'DATE')");
  lib_.run("INSERT INTO articles (id, url, title, content_html, added_at) VALUES ('a2', 'https://a.test/2', 't', '', "
           "200)");
  lib_.add_article("a3", 400, "https://a.test/listed");
  server_.set_list({summary("S3", "https://a.test/listed", 1, 0)});
  server_.link_status = {{"https://a.test/2", 409}};
  auto r = run(server_.base());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pushed, 2u);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"上行 https://a.test/2：409 Conflict"}));
  const auto posts = server_.seen("POST", "/links");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].body, R"({"context":{"focus_questions":"","personal_notes":"","revisit_condition":"",)"
                           R"("revisit_type":"NONE","saved_reason":"r\"1"},"url":"note://n1"})");
  EXPECT_EQ(posts[1].body, R"({"context":{"focus_questions":"","personal_notes":"","revisit_condition":"",)"
                           R"("revisit_type":"NONE","saved_reason":""},"url":"https://a.test/2"})");
  EXPECT_EQ(posts[2].body, R"({"context":{"focus_questions":"q?","personal_notes":"","revisit_condition":"later",)"
                           R"("revisit_type":"DATE","saved_reason":""},"url":"https://a.test/1"})");
  for (const auto& p : posts) {
    EXPECT_EQ(p.content_type, "application/json");
    EXPECT_EQ(p.authorization, "Bearer tok");
  }
  const auto events = progress();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[1], R"({"stage":"push","done":0,"total":3,"label":"note://n1"})");
  EXPECT_EQ(events[3], R"({"stage":"push","done":2,"total":3,"label":"https://a.test/1"})");
}

TEST_F(SyncRun, PullsOnFourWorkersWithImagesAndFailureLines) {
  std::vector<ReadingArticle> list;
  for (int i = 0; i < 10; ++i) {
    auto a = summary("s" + std::to_string(i), "https://news.test/" + std::to_string(i), 1000 + i, 100);
    list.push_back(a);
    server_.set_detail(detail_of(a));
  }
  server_.set_list(list);
  server_.details["s1"].status = 404;
  server_.details["s2"].body = R"({"id":"s2"})";
  server_.details["s3"].kind = Detail::Kind::Cut;
  auto r = run(server_.base());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pulled, 7u);
  EXPECT_FALSE(r->cancelled);
  std::vector<std::string> errors = r->errors;
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"下行 https://news.test/1：404 Not Found",
                                              "下行 https://news.test/2：error decoding response body",
                                              "下行 https://news.test/3：error decoding response body"}));
  EXPECT_LE(server_.max_in_flight(), 4);
  EXPECT_GE(server_.max_in_flight(), 2);
  const auto events = progress();
  EXPECT_EQ(events.back(), R"({"stage":"done","done":10,"total":10,"label":""})");
  int pulls = 0;
  for (const auto& e : events) {
    if (e.find("\"pull\"") == std::string::npos) continue;
    ++pulls;
    auto v = mirl::json::parse(e);
    ASSERT_TRUE(v);
    EXPECT_LE(v->find("done")->as_uint(), 7u) << e;
    EXPECT_EQ(v->find("total")->as_uint(), 10u) << e;
  }
  EXPECT_EQ(pulls, 10);
  for (const auto& img : server_.seen("GET", "/images/")) EXPECT_EQ(img.authorization, "") << img.path;
  for (const auto& d : server_.seen("GET", "/articles/")) EXPECT_EQ(d.authorization, "Bearer tok") << d.path;
  auto stored = mirl::reading::get_article_detail(lib_.store(), "s0");
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->content_html.find("src=\"images/1.png\""), std::string::npos) << stored->content_html;
  EXPECT_NE(stored->content_html.find("src=\"" + server_.base() + "/images/s0/missing.png\""), std::string::npos);

  // The next run pulls only what failed, and adds no second row.
  server_.details["s1"].status = 200;
  server_.set_detail(detail_of(list[2]));
  server_.details["s3"].kind = Detail::Kind::Whole;
  const std::size_t before = server_.seen("GET", "/articles/").size();
  auto again = run(server_.base());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->pulled, 3u) << mirl::desktop::sync::serialize_sync_report(*again);
  EXPECT_EQ(server_.seen("GET", "/articles/").size() - before, 3u);
  EXPECT_EQ(mirl::reading::list_articles(lib_.store())->size(), 10u);
}

TEST_F(SyncRun, AtMostFiveLinesThenTheNote) {
  for (int i = 0; i < 3; ++i) lib_.add_article("l" + std::to_string(i), 10 - i, "https://local.test/" + std::to_string(i));
  std::vector<ReadingArticle> list;
  for (int i = 0; i < 4; ++i) list.push_back(summary("g" + std::to_string(i), "https://gone.test/" + std::to_string(i), 100 - i, 5));
  server_.set_list(list);
  server_.link_status = {{"local.test", 500}};
  auto r = run(server_.base());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->errors.size(), 6u);
  EXPECT_EQ(r->errors[0], "上行 https://local.test/0：500 Internal Server Error");
  EXPECT_EQ(r->errors[2], "上行 https://local.test/2：500 Internal Server Error");
  EXPECT_TRUE(r->errors[3].starts_with("下行 https://gone.test/"));
  EXPECT_TRUE(r->errors[4].ends_with("：404 Not Found"));
  EXPECT_EQ(r->errors[5], "……（其余错误已省略）");

  list.pop_back();
  list.pop_back();
  server_.set_list(list);
  auto five = run(server_.base());
  ASSERT_TRUE(five);
  EXPECT_EQ(five->errors.size(), 5u);
  EXPECT_EQ(std::count(five->errors.begin(), five->errors.end(), std::string(sync::kErrorsOmitted)), 0);
}

TEST_F(SyncRun, MergeRulesDecideWhatIsPulled) {
  lib_.run("INSERT INTO articles (id, url, title, content_html, added_at, word_count) VALUES "
           "('p0', 'https://m.test/placeholder', 't', '', 1, 0), ('z0', 'https://m.test/zero', 't', '', 2, 0), "
           "('k0', 'https://m.test/kept', 't', '<p>k</p>', 3, 3)");
  std::vector<ReadingArticle> list = {summary("P", "https://m.test/placeholder", 5, 5),
                                      summary("Z", "https://m.test/zero", 6, 0),
                                      summary("K", "https://m.test/kept", 7, 900)};
  for (const auto& a : list) server_.set_detail(detail_of(a));
  server_.set_list(list);
  auto r = run(server_.base());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pulled, 1u);
  EXPECT_EQ(r->pushed, 0u);
  const auto details = server_.seen("GET", "/articles/");
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].path, "/articles/P");
  EXPECT_EQ(mirl::reading::get_article(lib_.store(), "p0")->word_count, 5u);
  EXPECT_EQ(mirl::reading::get_article(lib_.store(), "k0")->word_count, 3u);
}

TEST_F(SyncRun, IdsStayOneSegmentAndNotesFailEveryRun) {
  auto slash = summary("a/b", "https://ids.test/1", 3, 5);
  auto dots = summary("../x", "https://ids.test/2", 2, 5);
  auto note = summary("n9", "note://n9", 1, 5);
  server_.set_list({slash, dots, note});
  server_.set_detail(detail_of(note));
  for (int round = 0; round < 2; ++round) {
    auto r = run(server_.base(), "secret-token-123");
    ASSERT_TRUE(r);
    EXPECT_NE(std::find(r->errors.begin(), r->errors.end(), "入库 note://n9：只能添加 http/https 链接"),
              r->errors.end());
    const std::string all = sync::serialize_sync_report(*r);
    EXPECT_EQ(all.find("secret-token-123"), std::string::npos);
  }
  std::vector<std::string> paths;
  for (const auto& s : server_.seen("GET", "/articles/")) paths.push_back(s.target);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/articles/..%2Fx", "/articles/a%2Fb", "/articles/n9"}));
  for (const auto& e : events_->events()) EXPECT_EQ(e.payload_json.find("secret-token-123"), std::string::npos);
  EXPECT_EQ(sync::article_detail_url("http://h", ".."), std::nullopt);
  EXPECT_EQ(sync::article_detail_url("http://h", "a?b#c d"), "http://h/articles/a%3Fb%23c%20d");
  EXPECT_EQ(sync::article_detail_url("http://h", "r0az_-.~"), "http://h/articles/r0az_-.~");
}

TEST_F(SyncRun, CancelDuringPushStopsBeforeTheNextItemAndPullsNothing) {
  for (int i = 0; i < 3; ++i) lib_.add_article("l" + std::to_string(i), 10 - i, "https://local.test/" + std::to_string(i));
  auto a = summary("s0", "https://news.test/0", 1, 5);
  server_.set_list({a});
  server_.set_detail(detail_of(a));
  server_.on_link = [] { sync::request_sync_cancel(); };
  auto r = run(server_.base());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->pushed, 1u);
  EXPECT_EQ(r->pulled, 0u);
  EXPECT_EQ(server_.seen("POST", "/links").size(), 1u);
  EXPECT_TRUE(server_.seen("GET", "/articles/").empty());
  for (const auto& e : progress()) EXPECT_EQ(e.find("\"done\",\"done\""), std::string::npos) << e;
  EXPECT_NE(progress().back().find("\"push\""), std::string::npos);
  EXPECT_TRUE(sync::sync_cancel_requested());  // stays set until the next run
}

TEST_F(SyncRun, CancelDuringPullLetsEachWorkerFinishItsItem) {
  std::vector<ReadingArticle> list;
  for (int i = 0; i < 12; ++i) {
    list.push_back(summary("s" + std::to_string(i), "https://news.test/" + std::to_string(i), 100 - i, 5));
    server_.set_detail(detail_of(list.back()));
  }
  server_.set_list(list);
  server_.on_detail = [] { sync::request_sync_cancel(); };
  auto r = run(server_.base());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  const auto asked = server_.seen("GET", "/articles/").size();
  EXPECT_GE(asked, 1u);
  EXPECT_LE(asked, 4u);
  EXPECT_EQ(r->pulled, asked);  // every item under way was stored
  for (const auto& e : progress()) EXPECT_EQ(e.find("\"stage\":\"done\""), std::string::npos) << e;
}

TEST_F(SyncRun, CancelBeforeARunIsCleared) {
  sync::request_sync_cancel();
  auto r = run(server_.base());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->cancelled);
  EXPECT_FALSE(sync::sync_cancel_requested());
  EXPECT_EQ(progress().back(), R"({"stage":"done","done":0,"total":0,"label":""})");
}

TEST_F(SyncRun, ASecondRunIsSkippedWhileTheLockIsHeld) {
  std::mutex m;
  std::condition_variable cv;
  bool in_list = false, release = false;
  server_.on_list = [&] {
    std::unique_lock lock(m);
    in_list = true;
    cv.notify_all();
    cv.wait_for(lock, 20s, [&] { return release; });
  };
  std::expected<sync::SyncReport, std::string> first;
  std::thread t([&] { first = run(server_.base()); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return in_list; }));
  }
  auto second_events = std::make_shared<Collector>();
  DesktopHandle other(std::make_shared<StateRegistry>(), second_events);
  sync::request_sync_cancel();
  auto second = sync::run_sync(other, lib_.store(), server_.base(), "tok");
  ASSERT_TRUE(second);
  EXPECT_EQ(sync::serialize_sync_report(*second),
            R"({"pulled":0,"pushed":0,"skipped":true,"cancelled":false,"errors":[]})");
  EXPECT_TRUE(second_events->events().empty());
  EXPECT_TRUE(sync::sync_cancel_requested());

  sync::run_watch_sync(other, server_.base(), "tok");
  const auto watch = second_events->events();
  ASSERT_EQ(watch.size(), 2u);
  EXPECT_EQ(watch[0].name, "reading://sync-start");
  EXPECT_EQ(watch[0].payload_json, "null");
  EXPECT_EQ(watch[1].name, "reading://synced");
  EXPECT_EQ(watch[1].payload_json, R"({"pulled":0,"pushed":0,"skipped":true,"cancelled":false,"errors":[]})");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  t.join();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->skipped);
  // Released: the next run takes the lock.
  server_.on_list = nullptr;
  auto third = run(server_.base());
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->skipped);
}

TEST_F(SyncRun, WatchRunReportsByEvents) {
  // The watch run resolves its own library: the scratch's store variable.
  sync::run_watch_sync(handle_, server_.base(), "tok");
  auto events = events_->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "reading://sync-start");
  EXPECT_EQ(events[3].name, "reading://synced");
  EXPECT_EQ(events[3].payload_json, R"({"pulled":0,"pushed":0,"skipped":false,"cancelled":false,"errors":[]})");

  server_.list_status = 500;
  sync::run_watch_sync(handle_, server_.base(), "tok");
  events = events_->events();
  EXPECT_EQ(events.back().name, "reading://sync-error");
  EXPECT_EQ(events.back().payload_json,
            "\"服务器拒绝访问（检查 token）：HTTP status server error (500 Internal Server Error) for url (" +
                server_.base() + "/articles)\"");
}

TEST_F(SyncRun, WatchRunWithoutALibrary) {
  const char* saved = std::getenv("MIRL_READING_STORE");
  std::string keep = saved ? saved : "";
  ::unsetenv("MIRL_READING_STORE");
  mirl::desktop::set_home_folder_lookup([] { return std::filesystem::path(); });
  sync::run_watch_sync(handle_, server_.base(), "tok");
  mirl::desktop::set_home_folder_lookup(nullptr);
  if (saved) ::setenv("MIRL_READING_STORE", keep.c_str(), 1);
  const auto events = events_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "reading://sync-error");
  EXPECT_EQ(events[0].payload_json, "\"阅读库不可用：无法确定用户主目录\"");
  EXPECT_TRUE(server_.seen().empty());
}

TEST(SyncBaseCheck, HttpOnlyForTheOwnMachine) {
  struct Case {
    const char* base;
    bool refused;
  } cases[] = {
      {"http://example.test", true},     {"  http://10.0.0.2:8080/x  ", true}, {"http://127.0.0.1:9", false},
      {"http://127.8.9.1", false},       {"http://[::1]:80", false},           {"http://LocalHost:3000", false},
      {"https://example.test", false},   {"localhost:80", false},              {"", false},
      {"http://localhost.evil.test", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sync::check_sync_base(c.base).has_value(), c.refused) << c.base;
}

}  // namespace
}  // namespace sync_run_itest
