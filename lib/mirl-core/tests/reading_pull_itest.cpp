// Pulled articles merged into a library in a temporary folder, their images
// served by a loopback reading server that records every request.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "mirl/reading/pull.hpp"
#include "mirl/reading/records.hpp"
#include "reading/insert_guard.hpp"
#include "support/loopback_server.hpp"
#include "support/reading_scratch.hpp"

namespace reading_pull_itest {
namespace {

namespace fs = std::filesystem;
using mirl::reading::ReadingArticleDetail;
using mirl::testing::LoopbackServer;
using mirl::testing::ReadingScratch;

// One request as the handler saw it. The flag records only that an Authorization header was
// present, whatever its value.
struct Seen {
  std::string path;
  bool authorised = false;
};

// Serves /images/<id>/<name> as PNG bytes, except names starting "gone".
class ImageServer {
 public:
  // The handler captures this and uses mutex_ and seen_. Since server_ is the last member, both
  // are built before it can answer a request and are destroyed only after it has gone, so keep it
  // last.
  ImageServer()
      : server_([this](httplib::Server& s) {
          s.Get(R"(/images/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            {
              // The request is noted before the 404 check, so fetches that fail also appear in
              // seen(). The inner scope releases the lock before the response is built.
              std::lock_guard lock(mutex_);
              seen_.push_back({req.path, req.has_header("Authorization")});
            }
            if (req.path.find("/gone") != std::string::npos) {
              res.status = 404;
              return;
            }
            // The body is the eight-byte PNG signature followed by the path. It starts like a PNG
            // but holds no picture, and its bytes differ from path to path.
            res.set_content(std::string("\x89PNG\r\n\x1a\n", 8) + req.path, "image/png");
          });
        }) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Returns a copy made under the lock, so a test can walk the list without holding the mutex the
  // handler needs.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  LoopbackServer server_;
};

// Builds the copy a server would send. A word count of 0 also empties the HTML and the reading
// minutes, which is how the tests make an article without text. The HTML mixes an image that
// downloads, one that answers 404, an event handler and a script, so one article covers both image
// outcomes and the cleaning.
ReadingArticleDetail server_article(const std::string& id, const std::string& url, std::uint32_t words) {
  ReadingArticleDetail d;
  d.article.id = id;
  d.article.url = url;
  d.article.title = "Server " + id;
  d.article.site_name = "Site";
  d.article.excerpt = "An excerpt";
  d.article.byline = "Ann";
  // A path on the server's own disk, which means nothing locally. The tests expect only the file
  // name to survive, first in the request /images/S1/cover.png and then in the local image folder.
  d.article.cover_path = "/srv/images/" + id + "/cover.png";
  d.article.word_count = words;
  d.article.reading_minutes = words == 0 ? 0 : 2;
  d.article.added_at = 1'000;
  d.article.last_opened_at = 2'000;
  d.article.progress_percent = 40;
  d.article.progress_anchor = "p3";
  d.article.parse_status = "ok";
  d.article.kind = "article";
  d.content_html = words == 0 ? "" :
      "<p>Text</p><img src=\"images/a.png\"><img src=\"images/gone.png\" onerror=\"alert(1)\"><script>x()</script>";
  d.markdown = "Text";
  d.context = mirl::reading::reading_context_default();
  d.context.saved_reason = "why";
  d.context.focus_questions = "what";
  d.context.revisit_type = "DATE";
  // This annotation and the project link below are there to be dropped: a pulled article must
  // arrive with neither.
  d.annotations.push_back({"n1", id, "Text", 0, 4, "", 1, 1});
  d.context.project_links.push_back({"proj", "P", 1});
  return d;
}

// The parse state as the table holds it, including the attempt count and the retry time, read by
// plain SQL rather than through the records functions.
struct ParseColumns {
  std::string status;
  std::string error;
  std::int64_t attempts = -1;
  std::optional<std::int64_t> retry_at;
};

// The row must exist and its first three columns must not be NULL, because they are dereferenced
// directly. Only the retry time may be NULL, and it comes back as nullopt.
ParseColumns parse_columns(const ReadingScratch& lib, const std::string& id) {
  auto db = lib.db();
  auto q = db.prepare("SELECT parse_status, parse_error, parse_attempts, parse_retry_at FROM articles WHERE id = ?1");
  EXPECT_TRUE(q && q->bind_text(1, id) && q->query_row());
  return {*q->column_text(0), *q->column_text(1), *q->column_int64(2), *q->column_optional_int64(3)};
}

// SQLite cannot bind a table name as a parameter, so it is joined into the text. Callers pass
// literals.
std::int64_t row_count(const ReadingScratch& lib, const std::string& table) {
  auto db = lib.db();
  auto q = db.prepare("SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(q && q->query_row());
  return *q->column_int64(0);
}

TEST(PulledArticle, NewArticleTakesServerFieldsImagesAndCleanHtml) {
  ReadingScratch lib;
  ImageServer server;
  // The clock differs from the server's 1'000 and 2'000, so the time checks below would notice the
  // local time being stored instead.
  lib.set_now_ms(9'000);
  auto stored = mirl::reading::store_pulled_article(lib.store(), server_article("S1", "https://news.test/a#frag", 300),
                                                    "  " + server.base() + "//  ");
  ASSERT_TRUE(stored) << stored.error().text;
  const auto& a = stored->article;
  EXPECT_EQ(a.id, "S1");
  EXPECT_EQ(a.url, "https://news.test/a");
  EXPECT_EQ(a.title, "Server S1");
  EXPECT_EQ(a.byline, "Ann");
  EXPECT_EQ(a.added_at, 1'000);
  EXPECT_EQ(a.last_opened_at, 2'000);
  EXPECT_EQ(a.progress_percent, 40u);
  EXPECT_EQ(a.progress_anchor, "p3");
  // The cover path now points into the local library, under the article's id, and no longer at
  // /srv.
  EXPECT_EQ(a.cover_path, (lib.root() / "images" / "S1" / "cover.png").string());
  EXPECT_EQ(stored->context.saved_reason, "why");
  EXPECT_EQ(stored->context.revisit_type, "DATE");
  EXPECT_TRUE(stored->annotations.empty());
  EXPECT_TRUE(stored->context.project_links.empty());
  EXPECT_EQ(row_count(lib, "annotations"), 0);
  EXPECT_TRUE(fs::exists(lib.root() / "images" / "S1" / "a.png"));
  const std::string& html = stored->content_html;
  // An image that was saved keeps its relative address. The one that answered 404 gets the full
  // server address instead, so the page still names a place where it can be found.
  EXPECT_NE(html.find("src=\"images/a.png\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"" + server.base() + "/images/S1/gone.png\""), std::string::npos) << html;
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_EQ(html.find("onerror"), std::string::npos) << html;
  const auto cols = parse_columns(lib, "S1");
  EXPECT_EQ(cols.status, "ok");
  EXPECT_EQ(cols.error, "");
  EXPECT_EQ(cols.attempts, 0);
  EXPECT_EQ(cols.retry_at, std::nullopt);
  // The padded base with two slashes asks exactly the plain addresses, never with a token.
  std::vector<std::string> paths;
  for (const auto& s : server.seen()) {
    paths.push_back(s.path);
    EXPECT_FALSE(s.authorised) << s.path;
  }
  // Sorting makes the check independent of download order. Comparing the whole list also catches a
  // repeated request, which a search for single paths would miss.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/images/S1/a.png", "/images/S1/cover.png", "/images/S1/gone.png"}));
}

// The local row has the same url and 12 words, so it wins over the server's 300. The call still
// succeeds and returns the local row under its own id.
TEST(PulledArticle, StoredRowWithTextIsLeftAlone) {
  ReadingScratch lib;
  ImageServer server;
  lib.run("INSERT INTO articles (id, url, title, content_html, added_at, word_count, progress_percent) "
          "VALUES ('L1', 'https://news.test/a', 'Mine', '<p>mine</p>', 5, 12, 70)");
  auto before = mirl::reading::get_article_detail(lib.store(), "L1");
  ASSERT_TRUE(before);
  auto stored = mirl::reading::store_pulled_article(lib.store(), server_article("S1", "https://news.test/a", 300),
                                                    server.base());
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(*stored, *before);
  EXPECT_EQ(*mirl::reading::get_article_detail(lib.store(), "L1"), *before);
  // The decision has to come before any download: no request is made and no image folder appears.
  EXPECT_TRUE(server.seen().empty());
  EXPECT_FALSE(fs::exists(lib.root() / "images" / "L1"));
}

TEST(PulledArticle, PlaceholderIsFilledKeepingLocalState) {
  ReadingScratch lib;
  ImageServer server;
  // A row with no words counts as a placeholder. Each local value differs from the server's
  // (added_at 5 against 1'000, progress 20 against 40, reason 'mine' against 'why'), so the checks
  // can tell which side each field came from.
  lib.run("INSERT INTO articles (id, url, title, content_html, added_at, word_count, progress_percent, "
          "saved_reason, parse_status, parse_error, parse_attempts, parse_retry_at) VALUES ('L1', "
          "'https://news.test/a', 'news.test', '', 5, 0, 20, 'mine', 'failed', 'boom', 3, 77)");
  auto stored = mirl::reading::store_pulled_article(lib.store(), server_article("S1", "https://news.test/a", 300),
                                                    server.base());
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(stored->article.id, "L1");
  EXPECT_EQ(stored->article.title, "Server S1");
  EXPECT_EQ(stored->article.word_count, 300u);
  EXPECT_EQ(stored->article.added_at, 5);
  EXPECT_EQ(stored->article.progress_percent, 20u);
  EXPECT_EQ(stored->context.saved_reason, "mine");
  // The server sent DATE, but the local default stays. The context is kept as a whole, not filled
  // in where the local side has nothing.
  EXPECT_EQ(stored->context.revisit_type, "NONE");
  EXPECT_EQ(stored->article.cover_path, (lib.root() / "images" / "L1" / "cover.png").string());
  // The local folder, filled from the server's folder of its own id.
  EXPECT_TRUE(fs::exists(lib.root() / "images" / "L1" / "a.png"));
  // The fallback address must use S1, the id the server knows, even though the local row and
  // folder are L1.
  EXPECT_NE(stored->content_html.find(server.base() + "/images/S1/gone.png"), std::string::npos);
  // Filling the row also clears the old failure: 'boom', the 3 attempts and the retry time 77 are
  // all gone.
  const auto cols = parse_columns(lib, "L1");
  EXPECT_EQ(cols.status, "ok");
  EXPECT_EQ(cols.error, "");
  EXPECT_EQ(cols.attempts, 0);
  EXPECT_EQ(cols.retry_at, std::nullopt);
}

TEST(PulledArticle, NoWordsOnEitherSideChangesNothing) {
  ReadingScratch lib;
  ImageServer server;
  lib.run("INSERT INTO articles (id, url, title, content_html, added_at) VALUES ('L1', 'https://news.test/a', 't', "
          "'', 5)");
  auto before = mirl::reading::get_article_detail(lib.store(), "L1");
  auto copy = server_article("S1", "https://news.test/a", 0);
  // HTML with a word count of 0 does not fill an existing row. Here the count decides, not the
  // content.
  copy.content_html = "<p>server has html</p>";
  auto stored = mirl::reading::store_pulled_article(lib.store(), copy, server.base());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *before);
  EXPECT_TRUE(server.seen().empty());
}

TEST(PulledArticle, ServerIdTakenLocallyGetsANewIdButServerImages) {
  ReadingScratch lib;
  ImageServer server;
  // The id S1 belongs to a row with another url, so this is a new article that needs another id,
  // not a match.
  lib.add_article("S1", 5, "https://other.test/x");
  auto stored = mirl::reading::store_pulled_article(lib.store(), server_article("S1", "https://news.test/a", 300),
                                                    server.base());
  ASSERT_TRUE(stored) << stored.error().text;
  const std::string id = stored->article.id;
  EXPECT_NE(id, "S1");
  // The new id is 'r' followed by twelve more characters.
  EXPECT_EQ(id.size(), 13u);
  EXPECT_EQ(id[0], 'r');
  EXPECT_TRUE(fs::exists(lib.root() / "images" / id / "a.png"));
  // Images are still requested under the server's id, while the files land in the folder of the
  // new one.
  for (const auto& s : server.seen()) EXPECT_TRUE(s.path.starts_with("/images/S1/")) << s.path;
  EXPECT_EQ(row_count(lib, "articles"), 2);
}

TEST(PulledArticle, EmptyServerCopyIsStoredFailedForALocalRetry) {
  // Whitespace alone, including the full-width space, counts as no content and gets a default
  // message. An error sent by the server is kept as it is. Content with a word count of 0 is still
  // stored as ok when the article is new.
  struct Case {
    std::string content;
    std::string server_error;
    std::string status;
    std::string error;
  } cases[] = {
      {" \n\t\u3000", "", "failed", "服务器还没有解析出正文"},
      {"", "timeout upstream", "failed", "timeout upstream"},
      {"<p>text but no count</p>", "", "ok", ""},
  };
  for (const auto& c : cases) {
    ReadingScratch lib;
    ImageServer server;
    lib.set_now_ms(123'456);
    auto copy = server_article("S1", "https://news.test/a", 0);
    copy.content_html = c.content;
    copy.article.parse_error = c.server_error;
    auto stored = mirl::reading::store_pulled_article(lib.store(), copy, server.base());
    ASSERT_TRUE(stored) << stored.error().text;
    const auto cols = parse_columns(lib, "S1");
    EXPECT_EQ(cols.status, c.status) << c.content;
    EXPECT_EQ(cols.error, c.error) << c.content;
    EXPECT_EQ(cols.attempts, 0);
    // A failed row is due for retry at the current clock value, 123'456, with no attempts used. A
    // row that is ok has no retry time.
    EXPECT_EQ(cols.retry_at, c.status == "ok" ? std::nullopt : std::optional<std::int64_t>(123'456));
  }
}

TEST(PulledArticle, RefusedUrlsStoreNothing) {
  ReadingScratch lib;
  ImageServer server;
  // The first two have a scheme other than http or https; the third has a valid scheme but a
  // loopback host. That limit applies to the article's url, since the image server used throughout
  // is itself on 127.0.0.1. Only the note case pins its message.
  for (const char* url : {"note://r0000000000ab", "local-file://0123456789abcdef", "http://127.0.0.1/x"}) {
    auto stored = mirl::reading::store_pulled_article(lib.store(), server_article("S1", url, 300), server.base());
    ASSERT_FALSE(stored) << url;
    if (std::string_view(url).starts_with("note")) {
      EXPECT_EQ(stored.error().text, "只能添加 http/https 链接");
    }
  }
  EXPECT_EQ(row_count(lib, "articles"), 0);
  EXPECT_TRUE(server.seen().empty());
}

TEST(InsertGuard, LoserOfAUrlRaceGetsTheStoredRowAndLeavesNoFolder) {
  ReadingScratch lib;
  // W1 already holds the url, so the insert below breaks the unique url and the guard has to look
  // up the winner.
  lib.add_article("W1", 5, "https://news.test/a");
  const fs::path orphan = lib.root() / "images" / "N1";
  fs::create_directories(orphan);
  // Stands for images downloaded under N1 before the insert lost. No row will own them, so the
  // guard must remove the folder and its contents.
  std::ofstream(orphan / "1.png") << "x";
  auto insert = [](mirl::sqlite::Database& db) -> mirl::sqlite::DbResult<void> {
    auto st = db.prepare("INSERT INTO articles (id, url, title, content_html, added_at) VALUES "
                         "('N1', 'https://news.test/a', 't', '', 1)");
    if (!st) return std::unexpected(st.error());
    return st->run();
  };
  auto got = mirl::reading::guarded_insert(lib.store(), "https://news.test/a", "N1", insert);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->article.id, "W1");
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_EQ(row_count(lib, "articles"), 1);
}

TEST(InsertGuard, OtherFailuresPassThroughAndKeepTheFolder) {
  ReadingScratch lib;
  // Here the clash is on the id, with a different url, so there is no stored row to hand back in
  // place of the error.
  lib.add_article("N1", 5, "https://news.test/other");
  const fs::path folder = lib.root() / "images" / "N1";
  fs::create_directories(folder);
  auto insert = [](mirl::sqlite::Database& db) -> mirl::sqlite::DbResult<void> {
    auto st = db.prepare("INSERT INTO articles (id, url, title, content_html, added_at) VALUES "
                         "('N1', 'https://news.test/a', 't', '', 1)");
    if (!st) return std::unexpected(st.error());
    return st->run();
  };
  // The id was taken meanwhile: no row holds the url, so the failure stands.
  auto got = mirl::reading::guarded_insert(lib.store(), "https://news.test/a", "N1", insert);
  ASSERT_FALSE(got);
  EXPECT_EQ(mirl::fmt_core_error(got.error()), "SQLite projection error: UNIQUE constraint failed: articles.id");
  // N1 is the id of an existing row, so its folder may hold that row's images and must stay.
  EXPECT_TRUE(fs::exists(folder));
}

}  // namespace
}  // namespace reading_pull_itest
