// Adding and importing articles against loopback servers reached under
// public-looking names through the resolve seam, and local files in a
// scratch folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/test_hooks.hpp"
#include "mirl/reading/add.hpp"
#include "mirl/reading/notes.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/url.hpp"
#include "support/error_text.hpp"
#include "support/fixture_file.hpp"
#include "support/loopback_server.hpp"
#include "support/reading_scratch.hpp"

namespace reading_add_itest {
namespace {

namespace fs = std::filesystem;
namespace hooks = mirl::http::test_hooks;
using mirl::Result;
using mirl::reading::ReadingArticleDetail;
using mirl::testing::fixture_text;
using mirl::testing::LoopbackServer;
using mirl::testing::message;
using mirl::testing::ReadingScratch;
using namespace std::chrono_literals;

// Cleared for each test: a proxy taken from the environment would be asked for news.test and
// cdn.test, names that lead to the loopback servers only through the overrides set in name().
constexpr const char* kAddProxyVars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                         "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
// A PNG signature of eight bytes followed by plain text, so this is no picture that could be
// decoded. The import is expected to keep the bytes as sent; HtmlFileDownloadsItsAbsoluteImages
// compares them.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
// Starts with four JPEG bytes and serves as both the second picture and the cover.
const std::string kJpgBytes = std::string("\xff\xd8\xff\xe0", 4) + "jpg body";

// `origin` is used only for the footer link, `image_origin` for the two figures and the cover. The
// order of the figures matters: one.png comes first and is stored as 1.png, two.jpg as 2.jpg. The
// cover is named only in the head, so it is not numbered among them.
std::string article_page(const std::string& origin, const std::string& image_origin) {
  // Appears six times in the three paragraphs, which gives the extractor enough running text to
  // find an article, unlike kNoArticlePage.
  const std::string para =
      "The harbour lights were switched back on last night after a long winter of repairs, and the crowd "
      "that gathered along the quay stayed well past midnight to watch the boats come in. ";
  return "<!doctype html><html><head><title>Harbour lights return</title>"
         "<meta property=\"og:site_name\" content=\"News Test\">"
         "<meta property=\"og:image\" content=\"" + image_origin + "/img/cover.jpg\"></head><body>"
         "<nav><a href=\"/\">Home</a> <a href=\"/world\">World</a></nav>"
         "<article><h1>Harbour lights return</h1><p class=\"byline\">By Ada Lane</p>"
         "<p>" + para + para + "</p>"
         "<figure><img src=\"" + image_origin + "/img/one.png\" alt=\"quay\"></figure>"
         "<p>" + para + "Local shops stayed open late. " + para + "</p>"
         "<figure><img src=\"" + image_origin + "/img/two.jpg\" alt=\"boats\"></figure>"
         "<p>" + para + "The council thanked the volunteers. " + para + "</p></article>"
         "<footer><a href=\"" + origin + "/about\">About</a></footer></body></html>";
}

// One short paragraph is too little for an article: the page is served well, but its extraction
// fails.
const std::string kNoArticlePage = "<html><head><title>Nothing</title></head><body><p>Hi</p></body></html>";

// A site that records the paths it was asked for. Paths under /held/ wait
// until two such requests have arrived (or a generous deadline passes).
class Site {
 public:
  // The pattern takes GET requests for any path, so a request that a test did not expect is
  // counted too and answered with 404.
  Site()
      : server_([this](httplib::Server& s) {
          s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        }) {}

  int port() const { return server_.port(); }
  std::string origin;  // "http://name:port", set by the fixture
  // Where the pictures of the served page point. Setting it to another Site's origin lets a test
  // count picture requests apart from page requests. Server threads read both origins without the
  // lock, so they must be set before the first request.
  std::string image_origin;

  // The lock is needed because server threads write the map. Looking up with find() keeps the
  // method const and adds no entry for a path that was not asked for. A query string is not part
  // of the path.
  int count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = seen_.find(path);
    return it == seen_.end() ? 0 : it->second;
  }
  // Counts repeated requests and those answered with 404 as well, so zero means that the site was
  // not contacted.
  int total() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [p, c] : seen_) n += c;
    return n;
  }
  // The Authorization headers of every request, in order.
  std::vector<std::string> authorizations() const {
    // Returns a copy made under the lock, which the caller can read while the server goes on.
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  // Counting comes before answering, so once a client has its response the request is already in
  // the map. The inner block ends the lock before the answer is built.
  void answer(const httplib::Request& req, httplib::Response& res) {
    {
      // A unique_lock, because the wait below has to release the mutex; otherwise the second
      // request could not get in to raise the count.
      std::unique_lock lock(mutex_);
      ++seen_[req.path];
      if (req.has_header("Authorization")) authorizations_.push_back(req.get_header_value("Authorization"));
      if (req.path.starts_with("/held/")) {
        // Never lowered, so once two requests have met, later ones under /held/ pass without
        // waiting.
        ++held_;
        cv_.notify_all();
        // The result is ignored on purpose of the flow: after 60 seconds a lone request is
        // answered all the same, so a test that fails to send two ends with a failed check instead
        // of hanging.
        cv_.wait_for(lock, 60s, [this] { return held_ >= 2; });
      }
    }
    if (req.path == "/img/one.png" || req.path == "/held/one.png") return res.set_content(kPngBytes, "image/png");
    if (req.path == "/img/two.jpg") return res.set_content(kJpgBytes, "image/jpeg");
    if (req.path == "/img/cover.jpg") return res.set_content(kJpgBytes, "image/jpeg");
    if (req.path == "/a" || req.path == "/held/a") return res.set_content(article_page(origin, image_origin), "text/html");
    if (req.path == "/plain") return res.set_content(kNoArticlePage, "text/html");
    // Picture bytes and four null bytes behind a text/html type: the header claims a page, and
    // only the content shows that it is none.
    if (req.path == "/picture") return res.set_content(kPngBytes + std::string(4, '\0'), "text/html");
    // The body is readable HTML, so it is the status that has to make the fetch fail.
    res.status = 404;
    res.set_content("<html><body>not here</body></html>", "text/html");
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, int> seen_;
  std::vector<std::string> authorizations_;
  int held_ = 0;
  // Declared last, so it is built after the mutex, the map and the counters and destroyed before
  // them; its handlers use these members.
  LoopbackServer server_;
};

// A reading clock whose first two reads wait for each other: two operations
// that both passed their url lookup meet here before either inserts.
class MeetingClock final : public mirl::Clock {
 public:
  std::string_view debug_name() const override { return "MeetingClock"; }
  mirl::LocalDate today_local_date() const override { return {}; }
  // The first caller sleeps until the second arrives, and both then get the same time, 1,000
  // milliseconds after the epoch. The count is not reset, so a third read returns at once and one
  // clock serves one pair of operations. If no second caller comes, the wait ends after 60
  // seconds.
  mirl::UtcTime now_utc() const override {
    std::unique_lock lock(mutex_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, 60s, [this] { return arrived_ >= 2; });
    return mirl::UtcTime(std::chrono::milliseconds(1'000));
  }

 private:
  // Mutable because the clock's interface makes now_utc() const, while the meeting has to change
  // this state.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable int arrived_ = 0;
};

// Gives each test a scratch library and two sites, news.test for pages and cdn.test for pictures
// on another host. Environment and network hooks are shared by the whole process, so TearDown puts
// them back.
class ReadingAdd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kAddProxyVars) {
      // The value is copied into a string before unsetenv(), as the pointer from getenv() need not
      // stay valid after it. Variables that were not set are not recorded and so stay unset
      // afterwards.
      if (const char* old = std::getenv(v)) saved_env_[v] = old;
      ::unsetenv(v);
    }
    name(news_, "news.test");
    name(cdn_, "cdn.test");
    // By default each site serves its own pictures; tests that want them elsewhere change this
    // before the first request.
    news_.image_origin = news_.origin;
    cdn_.image_origin = cdn_.origin;
  }
  void TearDown() override {
    // The overrides and the allowed ports belong to servers that end with this test, so they must
    // not reach the next one.
    hooks::reset();
    for (const auto& [k, v] : saved_env_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  // An entry reads host, port and target address, joined by colons. The full list gathered so far
  // is handed over with each call, so naming cdn.test keeps news.test in it. The loopback port has
  // to be allowed as well, since the name leads to 127.0.0.1.
  void name(Site& site, const std::string& host) {
    resolve_.push_back(host + ":" + std::to_string(site.port()) + ":127.0.0.1");
    hooks::set_resolve_overrides(resolve_);
    hooks::allow_loopback_port(static_cast<std::uint16_t>(site.port()));
    site.origin = "http://" + host + ":" + std::to_string(site.port());
  }

  // The condition is pasted into the SQL, so it must be a literal from the test; the default "1"
  // holds for each row. A database error gives -1, which no test expects, so it cannot pass for an
  // empty table.
  std::int64_t rows(const std::string& where = "1") const {
    mirl::sqlite::Database db = s_.db();
    auto q = db.prepare("SELECT count(*) FROM articles WHERE " + where);
    if (!q || !q->query_row()) return -1;
    return q->column_int64(0).value_or(-1);
  }

  // Three outcomes stay apart: an empty optional for a stored NULL, "(no row)" when the article is
  // not found or the query fails, and "(error)" when the column cannot be read.
  std::optional<std::string> cover_file(const std::string& id) const {
    mirl::sqlite::Database db = s_.db();
    auto q = db.prepare("SELECT cover_file FROM articles WHERE id = ?1");
    if (!q || !q->bind_text(1, id) || !q->query_row()) return std::string("(no row)");
    return q->column_optional_text(0).value_or(std::string("(error)"));
  }

  // With the error code the iterator does not throw when the images folder does not exist yet, and
  // the list is empty. The order of entries is not fixed, so compare it only with lists of at most
  // one name.
  std::vector<std::string> image_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s_.root() / "images", ec)) out.push_back(e.path().filename());
    return out;
  }

  // Binary mode keeps the bytes as given, which the encoding tests need. The stream is a temporary
  // that closes at the end of its statement, so the file is complete before its path is returned.
  fs::path write_file(const std::string& name, const std::string& bytes) const {
    const fs::path p = s_.base() / "in" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // On an error this records a failure with its message and returns an empty detail, so the test
  // goes on to its other checks without dereferencing a failed result.
  ReadingArticleDetail ok(Result<ReadingArticleDetail> r) const {
    EXPECT_TRUE(r) << (r ? "" : message(r.error()));
    return r ? std::move(*r) : ReadingArticleDetail{};
  }

  ReadingScratch s_;
  Site news_;
  Site cdn_;
  // Kept between calls of name(), which hands over the list as a whole.
  std::vector<std::string> resolve_;
  std::map<std::string, std::string> saved_env_;
};

TEST_F(ReadingAdd, AddByUrlStoresTheArticleWithLocalImagesAndCover) {
  const std::string url = news_.origin + "/a";
  // The spaces around the address must be trimmed: the stored address is compared with the bare
  // one below.
  const ReadingArticleDetail d = ok(mirl::reading::add_article_from_url(s_.store(), "  " + url + "  "));
  const std::string& id = d.article.id;
  ASSERT_EQ(id.size(), 13u);
  EXPECT_EQ(d.article.url, url);
  EXPECT_EQ(d.article.title, "Harbour lights return");
  EXPECT_EQ(d.article.kind, "article");
  EXPECT_EQ(d.article.parse_status, "ok");
  EXPECT_GT(d.article.word_count, 0u);
  const fs::path dir = s_.root() / "images" / id;
  EXPECT_TRUE(fs::exists(dir / "1.png"));
  EXPECT_TRUE(fs::exists(dir / "2.jpg"));
  EXPECT_TRUE(fs::exists(dir / "cover.jpg"));
  EXPECT_EQ(cover_file(id), "cover.jpg");
  // The HTML points at the local copies, while the Markdown keeps the addresses from the web; the
  // next checks pin both directions.
  EXPECT_NE(d.content_html.find("images/1.png"), std::string::npos) << d.content_html;
  EXPECT_NE(d.content_html.find("images/2.jpg"), std::string::npos) << d.content_html;
  EXPECT_EQ(d.content_html.find("/img/one.png"), std::string::npos);
  ASSERT_TRUE(d.markdown);
  EXPECT_NE(d.markdown->find("/img/one.png"), std::string::npos) << *d.markdown;
  EXPECT_EQ(d.markdown->find("images/1.png"), std::string::npos);
  EXPECT_EQ(news_.count("/a"), 1);

  // The fragment is dropped before the lookup, so "/a#c" finds the row of "/a". The request count
  // stays at 1, which shows that the stored article is returned without a second fetch.
  const ReadingArticleDetail again = ok(mirl::reading::add_article_from_url(s_.store(), url + "#c"));
  EXPECT_EQ(again, d);
  EXPECT_EQ(news_.count("/a"), 1);
  EXPECT_EQ(rows(), 1);
}

// A user name and password in an address are neither kept nor sent: not
// with the page, its images or its cover, not in the stored address or the
// quick-add title.
TEST_F(ReadingAdd, CredentialsInAnAddressAreDroppedAndNeverSent) {
  const auto with_user = [](const std::string& origin, const std::string& user) {
    return "http://" + user + "@" + origin.substr(std::string("http://").size());
  };
  // The served page now names its pictures and cover with a user part on the other host, which
  // covers addresses that come from the page and not from the caller.
  news_.image_origin = with_user(cdn_.origin, "img:secret");
  const ReadingArticleDetail d =
      ok(mirl::reading::add_article_from_url(s_.store(), with_user(news_.origin, "user:pw") + "/a"));
  EXPECT_EQ(d.article.url, news_.origin + "/a");
  EXPECT_EQ(news_.count("/a"), 1);
  // These counts give the empty header lists below their meaning: the requests did arrive, and
  // they came without an Authorization header.
  EXPECT_EQ(cdn_.count("/img/one.png"), 1);
  EXPECT_EQ(cdn_.count("/img/two.jpg"), 1);
  EXPECT_EQ(cdn_.count("/img/cover.jpg"), 1);
  EXPECT_NE(d.content_html.find("images/1.png"), std::string::npos) << d.content_html;
  EXPECT_TRUE(news_.authorizations().empty());
  EXPECT_TRUE(cdn_.authorizations().empty());

  const ReadingArticleDetail quick = ok(mirl::reading::quick_add_article(s_.store(), "http://user:pw@a.test:8080/x"));
  EXPECT_EQ(quick.article.url, "http://a.test:8080/x");
  // The port remains in the title; only the part before the at sign goes.
  EXPECT_EQ(quick.article.title, "a.test:8080");
  EXPECT_EQ(rows("url LIKE '%pw%' OR title LIKE '%pw%'"), 0);
}

TEST_F(ReadingAdd, AddByUrlFailuresWriteNothing) {
  // Answered with 404 and a readable body, which must not be stored as an article.
  auto missing = mirl::reading::add_article_from_url(s_.store(), news_.origin + "/gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, mirl::ErrorKind::FetchFailed) << message(missing.error());
  auto plain = mirl::reading::add_article_from_url(s_.store(), news_.origin + "/plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(message(plain.error()), "无法提取正文: 没有找到可阅读的正文");
  // Refused for its scheme; the total at the end shows that no request was made for it to this
  // site.
  auto refused = mirl::reading::add_article_from_url(s_.store(), "ftp://x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "只能添加 http/https 链接");
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(image_folders().empty());
  // An image served as a page is refused, not stored as an article.
  auto binary = mirl::reading::add_article_from_url(s_.store(), news_.origin + "/picture");
  ASSERT_FALSE(binary);
  EXPECT_EQ(message(binary.error()), "抓取失败: 网页内容不是文本（可能是图片、PDF 或其他文件），无法保存为文章");
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(news_.count("/gone"), 1);
  EXPECT_EQ(news_.count("/plain"), 1);
  EXPECT_EQ(news_.count("/picture"), 1);
  // One request each for the missing page, the page without an article and the picture.
  EXPECT_EQ(news_.total(), 3);  // no image of the page without an article was fetched
}

// The title is the host with its port if it has one, "h:8080" or "h", and nothing is fetched.
// "pending" marks a row that has no content yet, so its counts are zero and its Markdown is
// absent.
TEST_F(ReadingAdd, QuickAddStoresAPendingPlaceholder) {
  struct Case {
    std::string url;
    std::string title;
  };
  for (const Case& c : {Case{"https://h:8080/x/y", "h:8080"}, Case{"https://h", "h"}}) {
    const ReadingArticleDetail d = ok(mirl::reading::quick_add_article(s_.store(), c.url));
    EXPECT_EQ(d.article.title, c.title) << c.url;
    EXPECT_EQ(d.content_html, "");
    EXPECT_EQ(d.article.word_count, 0u);
    EXPECT_EQ(d.article.reading_minutes, 0u);
    EXPECT_EQ(d.article.parse_status, "pending");
    EXPECT_EQ(d.markdown, std::nullopt);
    EXPECT_EQ(d.article.site_name, "");
  }
  auto refused = mirl::reading::quick_add_article(s_.store(), "ftp://x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "只能添加 http/https 链接");
  EXPECT_EQ(rows(), 2);
  // Neither site was contacted, neither for the stored rows nor for the refused one.
  EXPECT_EQ(news_.total() + cdn_.total(), 0);
}

TEST_F(ReadingAdd, QuickAddOfAStoredUrlReturnsTheRowWhateverItsStatus) {
  s_.add_article("x1", 100, "https://h/done");
  // The status is written straight into the table to get a failed row without a failing fetch.
  s_.run("UPDATE articles SET parse_status = 'failed', parse_error = 'boom' WHERE id = 'x1'");
  auto before = mirl::reading::get_article_detail(s_.store(), "x1");
  ASSERT_TRUE(before);
  // Expected to return the failed row unchanged, with the fragment ignored: quick add neither
  // resets the status nor tries again.
  const ReadingArticleDetail d = ok(mirl::reading::quick_add_article(s_.store(), "https://h/done#frag"));
  EXPECT_EQ(d, *before);
  EXPECT_EQ(rows(), 1);
}

TEST_F(ReadingAdd, BrowserPageRefusalsComeBeforeAnyLookup) {
  const std::string url = news_.origin + "/a";
  // With this address already stored, a lookup made first would return the row and hide the
  // refusal that the loop expects.
  s_.add_article("x1", 100, url);
  // The first text is blank only if the ideographic space U+3000 counts as white space too; the
  // second is one byte over the limit.
  for (const std::string& html : {std::string(" \n\t\u3000 "), std::string(mirl::reading::kMaxImportedTextBytes + 1, 'a')}) {
    auto r = mirl::reading::import_browser_page(s_.store(), url, html);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "抓取失败: 浏览器页面内容为空或过大");
  }
  auto refused = mirl::reading::import_browser_page(s_.store(), "ftp://x", "<p>x</p>");
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "只能添加 http/https 链接");

  // Once the page passes the checks the stored row wins, and the HTML handed in is not used.
  const ReadingArticleDetail stored = ok(mirl::reading::import_browser_page(s_.store(), url, "<p>ignored</p>"));
  EXPECT_EQ(stored.article.id, "x1");
  EXPECT_EQ(stored.content_html, "<p>x1</p>");
  EXPECT_EQ(news_.total(), 0);
}

TEST_F(ReadingAdd, BrowserPageIsStoredWithoutAskingItsSite) {
  news_.image_origin = cdn_.origin;
  const std::string url = news_.origin + "/a";
  const ReadingArticleDetail d =
      ok(mirl::reading::import_browser_page(s_.store(), url, article_page(news_.origin, cdn_.origin)));
  EXPECT_EQ(d.article.url, url);
  EXPECT_EQ(d.article.title, "Harbour lights return");
  EXPECT_TRUE(fs::exists(s_.root() / "images" / d.article.id / "1.png"));
  EXPECT_EQ(cover_file(d.article.id), "cover.jpg");
  // The page's text came with the call, so its own site is not asked, while the pictures on the
  // other host are still downloaded.
  EXPECT_EQ(news_.total(), 0);
  EXPECT_EQ(cdn_.count("/img/one.png"), 1);
}

// A page without an article whose og:title shows nothing (a zero-width
// space) is stored under the name its title element gives, else its host.
TEST_F(ReadingAdd, BrowserPageWithAnInvisibleOgTitleIsStoredUnderItsTitleElement) {
  // U+200B is not white space in Unicode, so ordinary trimming leaves it and the og:title would
  // look filled.
  const std::string zero_width = "\u200b";
  // The delimiter is needed because the script link holds a closing bracket followed by a quote,
  // which would end a plain raw string.
  const std::string script_link = R"html(<body><a href="javascript:void(0)">Open the viewer</a></body>)html";
  // The pictures have only data-src and no src, and there is hardly any text, so this body stands
  // for pages from which no article is extracted.
  const std::string lazy_images = R"(<body><div><h2>North gate</h2><img class="lazy" data-src="/img/one.png"></div>)"
                                  R"(<div><h2>South gate</h2><img class="lazy" data-src="/img/two.jpg"></div></body>)";
  struct Case {
    std::string head;
    std::string body;
    std::string want;
  };
  const std::string host = mirl::url::parse(news_.origin)->host;
  // The first three fall back to the title element, the fourth finds that one invisible as well
  // and takes the host, and the last shows that a visible og:title still comes first.
  const std::vector<Case> cases = {
      {"<meta property=\"og:title\" content=\"" + zero_width + "\"><title>Orchard ledger</title>", script_link,
       "Orchard ledger"},
      {"<meta property=\"og:title\" content=\"" + zero_width + " \"><title>Two gates</title>", lazy_images,
       "Two gates"},
      {"<meta property=\"og:title\" content=\"" + zero_width + "\"><title> Kiln &amp; glaze </title>", lazy_images,
       "Kiln & glaze"},
      {"<meta property=\"og:title\" content=\"" + zero_width + "\"><title>" + zero_width + "</title>", script_link,
       host},
      {"<meta property=\"og:title\" content=\"Named in the head\"><title>Orchard ledger</title>", lazy_images,
       "Named in the head"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new address for each case: with a repeated one the import would return the row of the case
    // before.
    const std::string url = news_.origin + "/untitled/" + std::to_string(++n);
    const ReadingArticleDetail d =
        ok(mirl::reading::import_browser_page(s_.store(), url, "<html><head>" + c.head + "</head>" + c.body + "</html>"));
    EXPECT_EQ(d.article.title, c.want) << c.head;
    // Read back from the library as well, so a title that is right only in the returned detail
    // does not pass.
    EXPECT_EQ(ok(mirl::reading::get_article_detail(s_.store(), d.article.id)).article.title, c.want) << c.head;
  }
}

TEST_F(ReadingAdd, TwoAddsOfOneUrlAtOnceGiveOneRowAndOneFolder) {
  // The server holds each request under /held/ until the other has arrived, so both adds are past
  // their url lookup before either can have the page to insert.
  const std::string url = news_.origin + "/held/a";
  s_.db();  // the library exists: a first open of a new file is not what races here
  // Starts as an error, so a thread that stores no result cannot pass the checks. Each thread
  // writes a variable of its own, read only after join().
  Result<ReadingArticleDetail> first = std::unexpected(mirl::CoreError{});
  Result<ReadingArticleDetail> second = std::unexpected(mirl::CoreError{});
  std::thread a([&] { first = mirl::reading::add_article_from_url(s_.store(), url); });
  std::thread b([&] { second = mirl::reading::add_article_from_url(s_.store(), url); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << message(first.error());
  ASSERT_TRUE(second) << message(second.error());
  // Both really fetched; the second did not just find the row of the first.
  EXPECT_EQ(news_.count("/held/a"), 2);
  EXPECT_EQ(first->article.id, second->article.id);
  EXPECT_EQ(rows(), 1);
  // The add that loses the race must return the winner's row and leave no picture folder under its
  // own id.
  EXPECT_EQ(image_folders(), std::vector<std::string>{first->article.id});
}

TEST_F(ReadingAdd, TwoBrowserPagesAndTwoQuickAddsAtOnceGiveOneRowEach) {
  s_.db();
  // A browser import does not fetch the page, so /held/ cannot bring two of them together. The
  // clock does it instead, as each import reads it before the insert.
  mirl::reading::set_reading_clock(std::make_shared<MeetingClock>());
  news_.image_origin = cdn_.origin;
  const std::string page = article_page(news_.origin, cdn_.origin);
  const std::string url = news_.origin + "/a";
  // Two separate elements, one for each thread; the vector must not change its size while they
  // run.
  std::vector<Result<ReadingArticleDetail>> got(2, std::unexpected(mirl::CoreError{}));
  {
    std::thread a([&] { got[0] = mirl::reading::import_browser_page(s_.store(), url, page); });
    std::thread b([&] { got[1] = mirl::reading::import_browser_page(s_.store(), url, page); });
    a.join();
    b.join();
  }
  ASSERT_TRUE(got[0]) << message(got[0].error());
  ASSERT_TRUE(got[1]) << message(got[1].error());
  EXPECT_EQ(got[0]->article.id, got[1]->article.id);
  EXPECT_EQ(cdn_.count("/img/one.png"), 2);  // both downloaded before either inserted
  EXPECT_EQ(image_folders(), std::vector<std::string>{got[0]->article.id});

  // A new clock for the second pair: the first one has already counted two arrivals and would let
  // both quick adds through without waiting.
  mirl::reading::set_reading_clock(std::make_shared<MeetingClock>());
  {
    std::thread a([&] { got[0] = mirl::reading::quick_add_article(s_.store(), "https://q.test/x"); });
    std::thread b([&] { got[1] = mirl::reading::quick_add_article(s_.store(), "https://q.test/x"); });
    a.join();
    b.join();
  }
  ASSERT_TRUE(got[0]) << message(got[0].error());
  ASSERT_TRUE(got[1]) << message(got[1].error());
  EXPECT_EQ(got[0]->article.id, got[1]->article.id);
  EXPECT_EQ(rows("url = 'https://q.test/x'"), 1);
  // One row from the browser pages and one from the quick adds.
  EXPECT_EQ(rows(), 2);
}

// Local files: no servers are asked for anything.
TEST_F(ReadingAdd, ImportTellsTheKindByExtensionAndText) {
  struct Case {
    std::string name;
    std::string text;
    std::string kind;  // "markdown", "html" or "note"
  };
  // Extensions match in any case, and an html tag in the text outweighs them, even inside a code
  // block as in b.md. Leading spaces before the doctype do not matter. The four Markdown texts
  // differ because the address is made from the text, and equal texts would share a row.
  const std::vector<Case> cases = {
      {"a.md", "# One\nbody", "markdown"},
      {"a.MD", "# Two\nbody", "markdown"},
      {"a.Markdown", "# Three\nbody", "markdown"},
      {"a.mkd", "# Four\nbody", "markdown"},
      {"a.txt", "<HTML><body><p>Hi</p></body></HTML>", "html"},
      {"b.md", "# Code\n\n```\n<html>\n```\n", "html"},
      {"c.txt", "  <!DOCTYPE html><title>t</title><p>x</p>", "html"},
      {"d.txt", "plain words", "note"},
  };
  for (const Case& c : cases) {
    const fs::path p = write_file(c.name, c.text);
    const ReadingArticleDetail d = ok(mirl::reading::import_local_file(s_.store(), p.string()));
    if (c.kind == "note") {
      EXPECT_EQ(d.article.kind, "note") << c.name;
      // A note takes its address from its id, not from its text, so it has no digest to compare.
      EXPECT_EQ(d.article.url, "note://" + d.article.id) << c.name;
      continue;
    }
    EXPECT_EQ(d.article.kind, "article") << c.name;
    EXPECT_EQ(d.article.site_name, "本地导入") << c.name;
    EXPECT_EQ(d.article.url, mirl::reading::local_file_url(c.text)) << c.name;
    if (c.kind == "markdown") {
      EXPECT_EQ(d.markdown, c.text) << c.name;
    } else {
      EXPECT_NE(d.markdown, std::optional<std::string>(c.text)) << c.name;  // not taken as Markdown
    }
  }
}

// A pipe or a folder answers at once with an error and adds nothing; a pipe
// that nobody writes must not hold the import.
TEST_F(ReadingAdd, ImportRefusesAnythingButARegularFile) {
  const fs::path fifo = s_.base() / "notes.md";
  // Nobody opens the pipe for writing, so a plain blocking open for reading would wait without
  // end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Carries the .md extension like the pipe, so the refusal cannot be due to the name.
  const fs::path folder = s_.base() / "folder.md";
  fs::create_directory(folder);
  const std::vector<std::pair<fs::path, std::string>> cases = {{fifo, "not a regular file"}, {folder, "Is a directory"}};
  for (const auto& [p, want] : cases) {
    // Runs on a thread of its own so that the wait below can time out. The future's destructor
    // waits for that thread, which is why a stuck reader has to be released before the test can
    // end.
    auto pending = std::async(std::launch::async, [&] { return mirl::reading::import_local_file(s_.store(), p.string()); });
    if (pending.wait_for(10s) != std::future_status::ready) {
      // Let a reader stuck on the pipe see its end, so the test can finish.
      const int w = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      ADD_FAILURE() << p << " held the import";
    }
    const auto got = pending.get();
    ASSERT_FALSE(got.has_value()) << p;
    // The whole message is compared, path included, so each kind of file must give its own reason.
    EXPECT_EQ(message(got.error()), "I/O error for " + p.string() + ": " + want);
  }
  EXPECT_EQ(rows(), 0);
}

// The address is the prefix followed by 16 hex digits, the first eight bytes of the SHA-256 of the
// text.
TEST_F(ReadingAdd, LocalFileUrlIsTheDigestPrefix) {
  // sha256sum of "abc" and of the empty text.
  EXPECT_EQ(mirl::reading::local_file_url("abc"), "local-file://ba7816bf8f01cfea");
  // Empty text has a digest too, so this function gives an address even for text that the import
  // itself refuses as blank.
  EXPECT_EQ(mirl::reading::local_file_url(""), "local-file://e3b0c44298fc1c14");
}

// ".md" is a name without an extension, so the file is a note and not Markdown, and the whole name
// becomes its title.
TEST_F(ReadingAdd, NamesWithoutStemOrExtension) {
  const ReadingArticleDetail dot = ok(mirl::reading::import_local_file(s_.store(), write_file(".md", "hello").string()));
  EXPECT_EQ(dot.article.kind, "note");
  EXPECT_EQ(dot.article.title, ".md");
  const fs::path x = write_file("x.txt", "same words");
  const ReadingArticleDetail one = ok(mirl::reading::import_local_file(s_.store(), x.string()));
  // Importing one file twice gives two notes, since a note's address comes from its fresh id;
  // compare OneHtmlTextInTwoFilesIsOneRow.
  const ReadingArticleDetail two = ok(mirl::reading::import_local_file(s_.store(), x.string()));
  EXPECT_NE(one.article.id, two.article.id);
  EXPECT_EQ(one.article.title, "x");
  EXPECT_EQ(two.article.title, "x");
  // One from ".md" and two from "x.txt".
  EXPECT_EQ(rows("kind = 'note'"), 3);
}

TEST_F(ReadingAdd, OneHtmlTextInTwoFilesIsOneRow) {
  const std::string html = "<html><head><title>Nothing</title></head><body><p>Hi</p><script>x()</script></body></html>";
  const ReadingArticleDetail d = ok(mirl::reading::import_local_file(s_.store(), write_file("page.html", html).string()));
  // The name plays no part in the address, so the copy finds the first row and keeps its title
  // "page".
  const ReadingArticleDetail again = ok(mirl::reading::import_local_file(s_.store(), write_file("copy.htm", html).string()));
  EXPECT_EQ(again, d);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(d.article.url, mirl::reading::local_file_url(html));
  EXPECT_EQ(d.article.url.substr(0, 13), "local-file://");
  // The prefix has 13 characters and the digest part 16, 29 in all.
  EXPECT_EQ(d.article.url.size(), 13u + 16u);
  // Nothing extractable: the whole file, cleaned, under the stem.
  EXPECT_EQ(d.article.site_name, "本地导入");
  EXPECT_EQ(d.article.title, "page");
  EXPECT_EQ(d.article.excerpt, "");
  // Text that was not extracted is not counted, yet the reading time is still one minute, unlike
  // the zero of a quick add.
  EXPECT_EQ(d.article.word_count, 0u);
  EXPECT_EQ(d.article.reading_minutes, 1u);
  EXPECT_EQ(d.markdown, std::nullopt);
  EXPECT_NE(d.content_html.find("Hi"), std::string::npos) << d.content_html;
  EXPECT_EQ(d.content_html.find("<script"), std::string::npos) << d.content_html;
}

// A saved page extracts like a fetched one, with no address to resolve its
// links against: they stay as the file wrote them, and nothing is fetched.
TEST_F(ReadingAdd, ExtractableHtmlFileIsAnArticleWithLinksAsWritten) {
  const std::string html = fixture_text("import/saved_article.html");
  const ReadingArticleDetail d =
      ok(mirl::reading::import_local_file(s_.store(), write_file("tides.html", html).string()));
  EXPECT_EQ(d.article.url, mirl::reading::local_file_url(html));
  EXPECT_EQ(d.article.site_name, "本地导入");  // not the page's own "Harbour Notes"
  EXPECT_EQ(d.article.title, "Tide tables for the northern quay");
  EXPECT_EQ(d.article.byline, "Mara Quill");
  EXPECT_EQ(d.article.excerpt,
            "How the new tide tables for the northern quay were drawn up, and where to find them.");
  EXPECT_GT(d.article.word_count, 100u);
  const std::string& c = d.content_html;
  // Links and the picture must come out relative, just as the file has them, because a file import
  // has no base address.
  EXPECT_NE(c.find("href=\"../notes/survey.html\""), std::string::npos) << c;
  EXPECT_NE(c.find("href=\"#method\""), std::string::npos) << c;
  EXPECT_NE(c.find("href=\"tables/2026.html\""), std::string::npos) << c;
  EXPECT_NE(c.find("src=\"img/quay.png\""), std::string::npos) << c;
  // Script, navigation and other text around the article that the extraction has to leave out.
  for (const char* gone : {"<script", "Archive", "The boats of the quay", "quay users' club"}) {
    EXPECT_EQ(c.find(gone), std::string::npos) << gone << "\n" << c;
  }
  ASSERT_TRUE(d.markdown);
  EXPECT_NE(d.markdown->find("[survey notes](../notes/survey.html)"), std::string::npos) << *d.markdown;
  EXPECT_NE(d.markdown->find("img/quay.png"), std::string::npos) << *d.markdown;
  // Relative images have no address to download from.
  EXPECT_EQ(d.article.cover_path, std::nullopt);
  // Passes both when no folder was made and when an empty one was left for the article.
  EXPECT_TRUE(image_folders().empty() || fs::is_empty(s_.root() / "images" / d.article.id));
}

// The same page saved to a file: its absolute images (and cover) come from
// the web as for a fetched page; a relative one has nothing to resolve against.
TEST_F(ReadingAdd, HtmlFileDownloadsItsAbsoluteImages) {
  std::string html = article_page(news_.origin, cdn_.origin);
  // Put in before the file is written, so the digest below covers the changed text. It becomes the
  // last figure, after the two that can be downloaded.
  html.insert(html.find("</article>"), "<figure><img src=\"img/relative.png\" alt=\"rel\"></figure>");
  const ReadingArticleDetail d = ok(mirl::reading::import_local_file(s_.store(), write_file("a.html", html).string()));
  EXPECT_EQ(d.article.url, mirl::reading::local_file_url(html));
  const std::string& c = d.content_html;
  EXPECT_NE(c.find("src=\"images/1.png\""), std::string::npos) << c;
  EXPECT_NE(c.find("src=\"images/2.jpg\""), std::string::npos) << c;
  EXPECT_NE(c.find("src=\"img/relative.png\""), std::string::npos) << c;
  // No picture may still point at the web once its local copy exists.
  EXPECT_EQ(c.find(cdn_.origin), std::string::npos) << c;
  const fs::path folder = s_.root() / "images" / d.article.id;
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Compares the stored files byte for byte with what the server sent, which no decoding or
  // rewriting would survive.
  EXPECT_EQ(bytes(folder / "1.png"), kPngBytes);
  EXPECT_EQ(bytes(folder / "2.jpg"), kJpgBytes);
  EXPECT_EQ(cover_file(d.article.id), std::optional<std::string>("cover.jpg"));
  EXPECT_EQ(cdn_.count("/img/one.png"), 1);
  EXPECT_EQ(cdn_.count("/img/cover.jpg"), 1);
  EXPECT_EQ(news_.total(), 0);
}

// A file that names nothing is stored under its first heading or its name,
// never under an empty title.
TEST_F(ReadingAdd, UntitledHtmlFilesTakeTheirFirstHeadingOrName) {
  const std::string para =
      "Parsers read the text one token at a time, and the grammar decides what each token means in its place. "
      "A table of states keeps the work linear, so even long inputs are read in one pass without going back. ";
  // Five copies of the passage in three paragraphs, with no heading or title of their own.
  const std::string paras = "<p>" + para + para + "</p><p>" + para + "</p><p>" + para + para + "</p>";
  struct Case {
    // The first text has a Markdown heading and an html tag in its prose. The second shows that
    // markup inside the heading is dropped and two spaces become one. The third has no heading, so
    // the file name without its extension is used, space included.
    std::string name, text, want;
  } cases[] = {
      {"notes.md", "# My notes about parsers\n\nAn <html element opens the page.\n\n" + para + para + para + para,
       "My notes about parsers"},
      {"b.html", "<html><body><article><h2>Second-level  <em>start</em></h2>" + paras + "</article></body></html>",
       "Second-level start"},
      {"plain page.html", "<html><body><article>" + paras + "</article></body></html>", "plain page"},
  };
  for (const auto& c : cases) {
    const ReadingArticleDetail d = ok(mirl::reading::import_local_file(s_.store(), write_file(c.name, c.text).string()));
    EXPECT_EQ(d.article.title, c.want) << c.name;
    // Tells these from files kept whole without an article, whose word count is zero.
    EXPECT_GT(d.article.word_count, 0u) << c.name << ": stored as an extracted article";
  }
}

TEST_F(ReadingAdd, HtmlFileWithoutAnArticleIsKeptWholeAndClean) {
  const std::string html = fixture_text("import/saved_menu.html");
  const ReadingArticleDetail d =
      ok(mirl::reading::import_local_file(s_.store(), write_file("club.htm", html).string()));
  EXPECT_EQ(d.article.site_name, "本地导入");
  // The title comes from the file name, and the word count and the missing Markdown show that no
  // article was extracted.
  EXPECT_EQ(d.article.title, "club");
  EXPECT_EQ(d.article.excerpt, "");
  EXPECT_EQ(d.article.word_count, 0u);
  EXPECT_EQ(d.markdown, std::nullopt);
  const std::string& c = d.content_html;
  for (const char* kept : {"Welcome.", "href=\"events.html\"", "src=\"img/logo.png\""}) {
    EXPECT_NE(c.find(kept), std::string::npos) << kept << "\n" << c;
  }
  // Keeping the page whole does not mean keeping it active: scripts, event attributes and form
  // fields must be gone, while the text, links and pictures listed above stay.
  for (const char* gone : {"<script", "track(", "onload", "onerror", "<form", "<input"}) {
    EXPECT_EQ(c.find(gone), std::string::npos) << gone << "\n" << c;
  }
}

TEST_F(ReadingAdd, MarkdownTitlesAndLossyText) {
  // A lone rule gives no heading, so the file's stem is the title.
  const ReadingArticleDetail bare = ok(mirl::reading::import_local_file(s_.store(), write_file("bare.md", "---\n").string()));
  EXPECT_EQ(bare.article.title, "bare");
  const ReadingArticleDetail headed =
      ok(mirl::reading::import_local_file(s_.store(), write_file("h.md", "# 标题\n正文").string()));
  EXPECT_EQ(headed.article.title, "标题");
  // The text has seven code points with its hash, space and newline, and four without them, so
  // counting only the Chinese characters would not give this value.
  EXPECT_EQ(headed.article.word_count, 7u);
  // Each of the two invalid bytes becomes one replacement character. The literal is split because
  // "c" and "d" are hex digits and would otherwise join the escape before them.
  const ReadingArticleDetail lossy =
      ok(mirl::reading::import_local_file(s_.store(), write_file("bad.md", "ab\xff\xfe" "cd").string()));
  EXPECT_EQ(lossy.markdown, "ab\uFFFD\uFFFDcd");
}

// A file's byte-order mark or charset declaration decides its text, as for a
// fetched page; a file that declares nothing is told by the detector.
TEST_F(ReadingAdd, ImportedFilesHonourTheirEncoding) {
  const std::string gbk_text = mirl::testing::fixture_text("charset/undeclared/gbk.txt");
  std::string declared = mirl::testing::fixture_text("charset/undeclared/gbk.html");
  // Turns the undeclared fixture into one that names its charset, with the bytes of the text left
  // as they are.
  declared.insert(declared.find("<title>"), "<meta charset=\"gbk\">");
  // The byte-order mark of little-endian UTF-16; the loop below then writes each ASCII character
  // followed by a zero byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("# Tide notes\n\nLow water at six.\n")) utf16 += std::string{c, '\0'};
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"declared.html", declared, gbk_text},
      {"undeclared.html", mirl::testing::fixture_text("charset/undeclared/big5.html"),
       mirl::testing::fixture_text("charset/undeclared/big5.txt")},
      {"bom.md", utf16, "Low water at six."},
      {"utf8-bom.txt", "\xEF\xBB\xBF" "plain words", "plain words"},
  };
  for (const auto& c : cases) {
    const ReadingArticleDetail d = ok(mirl::reading::import_local_file(s_.store(), write_file(c.name, c.bytes).string()));
    // HTML and Markdown are searched together, so one check serves each kind of file, whether or
    // not it has Markdown.
    const std::string stored = d.content_html + "\n" + d.markdown.value_or("");
    EXPECT_NE(stored.find(c.want), std::string::npos) << c.name << "\n" << stored;
    // The bytes of U+FFFD: finding them would mean that the text was decoded with the wrong
    // charset and lost characters.
    EXPECT_EQ(stored.find("\xEF\xBF\xBD"), std::string::npos) << c.name << "\n" << stored;
    // The mark only tells the encoding and must not stay in the stored text.
    EXPECT_EQ(stored.find("\xEF\xBB\xBF"), std::string::npos) << c.name;
  }
}

TEST_F(ReadingAdd, ImportRefusals) {
  // The limit is inclusive: a text of exactly this many bytes is stored whole, and one more byte
  // is refused.
  const std::string limit(mirl::reading::kMaxImportedTextBytes, 'a');
  const ReadingArticleDetail fits = ok(mirl::reading::import_local_file(s_.store(), write_file("big.txt", limit).string()));
  EXPECT_EQ(fits.markdown->size(), limit.size());
  auto big = mirl::reading::import_local_file(s_.store(), write_file("over.txt", limit + "a").string());
  ASSERT_FALSE(big);
  EXPECT_EQ(message(big.error()), "文件过大，超出收件箱导入上限");
  auto blank = mirl::reading::import_local_file(s_.store(), write_file("blank.md", "  \n \t ").string());
  ASSERT_FALSE(blank);
  EXPECT_EQ(message(blank.error()), "文件内容为空");
  const std::string missing = (s_.base() / "in" / "missing.md").string();
  auto gone = mirl::reading::import_local_file(s_.store(), missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(message(gone.error()), "I/O error for " + missing + ": No such file or directory");
  // Only the file at the limit was stored; the three refused ones left no row.
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace reading_add_itest
