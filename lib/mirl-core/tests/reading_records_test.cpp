/*
 * Exercises the reading library's list, detail, edit and delete functions against a scratch SQLite
 * store, checking what they return and what they leave in the tables and image folders. Tests seed
 * rows with add_article and plain SQL, call a function on s.store(), then read the result back
 * through the records functions or by direct count. A test sets the scratch clock before it
 * asserts a time that an edit writes. Errors are mostly compared as formatted text, so changing a
 * message breaks tests here. The reads come first, then the edits, ending with a run on several
 * threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mirl/reading/records.hpp"
#include "reading/edits_seam.hpp"
#include "support/reading_scratch.hpp"

namespace mirl::reading {
namespace {

namespace fs = std::filesystem;
using testing::ReadingScratch;

std::string message(const CoreError& e) { return fmt_core_error(e); }

// Keeps the list's order, so one comparison checks both which articles came back and how they were
// sorted.
std::vector<std::string> ids_of(const std::vector<ReadingArticle>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.id);
  return out;
}

// A query that fails gives -1, which no count can equal, so broken SQL cannot pass for an empty
// table.
std::int64_t count_rows(const ReadingScratch& s, const std::string& sql) {
  sqlite::Database db = s.db();
  auto q = db.prepare(sql);
  if (!q || !q->query_row()) return -1;
  return q->column_int64(0).value_or(-1);
}

// Writes the row directly, without the checks in upsert_annotation, so a test can choose
// created_at. The range is one character long, and updated_at equals created_at. The column name
// end is quoted because END is an SQL keyword.
void add_annotation(const ReadingScratch& s, const std::string& id, const std::string& article, std::int64_t start,
                    std::int64_t created) {
  s.run("INSERT INTO annotations (id, article_id, quote, start, \"end\", note, created_at, updated_at) "
        "VALUES (?1, ?2, 'q', ?3, ?4, '', ?5, ?5)",
        id, article, start, start + 1, created);
}

TEST(ReadingRecords, EmptyLibraryListsNothing) {
  ReadingScratch s;
  auto list = list_articles(s.store());
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_TRUE(list->empty());
}

TEST(ReadingRecords, ListIsNewestFirstWithEveryKindAndTheAnnotationCount) {
  ReadingScratch s;
  // Added at 100, 300, 200 and 400, so the expected order matches neither the order of insertion
  // nor its reverse.
  s.add_article("old", 100);
  s.add_article("note", 300, "note://note");
  s.run("UPDATE articles SET kind = 'note', updated_at = 301 WHERE id = 'note'");
  s.add_article("pending", 200);
  s.run("UPDATE articles SET parse_status = 'pending', content_html = '' WHERE id = 'pending'");
  s.add_article("failed", 400);
  s.run("UPDATE articles SET parse_status = 'failed', parse_error = 'boom' WHERE id = 'failed'");
  // The counts become 2 for old, 1 for note and 0 for pending. The zero matters: an article
  // without annotations must still be listed.
  add_annotation(s, "n1", "old", 5, 1);
  add_annotation(s, "n2", "old", 2, 2);
  add_annotation(s, "n3", "note", 1, 3);

  auto list = list_articles(s.store());
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(ids_of(*list), (std::vector<std::string>{"failed", "note", "pending", "old"}));
  EXPECT_EQ((*list)[0].parse_status, "failed");
  EXPECT_EQ((*list)[0].parse_error, "boom");
  EXPECT_EQ((*list)[1].kind, "note");
  EXPECT_EQ((*list)[1].updated_at, 301);
  EXPECT_EQ((*list)[1].annotation_count, 1u);
  EXPECT_EQ((*list)[2].parse_status, "pending");
  EXPECT_EQ((*list)[2].annotation_count, 0u);
  EXPECT_EQ((*list)[3].annotation_count, 2u);
  EXPECT_EQ((*list)[3].kind, "article");
  EXPECT_EQ((*list)[3].updated_at, std::nullopt);
  EXPECT_EQ((*list)[3].url, "https://example.com/old");
}

TEST(ReadingRecords, DetailCarriesContentAnnotationsContextAndImagePaths) {
  ReadingScratch s;
  s.add_article("a1", 1);
  s.run("UPDATE articles SET cover_file = 'cover.jpg', markdown = '# md', byline = 'b', parse_status = 'pending' "
        "WHERE id = 'a1'");
  // Two annotations share start 7 and are inserted latest first. The expected order is by start,
  // then by creation time: first (3), early (7, 10), late (7, 20).
  add_annotation(s, "late", "a1", 7, 20);
  add_annotation(s, "early", "a1", 7, 10);
  add_annotation(s, "first", "a1", 3, 30);
  s.run("INSERT INTO article_task_links (article_id, task_ref, label, created_at) VALUES ('a1', 't2', 'l2', 9), "
        "('a1', 't1', '', 4)");

  auto d = get_article_detail(s.store(), "a1");
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->content_html, "<p>a1</p>");
  EXPECT_EQ(d->markdown, "# md");
  EXPECT_EQ(d->image_dir, (s.root() / "images" / "a1").string());
  EXPECT_EQ(d->article.cover_path, (s.root() / "images" / "a1" / "cover.jpg").string());
  // Building the image paths must not create the folder. Reading an article leaves the disk as it
  // was.
  EXPECT_FALSE(fs::exists(s.root() / "images"));
  ASSERT_EQ(d->annotations.size(), 3u);
  EXPECT_EQ(d->annotations[0].id, "first");
  EXPECT_EQ(d->annotations[1].id, "early");
  EXPECT_EQ(d->annotations[2].id, "late");
  EXPECT_EQ(d->article.annotation_count, 3u);
  // Starting from the default and comparing the whole struct also catches a field that was set by
  // mistake. The parse status shows up in the context as well as in the article.
  ReadingContext expected = reading_context_default();
  expected.parse_status = "pending";
  expected.task_links = {{"t1", "", 4}, {"t2", "l2", 9}};
  EXPECT_EQ(d->context, expected);

  // The single-article read must agree with the article inside the detail, including the
  // annotation count and the cover path.
  auto plain = get_article(s.store(), "a1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, d->article);

  auto missing = get_article_detail(s.store(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "阅读记录不存在: x");
}

TEST(ReadingRecords, ImagePathsFollowTheRootAndSkipIdsThatAreNotOneComponent) {
  ReadingScratch s;
  // This id would climb out of the images folder if it were joined to it, so such a row gets no
  // paths at all but stays readable.
  s.add_article("../x", 1);
  s.add_article("plain", 2);
  // Both rows get a cover file, so the missing cover path of ../x can only come from its id.
  s.run("UPDATE articles SET cover_file = 'c.png'");
  auto odd = get_article_detail(s.store(), "../x");
  ASSERT_TRUE(odd) << odd.error().text;
  EXPECT_EQ(odd->image_dir, "");
  EXPECT_EQ(odd->article.cover_path, std::nullopt);

  // A relative root gives relative paths.
  const fs::path saved = fs::current_path();
  fs::current_path(s.base());
  ReadingStore relative{fs::path("lib") / "reading", {}};
  auto d = get_article_detail(relative, "plain");
  // The working directory belongs to the whole process. It is restored before the assertions,
  // because a failing ASSERT returns at once and would leave later tests in the wrong folder.
  fs::current_path(saved);
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->image_dir, "lib/reading/images/plain");
  EXPECT_EQ(d->article.cover_path, "lib/reading/images/plain/c.png");
}

TEST(ReadingRecords, OneBadStoredValueFailsTheWholeList) {
  struct Case {
    const char* sql;
    const char* column;
  };
  // The numbers sit just outside what 32 unsigned bits hold, at -1 and 4294967296. The other two
  // have the wrong type, which SQLite can store: text in a number column and a blob in a text
  // column. The error must name the column.
  const std::vector<Case> cases = {
      {"UPDATE articles SET progress_percent = -1 WHERE id = 'b'", "progress_percent"},
      {"UPDATE articles SET progress_percent = 4294967296 WHERE id = 'b'", "progress_percent"},
      {"UPDATE articles SET word_count = 'many' WHERE id = 'b'", "word_count"},
      {"UPDATE articles SET title = x'41' WHERE id = 'b'", "title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ReadingScratch s;
    // Row a stays valid, so the test shows that one bad row fails the whole call and is not
    // skipped.
    s.add_article("a", 1);
    s.add_article("b", 2);
    s.run(c.sql);
    auto list = list_articles(s.store());
    ASSERT_FALSE(list);
    const std::string text = message(list.error());
    EXPECT_TRUE(text.starts_with("SQLite projection error: ")) << text;
    EXPECT_NE(text.find(c.column), std::string::npos) << text;
  }
  ReadingScratch s;
  s.add_article("a", 1);
  // The largest 32-bit value is accepted. Reading checks that the number fits the type, not that
  // it is a percentage.
  s.run("UPDATE articles SET progress_percent = 4294967295");
  auto list = list_articles(s.store());
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ((*list)[0].progress_percent, 4294967295u);
}

TEST(ReadingRecords, MarkOpenedStampsTheTimeOrReportsTheMissingId) {
  ReadingScratch s;
  s.add_article("a1", 1);
  s.set_now_ms(1'700'000'000'123);
  auto missing = mark_opened(s.store(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "阅读记录不存在: x");
  // A failed call must not have stamped some other row.
  EXPECT_EQ(count_rows(s, "SELECT count(*) FROM articles WHERE last_opened_at IS NOT NULL"), 0);
  ASSERT_TRUE(mark_opened(s.store(), "a1"));
  auto d = get_article_detail(s.store(), "a1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->article.last_opened_at, 1'700'000'000'123);
  // Opening an article is not an edit, so updated_at stays empty.
  EXPECT_EQ(d->article.updated_at, std::nullopt);
}

// The two loaders treat a missing row differently: the context falls back to its default, while
// the annotation reports an error. A caller that needs to know whether the article exists cannot
// learn it from the context.
TEST(ReadingRecords, ContextOfAMissingRowIsTheDefault) {
  ReadingScratch s;
  sqlite::Database db = s.db();
  auto c = read_context_and_links(db, "nobody");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, reading_context_default());
  auto a = load_annotation(db, "none");
  ASSERT_FALSE(a);
  EXPECT_EQ(message(a.error()), "SQLite projection error: Query returned no rows");
}

// ---- Edits ----

struct ProgressRow {
  std::uint32_t percent;
  std::optional<std::string> anchor;
  std::optional<std::int64_t> read_at;
  bool operator==(const ProgressRow&) const = default;
};

// Lets gtest print both rows when a comparison fails, with NULL for an empty anchor or read time.
std::ostream& operator<<(std::ostream& os, const ProgressRow& r) {
  return os << r.percent << " anchor=" << r.anchor.value_or("NULL")
            << " read_at=" << (r.read_at ? std::to_string(*r.read_at) : "NULL");
}

// Picks out the three fields that progress and read marks change together, so one comparison
// checks their combination.
ProgressRow row_of(const ReadingArticle& a) { return {a.progress_percent, a.progress_anchor, a.read_at}; }

TEST(ReadingEdits, ProgressAndReadMarksFollowTheReadingStates) {
  // The percent and the anchor matter only to a Progress step; Read and Unread ignore them.
  struct Step {
    enum { Progress, Read, Unread } op;
    std::uint32_t percent = 0;
    std::optional<std::string> anchor;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    ProgressRow expected;  // read_at 1 stands for "now"
  };
  // Reaching 100 marks the article read and drops the anchor, and 0 drops it too. Once read, a
  // lower value changes nothing: Read gives 100 with a read time, and Progress 40 leaves both.
  // Only Unread goes back, to 0 if progress stood at 100; at 30 with anchor "a" it keeps both.
  const std::vector<Case> cases = {
      {"150 caps at 100 and reads", {{Step::Progress, 150, "x"}}, {100, std::nullopt, 1}},
      {"0 drops the anchor", {{Step::Progress, 0, "x"}}, {0, std::nullopt, std::nullopt}},
      {"blank anchor is none", {{Step::Progress, 50, "  \u3000"}}, {50, std::nullopt, std::nullopt}},
      {"anchor is trimmed", {{Step::Progress, 50, " p:3 "}}, {50, "p:3", std::nullopt}},
      {"no anchor clears the old", {{Step::Progress, 50, "a"}, {Step::Progress, 60, std::nullopt}},
       {60, std::nullopt, std::nullopt}},
      {"read then 40 keeps read", {{Step::Read, 0, std::nullopt}, {Step::Progress, 40, "a"}}, {100, std::nullopt, 1}},
      {"unread at 100 starts over", {{Step::Progress, 100, std::nullopt}, {Step::Unread, 0, std::nullopt}},
       {0, std::nullopt, std::nullopt}},
      {"unread below 100 keeps progress and anchor", {{Step::Progress, 30, "a"}, {Step::Unread, 0, std::nullopt}},
       {30, "a", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingScratch s;
    s.set_now_ms(1);
    s.add_article("a", 1);
    // Starts as an error, so only a step that succeeded can supply the row compared below.
    Result<ReadingArticle> last = std::unexpected(CoreError{});
    for (const Step& st : c.steps) {
      if (st.op == Step::Progress) last = set_progress(s.store(), "a", st.percent, st.anchor);
      else last = set_read(s.store(), "a", st.op == Step::Read);
      ASSERT_TRUE(last) << last.error().text;
    }
    EXPECT_EQ(row_of(*last), c.expected);
    // The returned article and the stored one are both checked, so an edit cannot report a state
    // it did not save.
    auto stored = get_article(s.store(), "a");
    ASSERT_TRUE(stored);
    EXPECT_EQ(row_of(*stored), c.expected);
  }
}

TEST(ReadingEdits, ReadTwiceMovesReadAtAndUnknownIdsAreNotFound) {
  ReadingScratch s;
  s.add_article("a", 1);
  s.set_now_ms(1000);
  ASSERT_TRUE(set_read(s.store(), "a", true));
  s.set_now_ms(2000);
  auto again = set_read(s.store(), "a", true);
  ASSERT_TRUE(again);
  // Marking a read article again is not ignored: the read time moves from 1000 to 2000.
  EXPECT_EQ(again->read_at, 2000);

  // Both directions of set_read and set_progress must report an unknown id, even where the change
  // would have had no effect.
  for (auto r : {set_read(s.store(), "x", true), set_read(s.store(), "x", false),
                 set_progress(s.store(), "x", 10, std::nullopt)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "阅读记录不存在: x");
  }
}

TEST(ReadingEdits, ContextIsTrimmedKeepsUpdatedAtAndDefaultsTheRevisitType) {
  ReadingScratch s;
  s.add_article("a", 1);
  s.run("UPDATE articles SET updated_at = 77");
  // The values are, in order, reason, questions, condition, notes and revisit type. Trimming
  // covers the full-width space and the newline as well as plain spaces, and a blank type becomes
  // NONE, not an empty string.
  auto d = update_context(s.store(), "a", {" why ", "\u3000what\n", " when", "notes ", "  "});
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->context.saved_reason, "why");
  EXPECT_EQ(d->context.focus_questions, "what");
  EXPECT_EQ(d->context.revisit_condition, "when");
  EXPECT_EQ(d->context.personal_notes, "notes");
  EXPECT_EQ(d->context.revisit_type, "NONE");
  // The seeded 77 survives: editing the context does not count as changing the article.
  EXPECT_EQ(d->article.updated_at, 77);
  auto typed = update_context(s.store(), "a", {"", "", "", "", " DATE "});
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->context.revisit_type, "DATE");
  auto missing = update_context(s.store(), "x", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "阅读记录不存在: x");
}

TEST(ReadingEdits, LinksKeepTheFirstAndUnlinkMatchesExactly) {
  // Both kinds run through the same steps, since they must behave alike while keeping separate
  // rows.
  for (LinkKind kind : {LinkKind::Project, LinkKind::Task}) {
    SCOPED_TRACE(kind == LinkKind::Project ? "project" : "task");
    ReadingScratch s;
    s.add_article("a", 1);
    s.set_now_ms(10);
    ASSERT_TRUE(link_article(s.store(), "a", kind, " p ", " first "));
    s.set_now_ms(20);
    // The first link was stored trimmed as "p", so this one has the same reference. It succeeds
    // but changes nothing: the label stays "first" and the time stays 10. A blank label on q is
    // allowed and stored as empty.
    ASSERT_TRUE(link_article(s.store(), "a", kind, "p", "second"));
    ASSERT_TRUE(link_article(s.store(), "a", kind, "q", "  "));
    sqlite::Database db = s.db();
    auto links = read_links(db, "a", kind);
    ASSERT_TRUE(links);
    EXPECT_EQ(*links, (std::vector<ReadingLink>{{"p", "first", 10}, {"q", "", 20}}));
    // A link of one kind must not show up under the other.
    auto other = read_links(db, "a", kind == LinkKind::Project ? LinkKind::Task : LinkKind::Project);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());

    // The article does not exist either, so this message shows that the reference is checked
    // before the article.
    auto blank = link_article(s.store(), "nobody", kind, " \u3000", "l");
    ASSERT_FALSE(blank);
    EXPECT_EQ(message(blank.error()), "关联引用不能为空");
    auto unknown = link_article(s.store(), "nobody", kind, "p", "l");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(message(unknown.error()), "阅读记录不存在: nobody");

    // Linking trims the reference but unlinking does not, so " p " matches no row. A link that is
    // not there gives the same error as a missing article, even though a exists.
    auto untrimmed = unlink_article(s.store(), "a", kind, " p ");
    ASSERT_FALSE(untrimmed);
    EXPECT_EQ(message(untrimmed.error()), "阅读记录不存在: a");
    ASSERT_TRUE(unlink_article(s.store(), "a", kind, "p"));
    links = read_links(db, "a", kind);
    ASSERT_TRUE(links);
    EXPECT_EQ(*links, (std::vector<ReadingLink>{{"q", "", 20}}));
    // Removing a link twice is an error the second time, unlike deleting an annotation twice.
    EXPECT_FALSE(unlink_article(s.store(), "a", kind, "p"));
  }
}

TEST(ReadingEdits, LinkReferencesNeverReachTheSqlText) {
  ReadingScratch s;
  s.add_article("a", 1);
  // Joined into the statement, this text would close the string and drop the table. Passed as a
  // bound value it is just an odd reference, which unlinking must then match character for
  // character.
  const std::string hostile = "p'); DROP TABLE articles; --";
  ASSERT_TRUE(link_article(s.store(), "a", LinkKind::Project, hostile, "l"));
  ASSERT_TRUE(unlink_article(s.store(), "a", LinkKind::Project, hostile));
  EXPECT_EQ(count_rows(s, "SELECT count(*) FROM articles"), 1);
}

TEST(ReadingEdits, AnnotationChecksComeInOrder) {
  ReadingScratch s;
  s.add_article("a", 1);
  struct Case {
    AnnotationPayload payload;
    std::string error;
  };
  // The values are id, article, quote, start, end and note. The first payload breaks the id, the
  // range and the quote at once, and the second the range and the quote, so the messages show
  // which check comes first. A reversed range, 11 to 10, counts as empty. The last payload is
  // valid in itself and fails only on its article.
  const std::vector<Case> cases = {
      {{" ", "a", "", 10, 10, ""}, "标记无效: 缺少标记 ID"},
      {{"n", "a", "", 10, 10, ""}, "标记无效: 标记范围为空"},
      {{"n", "a", "q", 11, 10, ""}, "标记无效: 标记范围为空"},
      {{"n", "a", " \u3000", 10, 11, ""}, "标记无效: 标记没有引用文字"},
      {{"n", "nobody", "q", 10, 11, ""}, "阅读记录不存在: nobody"},
  };
  for (const Case& c : cases) {
    auto r = upsert_annotation(s.store(), c.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), c.error);
  }
  // None of the refused payloads may leave a row behind.
  EXPECT_EQ(count_rows(s, "SELECT count(*) FROM annotations"), 0);
}

TEST(ReadingEdits, AnnotationUpsertStoresThenUpdatesInPlace) {
  ReadingScratch s;
  s.add_article("a", 1);
  s.add_article("b", 2);
  s.set_now_ms(100);
  auto first = upsert_annotation(s.store(), {"n", "a", " quote ", 10, 11, "note"});
  ASSERT_TRUE(first) << first.error().text;
  // The quote keeps its outer spaces. Trimming only decides whether it is blank, never what is
  // stored.
  EXPECT_EQ(*first, (ReadingAnnotation{"n", "a", " quote ", 10, 11, "note", 100, 100}));
  s.set_now_ms(200);
  // The same id now names article b, yet the annotation stays with a and keeps its creation time
  // of 100. Quote, range, note and updated_at are replaced. The offsets sit at the top of the
  // 32-bit range to show that they survive storage.
  auto moved = upsert_annotation(s.store(), {"n", "b", "other", 4294967294u, 4294967295u, ""});
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(*moved, (ReadingAnnotation{"n", "a", "other", 4294967294u, 4294967295u, "", 100, 200}));

  // Deleting an unknown annotation succeeds, while deleting an unknown article is an error.
  ASSERT_TRUE(delete_annotation(s.store(), "unknown"));
  ASSERT_TRUE(delete_annotation(s.store(), "n"));
  EXPECT_EQ(count_rows(s, "SELECT count(*) FROM annotations"), 0);
}

TEST(ReadingEdits, DeleteArticleTakesEverythingAttachedAndItsImages) {
  ReadingScratch s;
  s.add_article("a", 1);
  s.add_article("keep", 2);
  add_annotation(s, "n1", "a", 1, 1);
  add_annotation(s, "n2", "keep", 1, 1);
  ASSERT_TRUE(link_article(s.store(), "a", LinkKind::Project, "p", ""));
  ASSERT_TRUE(link_article(s.store(), "a", LinkKind::Task, "t", ""));
  // A file inside a subfolder means the image folder has to be removed recursively.
  fs::create_directories(s.root() / "images" / "a" / "sub");
  std::ofstream(s.root() / "images" / "a" / "sub" / "x.png") << "png";
  fs::create_directories(s.root() / "images" / "keep");

  ASSERT_TRUE(delete_article(s.store(), "a"));
  EXPECT_EQ(count_rows(s, "SELECT count(*) FROM articles WHERE id = 'a'"), 0);
  // The one left belongs to keep, so the delete was limited to the article's own annotations.
  EXPECT_EQ(count_rows(s, "SELECT count(*) FROM annotations"), 1);
  EXPECT_EQ(count_rows(s, "SELECT (SELECT count(*) FROM article_project_links) + "
                          "(SELECT count(*) FROM article_task_links)"),
            0);
  EXPECT_FALSE(fs::exists(s.root() / "images" / "a"));
  EXPECT_TRUE(fs::exists(s.root() / "images" / "keep"));

  // No folder is fine.
  EXPECT_TRUE(delete_article(s.store(), "keep"));
  s.add_article("no-folder", 3);
  EXPECT_TRUE(delete_article(s.store(), "no-folder"));

  auto unknown = delete_article(s.store(), "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(message(unknown.error()), "阅读记录不存在: x");
}

TEST(ReadingEdits, DeleteArticleWithAnOddIdTouchesNoFolder) {
  // None of these ids is a single path component. The row must still be deleted, but no folder may
  // be worked out from the id, so the image step is skipped.
  for (const std::string id : {"..", "images/../../victim", "a/b"}) {
    SCOPED_TRACE(id);
    ReadingScratch s;
    s.add_article(id, 1);
    // Folders such an id could reach if it were joined as a path.
    fs::create_directories(s.root() / "images" / "a" / "b");
    fs::create_directories(s.base() / "lib" / "victim");
    std::ofstream(s.root() / "images" / "a" / "b" / "f") << "f";
    ASSERT_TRUE(delete_article(s.store(), id));
    EXPECT_EQ(count_rows(s, "SELECT count(*) FROM articles"), 0);
    // The id a/b would name exactly this folder, so the file shows directly whether the id was
    // used as a path.
    EXPECT_TRUE(fs::exists(s.root() / "images" / "a" / "b" / "f"));
    EXPECT_TRUE(fs::exists(s.root() / "images"));
    EXPECT_TRUE(fs::exists(s.base() / "lib" / "victim"));
  }
}

TEST(ReadingEdits, AFailedRowDeleteKeepsTheAnnotations) {
  ReadingScratch s;
  s.add_article("a", 1);
  add_annotation(s, "n1", "a", 1, 1);
  fs::create_directories(s.root() / "images" / "a");
  DeleteArticleSeam seam;
  // Makes the delete fail just before the article row goes, with an error like one from the disk.
  seam.before_row_delete = [](sqlite::Database&) -> sqlite::DbResult<void> {
    return std::unexpected(sqlite::DbError{SQLITE_IOERR, "disk I/O error"});
  };
  auto r = delete_article(s.store(), "a", seam);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "SQLite projection error: disk I/O error");
  // A failed delete must change nothing: the annotations, the row and the image folder all remain.
  // The folder can go only after the database work has succeeded, because removed files cannot be
  // rolled back.
  EXPECT_EQ(count_rows(s, "SELECT count(*) FROM annotations WHERE article_id = 'a'"), 1);
  EXPECT_EQ(count_rows(s, "SELECT count(*) FROM articles"), 1);
  EXPECT_TRUE(fs::exists(s.root() / "images" / "a"));
}

TEST(ReadingEdits, ConcurrentEditsAndListsAllSucceed) {
  ReadingScratch s;
  constexpr int kThreads = 4;
  constexpr int kEdits = 200;
  // Each editor thread has its own article, so the final values are predictable even though all
  // the threads share one database.
  for (int t = 0; t < kThreads; ++t) s.add_article("a" + std::to_string(t), t);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  // fetch_add returns 0 to one caller only, so just the first failure keeps its message while the
  // rest are counted. The text is read after all the threads have been joined.
  const auto fail = [&](const CoreError& e) {
    if (failures.fetch_add(1) == 0) {
      std::lock_guard lock(failure_mutex);
      first_failure = message(e);
    }
  };
  std::vector<std::thread> editors;
  for (int t = 0; t < kThreads; ++t) {
    editors.emplace_back([&, t] {
      const std::string id = "a" + std::to_string(t);
      for (int i = 0; i < kEdits; ++i) {
        Result<void> r;
        // The remainder picks one of five edits, so 200 rounds make 40 of each kind per article.
        switch (i % 5) {
          case 0: {
            // The value stays between 1 and 99. At 100 the article would become read, and later
            // progress would no longer change it.
            auto a = set_progress(s.store(), id, static_cast<std::uint32_t>(i % 99 + 1), "x");
            if (!a) r = std::unexpected(a.error());
            break;
          }
          case 1:
            // Each round uses a new reference, because a repeated one would succeed without adding
            // a link and spoil the final count of 40.
            r = link_article(s.store(), id, LinkKind::Task, "t" + std::to_string(i), "");
            break;
          case 2: {
            // The id starts with the article's id, so no two threads write the same annotation. A
            // shared id would update one row in place instead of adding another.
            auto a = upsert_annotation(s.store(), {id + "-" + std::to_string(i), id, "q", 0, 1, ""});
            if (!a) r = std::unexpected(a.error());
            break;
          }
          case 3:
            r = mark_opened(s.store(), id);
            break;
          default: {
            auto d = update_context(s.store(), id, {"r" + std::to_string(i), "", "", "", ""});
            if (!d) r = std::unexpected(d.error());
          }
        }
        if (!r) fail(r.error());
      }
    });
  }
  std::thread lister([&] {
    // Lists without pause while the edits run, so reads and writes overlap on the same store.
    while (!done.load()) {
      auto list = list_articles(s.store());
      if (!list) fail(list.error());
    }
  });
  // The editors finish before the flag is set, which keeps the lister running for the whole of the
  // editing.
  for (auto& t : editors) t.join();
  done = true;
  lister.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;

  auto list = list_articles(s.store());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), static_cast<std::size_t>(kThreads));
  for (const ReadingArticle& a : *list) {
    EXPECT_EQ(a.annotation_count, static_cast<std::uint32_t>(kEdits / 5));
    // The last progress edit is round 195, and 195 % 99 + 1 is 98.
    EXPECT_EQ(a.progress_percent, 195u % 99 + 1);
    auto d = get_article_detail(s.store(), a.id);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->context.task_links.size(), static_cast<std::size_t>(kEdits / 5));
    // Round 199 is the last one and falls to the default branch, so its reason is the one that
    // remains.
    EXPECT_EQ(d->context.saved_reason, "r199");
  }
}

}  // namespace
}  // namespace mirl::reading
