/*
 * Exercises the SQLite library behind the reading store: creating its schema, adding columns to
 * older files, opening and reading under contention, error texts, cascades, the site name repair,
 * the list query's plan and image folder names. Tests that need a library build it in a
 * ReadingScratch, change rows through it, then reopen and compare. Query results are flattened to
 * strings so that a whole result is checked in one comparison. Opening is itself a step under
 * test, because it adds missing columns and repairs site names, so old files and hand-made edits
 * must be in place before the open that is checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "mirl/reading/add.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/notes.hpp"
#include "mirl/reading/parse_queue.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/reading/settings.hpp"
#include "reading/queries_internal.hpp"
#include "support/reading_scratch.hpp"
#include "util/sqlite.hpp"

namespace mirl::reading {
namespace {

namespace fs = std::filesystem;
using testing::ReadingScratch;

// Collects one zero-based result column as text. A statement that cannot be prepared fails the
// test and gives an empty list; a failing step ends the loop just as the last row does, so callers
// compare whole lists to notice missing rows.
std::vector<std::string> strings_of(sqlite::Database& db, const std::string& sql, int column = 0) {
  std::vector<std::string> out;
  auto q = db.prepare(sql);
  EXPECT_TRUE(q) << sql;
  if (!q) return out;
  while (q->step().value_or(false)) out.push_back(q->column_text(column).value_or("<not text>"));
  return out;
}

// Column 1 of table_info is the column name. Rows come in table order, and SQLite appends added
// columns at the end, so the list also shows how the table grew.
std::vector<std::string> article_columns(sqlite::Database& db) {
  return strings_of(db, "PRAGMA table_info(articles)", 1);
}

std::string pragma(sqlite::Database& db, const std::string& name) {
  auto q = db.prepare("PRAGMA " + name);
  if (!q || !q->query_row()) return "<failed>";
  if (auto t = q->column_text(0)) return *t;
  return std::to_string(q->column_int64(0).value_or(-1));
}

// The order is part of the expectation: this list is compared position by position with the
// table's columns.
const std::vector<std::string> kFirst16 = {"id",         "url",          "title",          "site_name",
                                           "excerpt",    "byline",       "cover_file",     "content_html",
                                           "markdown",   "word_count",   "reading_minutes", "added_at",
                                           "last_opened_at", "progress_percent", "progress_anchor", "read_at"};
// In a new library these follow kind and updated_at; in an upgraded one they come before them. The
// tests therefore join the lists in different orders.
const std::vector<std::string> kLater9 = {"saved_reason", "focus_questions", "revisit_condition",
                                          "personal_notes", "revisit_type",    "parse_status",
                                          "parse_error",  "parse_attempts",  "parse_retry_at"};

// Takes the first list by value, so the shared constants stay unchanged when calls are nested.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ReadingDb, FirstOpenCreatesTheRootTablesAndIndexesAndASecondChangesNothing) {
  ReadingScratch s;
  // Not even the parent of the root exists yet, so the open has to create more than one folder
  // level.
  ASSERT_FALSE(fs::exists(s.root().parent_path()));
  {
    // The inner scope closes this first connection before the later steps open the library again.
    auto db = open_reading_db(s.store());
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_TRUE(fs::is_regular_file(s.root() / "reading.sqlite"));
    EXPECT_EQ(strings_of(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"annotations", "article_project_links", "article_task_links", "articles"}));
    // Indexes that SQLite makes itself for a primary key have a NULL sql column; the filter leaves
    // just those created by a statement.
    EXPECT_EQ(strings_of(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"annotations_article", "articles_list", "articles_url"}));
    EXPECT_EQ(pragma(*db, "journal_mode"), "wal");
    // Foreign keys are a per-connection setting in SQLite, while WAL mode is stored in the file.
    // Without this setting on the connection, deletes would not cascade.
    EXPECT_EQ(pragma(*db, "foreign_keys"), "1");
    EXPECT_EQ(article_columns(*db), joined(joined(kFirst16, {"kind", "updated_at"}), kLater9));
    EXPECT_FALSE(fs::exists(s.root() / "images"));
  }
  s.add_article("a1", 10);
  sqlite::Database first = s.db();
  // NULL joined to a string gives NULL in SQL, which would hide the whole entry; coalesce keeps
  // the automatic indexes in the comparison.
  const auto master = strings_of(first, "SELECT type || name || coalesce(sql, '') FROM sqlite_master ORDER BY name");
  const auto rows = strings_of(first, "SELECT id || url || title FROM articles");
  // Opened while the first connection is still alive; the schema and the rows must both come out
  // the same.
  sqlite::Database second = s.db();
  EXPECT_EQ(strings_of(second, "SELECT type || name || coalesce(sql, '') FROM sqlite_master ORDER BY name"), master);
  EXPECT_EQ(strings_of(second, "SELECT id || url || title FROM articles"), rows);
}

// Builds an old library file before the store ever opens it.
void write_old_library(const fs::path& root, const std::vector<std::string>& columns) {
  fs::create_directories(root);
  auto db = sqlite::Database::open((root / "reading.sqlite").string());
  // A fatal assertion in a helper returns from the helper alone; the calling test goes on after
  // it.
  ASSERT_TRUE(db);
  std::string create = "CREATE TABLE articles (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) create += ", ";
    const std::string& c = columns[i];
    create += c;
    // Types and defaults are chosen by column name. Names not listed fall through to non-null text
    // with an empty default, so a new numeric or nullable column needs its own branch.
    if (c == "id") create += " TEXT PRIMARY KEY";
    else if (c == "word_count" || c == "reading_minutes" || c == "progress_percent" || c == "parse_attempts")
      create += " INTEGER NOT NULL DEFAULT 0";
    else if (c == "added_at") create += " INTEGER NOT NULL";
    else if (c == "last_opened_at" || c == "read_at" || c == "parse_retry_at") create += " INTEGER";
    else if (c == "byline" || c == "cover_file" || c == "markdown" || c == "progress_anchor") create += " TEXT";
    else if (c == "revisit_type") create += " TEXT NOT NULL DEFAULT 'NONE'";
    else if (c == "parse_status") create += " TEXT NOT NULL DEFAULT 'ok'";
    else create += " TEXT NOT NULL DEFAULT ''";
  }
  create += ")";
  ASSERT_TRUE(db->exec(create));
  // Five columns are given; the others must be nullable or have a default. The two rows are what
  // the upgrade test counts afterwards.
  ASSERT_TRUE(db->exec("INSERT INTO articles (id, url, title, content_html, added_at) VALUES "
                       "('o1', 'https://example.com/1', 't1', '', 1), ('o2', 'https://example.com/2', 't2', '', 2)"));
}

// Background adds on a fresh install open the new library at the same moment;
// every one of them must get the library, not a failed column add.
TEST(ReadingDb, FirstOpensAtOnceAllSucceedWithEveryColumnOnce) {
  ReadingScratch s;
  constexpr int kRounds = 12;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    ReadingStore store = s.store();
    // A folder of its own makes each round a true first open; reusing one would test creation in
    // the first round alone.
    store.root = s.root() / ("round" + std::to_string(round));
    // Holds the threads until all four have arrived, so that their opens overlap as closely as
    // possible.
    std::latch start(kThreads);
    // One slot for each thread, so no lock is needed; the slots are read after the joins. An empty
    // text means the open succeeded.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto db = open_reading_db(store);
        if (!db) errors[t] = db.error().text;
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "round " << round << ", opener " << t;
    auto db = open_reading_db(store);
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_EQ(article_columns(*db), joined(joined(kFirst16, {"kind", "updated_at"}), kLater9));
  }
}

// Another connection in the middle of a write holds the write lock: opening
// the library and every read go on with what was committed, for the whole
// time it holds it.
TEST(ReadingDb, ReadsGoOnWhileAnotherConnectionHoldsTheWriteLock) {
  ReadingScratch s;
  s.add_article("a1", 10);
  // Puts the scratch clock at 5, before a1's 10. The list below expects a1 ahead of the note.
  s.set_now_ms(5);
  auto note = append_note(s.store(), "kept note");
  ASSERT_TRUE(note) << note.error().text;
  const std::string note_id = note->article.id;
  s.run("UPDATE articles SET parse_status = 'pending' WHERE id = 'a1'");

  // Opens the file directly, without the store's own open step, so this connection does nothing
  // but hold the lock.
  auto writer = sqlite::Database::open((s.root() / "reading.sqlite").string());
  ASSERT_TRUE(writer);
  // IMMEDIATE takes the write lock at once instead of at the first write.
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE"));
  // This insert and the title change below stay uncommitted. A read that leaked them would show w1
  // or the title "changed" in its answer.
  ASSERT_TRUE(writer->exec("INSERT INTO articles (id, url, title, content_html, added_at) "
                           "VALUES ('w1', 'https://example.com/w1', 'uncommitted', '', 20)"));
  ASSERT_TRUE(writer->exec("UPDATE articles SET title = 'changed' WHERE id = 'a1'"));

  // Flattens either row shape to "id:title;" pairs. The requires test picks r.article where the
  // row wraps an article, and the row itself otherwise.
  auto ids = [](const auto& rows) {
    std::string out;
    for (const auto& r : rows) {
      if constexpr (requires { r.article; }) {
        out += r.article.id + ":" + r.article.title + ";";
      } else {
        out += r.id + ":" + r.title + ";";
      }
    }
    return out;
  };
  // A read returns its error text in place of a result, so a locked database shows up in the
  // failed comparison as its own message.
  struct Row {
    std::string name;
    std::function<std::string()> read;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"open", [&] { return open_reading_db(s.store()) ? std::string("open") : std::string("failed"); }, "open"},
      {"list", [&] { auto r = list_articles(s.store()); return r ? ids(*r) : r.error().text; },
       "a1:title a1;" + note_id + ":kept note;"},
      {"detail", [&] { auto r = get_article_detail(s.store(), "a1"); return r ? r->article.title : r.error().text; },
       "title a1"},
      {"notes", [&] { auto r = list_note_details(s.store()); return r ? ids(*r) : r.error().text; },
       note_id + ":kept note;"},
      {"by address",
       [&] {
         auto r = find_article_by_url(s.store(), "https://example.com/a1");
         return r ? r->value_or("none") : r.error().text;
       },
       "a1"},
      {"pending", [&] {
         auto r = list_pending_ids(s.store());
         // One pending row gives its id; any other number gives the count, which cannot equal
         // "a1".
         return r ? (r->size() == 1 ? r->front() : std::to_string(r->size())) : r.error().text;
       },
       "a1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.read(), row.expected);
  }
  ASSERT_TRUE(writer->exec("ROLLBACK"));
}

TEST(ReadingDb, AnOldLibraryGetsExactlyItsMissingColumnsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::string> after;
  };
  // The first case lacks eleven columns and the second just the last two. Both must end with the
  // same layout, since additions go to the end in a fixed order.
  const std::vector<Case> cases = {
      {"first sixteen", kFirst16, joined(joined(kFirst16, kLater9), {"kind", "updated_at"})},
      {"lacking kind and updated_at", joined(kFirst16, kLater9), joined(joined(kFirst16, kLater9), {"kind", "updated_at"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingScratch s;
    write_old_library(s.root(), c.columns);
    // This open does the upgrade; the file written above had the old columns until now.
    sqlite::Database db = s.db();
    EXPECT_EQ(article_columns(db), c.after);
    // The select order sets the indexes below: 0 to 4 are the texts that default to empty, and the
    // two IS NULL tests come back as 1.
    auto q = db.prepare(
        "SELECT saved_reason, focus_questions, revisit_condition, personal_notes, parse_error, revisit_type, "
        "parse_status, parse_attempts, kind, parse_retry_at IS NULL, updated_at IS NULL FROM articles ORDER BY id");
    ASSERT_TRUE(q);
    // Counted because a loop over no rows would pass without checking anything.
    int rows = 0;
    while (q->step().value_or(false)) {
      ++rows;
      for (int i = 0; i < 5; ++i) EXPECT_EQ(q->column_text(i).value_or("?"), "");
      EXPECT_EQ(q->column_text(5).value_or("?"), "NONE");
      EXPECT_EQ(q->column_text(6).value_or("?"), "ok");
      EXPECT_EQ(q->column_int64(7).value_or(-1), 0);
      EXPECT_EQ(q->column_text(8).value_or("?"), "article");
      EXPECT_EQ(q->column_int64(9).value_or(0), 1);
      EXPECT_EQ(q->column_int64(10).value_or(0), 1);
    }
    EXPECT_EQ(rows, 2);
  }
}

TEST(ReadingDb, OpeningFailuresCarryTheirOwnTexts) {
  {
    ReadingScratch s;
    fs::create_directories(s.root().parent_path());
    // A plain file sits where the root folder should be. The temporary stream is closed at the end
    // of the statement, before the open.
    std::ofstream(s.root()) << "in the way";
    auto db = open_reading_db(s.store());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, ErrorKind::Io);
    // Just the prefix with the path is compared; the rest is the system's own wording.
    EXPECT_TRUE(fmt_core_error(db.error()).starts_with("I/O error for " + s.root().string() + ": "))
        << fmt_core_error(db.error());
  }
  {
    ReadingScratch s;
    fs::create_directories(s.root());
    // The content lacks SQLite's file header, so the file can be opened but not read as a
    // database.
    std::ofstream(s.root() / "reading.sqlite") << std::string(4096, 'x');
    auto db = open_reading_db(s.store());
    ASSERT_FALSE(db);
    EXPECT_EQ(fmt_core_error(db.error()), "SQLite projection error: file is not a database");
  }
  {
    ReadingScratch s;
    s.add_article("a1", 1, "https://example.com/same");
    sqlite::Database db = s.db();
    // Goes past the store's add functions to show that the unique index itself refuses a second
    // article with the same address.
    auto ins = db.prepare("INSERT INTO articles (id, url, title, content_html, added_at) VALUES (?1, ?2, 't', '', 2)");
    ASSERT_TRUE(ins);
    ASSERT_TRUE(sqlite::bind_all(*ins, "a2", "https://example.com/same"));
    auto r = sqlite::core_result(ins->run());
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_core_error(r.error()), "SQLite projection error: UNIQUE constraint failed: articles.url");
  }
}

TEST(ReadingDb, DeletingARowCascadesToAnnotationsAndLinks) {
  ReadingScratch s;
  s.add_article("a1", 1);
  // END is an SQL keyword, so the column name has to be quoted.
  s.run("INSERT INTO annotations (id, article_id, quote, start, \"end\", created_at, updated_at) "
        "VALUES ('n1', 'a1', 'q', 0, 1, 1, 1)");
  s.run("INSERT INTO article_project_links (article_id, project_ref, created_at) VALUES ('a1', 'p', 1)");
  s.run("INSERT INTO article_task_links (article_id, task_ref, created_at) VALUES ('a1', 't', 1)");
  s.run("DELETE FROM articles WHERE id = 'a1'");
  sqlite::Database db = s.db();
  // An aggregate without GROUP BY gives one row even for an empty table, so three empty tables
  // read as "0/0/0".
  EXPECT_EQ(strings_of(db, "SELECT count(*) || '/' || (SELECT count(*) FROM article_project_links) || '/' || "
                           "(SELECT count(*) FROM article_task_links) FROM annotations"),
            (std::vector<std::string>{"0/0/0"}));
}

// Sets the article host for one scope. Both ends start from the defaults, not from the settings
// found, so an inner guard would not bring an outer guard's host back. The destructor also runs
// when a fatal assertion leaves the test early.
class SettingsGuard {
 public:
  explicit SettingsGuard(std::string host) {
    ReadingSettings s = default_reading_settings();
    s.wechat_article_host = std::move(host);
    replace_reading_settings(s);
  }
  ~SettingsGuard() { replace_reading_settings(default_reading_settings()); }
};

// Opening the library here is what triggers the repair; the query then reads its result.
std::string site_name_of(const ReadingScratch& s, const std::string& id) {
  sqlite::Database db = s.db();
  auto q = db.prepare("SELECT site_name FROM articles WHERE id = ?1");
  if (!q || !q->bind_text(1, id) || !q->query_row()) return "<missing>";
  return q->column_text(0).value_or("<not text>");
}

TEST(ReadingDb, RepairTakesTheAccountNameFromTheOriginalMarkOnly) {
  const std::string host = "wx.example.test";
  struct Case {
    const char* name;
    std::string url;
    std::string byline;
    std::string site_name;
    std::string excerpt;
    std::string settings_host;
    std::string expected;
  };
  const std::string wx = "https://" + host + "/s/abc";
  // The first row traced: the address is on the configured host, the site name equals the byline,
  // and the excerpt starts with the mark, a comma and the byline, so the one word left, 科技前沿,
  // becomes the site name. The rows expecting no change each break one condition, such as two
  // words left, an empty byline or another host.
  const std::vector<Case> cases = {
      {"real-world row", wx, "张三", "张三", "原创，张三 科技前沿 ", host, "科技前沿"},
      {"ASCII comma", wx, "张三", "张三", "原创,张三 科技前沿", host, "科技前沿"},
      {"no comma", wx, "张三", "张三", "原创张三 科技前沿", host, "科技前沿"},
      {"white space around", wx, "张三", "张三", "\u3000 原创，张三\t科技前沿 \u3000\n", host, "科技前沿"},
      {"ideographic space between", wx, "张三", "张三", "原创，张三\u3000科技前沿", host, "科技前沿"},
      {"two words", wx, "张三", "张三", "原创，张三 科技 前沿", host, "张三"},
      {"no original mark", wx, "张三", "张三", "张三 科技前沿", host, "张三"},
      {"another host", "https://example.com/s/abc", "张三", "张三", "原创，张三 科技前沿", host, "张三"},
      {"site name differs", wx, "张三", "别的", "原创，张三 科技前沿", host, "别的"},
      {"empty byline", wx, "", "", "原创， 科技前沿", host, ""},
      {"empty host setting", wx, "张三", "张三", "原创，张三 科技前沿", "", "张三"},
      {"byline with metacharacters", wx, "a.(b", "a.(b", "原创，a.(b 号", host, "号"},
      {"metacharacters not a pattern", wx, "a.(b", "a.(b", "原创，axxb 号", host, "a.(b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be in place before the library is opened, because the repair reads the host setting
    // during an open.
    SettingsGuard guard(c.settings_host);
    ReadingScratch s;
    s.add_article("w1", 1, c.url);
    s.run("UPDATE articles SET byline = ?2, site_name = ?3, excerpt = ?4 WHERE id = ?1", "w1", c.byline, c.site_name,
          c.excerpt);
    // The edit went in after its own open's repair; the next open repairs it.
    EXPECT_EQ(site_name_of(s, "w1"), c.expected);
  }
}

TEST(ReadingDb, ASecondOpenFindsNothingToRepair) {
  const std::string host = "wx.example.test";
  SettingsGuard guard(host);
  ReadingScratch s;
  s.add_article("w1", 1, "https://" + host + "/s/1");
  s.run("UPDATE articles SET byline = '张三', site_name = '张三', excerpt = '原创，张三 科技前沿' WHERE id = 'w1'");
  sqlite::Database db = s.db();
  EXPECT_EQ(strings_of(db, "SELECT site_name FROM articles"), (std::vector<std::string>{"科技前沿"}));
  // total_changes counts rows written on this connection, so even an update that stores the same
  // value would be noticed.
  const auto before = db.total_changes();
  repair_wechat_site_names(db);
  EXPECT_EQ(db.total_changes(), before);
}

// The list must not read the table rows: their summary columns sit behind
// the article HTML, so a plan that leaves the index reads every article.
TEST(ReadingDb, TheListQueryReadsOnlyTheListIndexInNewAndOldLibraries) {
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "old library" : "new library");
    ReadingScratch s;
    // The old file must exist before s.db() opens it, or a new library would be made instead.
    if (old) write_old_library(s.root(), kFirst16);
    sqlite::Database db = s.db();
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail text.
    const auto plan = strings_of(db, "EXPLAIN QUERY PLAN " + std::string(list_articles_query()), 3);
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan.front(), "SCAN a USING COVERING INDEX articles_list");
    // A temporary B-tree would mean a separate sort, so the index has to supply the order as well
    // as the columns.
    for (const std::string& step : plan) EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
  }
}

TEST(ReadingDb, ImageFolderOnlyForOnePlainComponent) {
  const fs::path root = "/lib/reading";
  struct Case {
    std::string id;
    bool names_folder;
  };
  // Backslashes and drive prefixes are refused on every platform, while "..." is an ordinary name.
  // The last id is built with its length, since a plain literal would end at the NUL byte.
  const std::vector<Case> cases = {
      {"r0123456789ab", true}, {"a.b", true},    {"...", true},  {"", false},    {".", false},
      {"..", false},           {"a/b", false},   {"../x", false}, {"/abs", false}, {"a\\b", false},
      {"C:", false},           {"c:x", false},   {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto dir = article_images_dir(root, c.id);
    ASSERT_EQ(dir.has_value(), c.names_folder);
    if (dir) {
      EXPECT_EQ(*dir, root / "images" / c.id);
    }
  }
  // A relative root stays relative; the path is not made absolute.
  EXPECT_EQ(article_images_dir("rel", "x"), fs::path("rel/images/x"));
}

}  // namespace
}  // namespace mirl::reading
