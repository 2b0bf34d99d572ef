/*
 * Exercises notes stored as reading records, each test on its own ReadingScratch store.
 * append_note makes the record, update_note and triage_note address it by the id that came back,
 * and get_article_detail or list_note_details reads it again, so that what a call returned can be
 * checked against what is stored. Times come from set_now_ms, so the clock has to be set before
 * the call whose timestamps a test compares. Refusals are compared by their exact message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirl/reading/notes.hpp"
#include "support/error_text.hpp"
#include "support/reading_scratch.hpp"

namespace mirl::reading {
namespace {

using mirl::testing::message;
using mirl::testing::ReadingScratch;

std::string repeated(std::string_view unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ReadingNotes, AppendStoresTheTrimmedTextAsACompleteNoteRow) {
  ReadingScratch s;
  s.set_now_ms(1'700'000'000'123);
  // Both ends mix ASCII whitespace with U+3000, the ideographic space, while the blank line and
  // the newline between the two text lines must survive the trim.
  auto d = append_note(s.store(), " \n\t# 标题\n\n第一行\n第二行  \r\n\u3000");
  ASSERT_TRUE(d) << message(d.error());
  const ReadingArticle& a = d->article;
  EXPECT_EQ(a.id.size(), 13u);
  EXPECT_EQ(a.id[0], 'r');
  EXPECT_EQ(a.url, "note://" + a.id);
  EXPECT_EQ(a.site_name, "");
  EXPECT_EQ(a.title, "标题");
  EXPECT_EQ(a.kind, "note");
  EXPECT_EQ(a.parse_status, "ok");
  EXPECT_EQ(a.added_at, 1'700'000'000'123);
  EXPECT_EQ(a.updated_at, 1'700'000'000'123);
  EXPECT_EQ(d->markdown, "# 标题\n\n第一行\n第二行");
  EXPECT_NE(d->content_html.find("<h1>"), std::string::npos) << d->content_html;
  EXPECT_EQ(a.byline, std::nullopt);
  EXPECT_EQ(d->context.saved_reason, "");
  EXPECT_EQ(d->context.revisit_type, "NONE");
}

TEST(ReadingNotes, BlankTextIsRefusedByAppendAndUpdate) {
  ReadingScratch s;
  auto note = append_note(s.store(), "keep");
  ASSERT_TRUE(note) << message(note.error());
  // The last case puts U+3000 between ASCII whitespace, so a trim that knows ASCII alone would
  // leave text behind and accept it.
  for (const char* blank : {"", "   ", "\t\t", "\n\r\n", " \u3000 \n"}) {
    auto a = append_note(s.store(), blank);
    ASSERT_FALSE(a) << "'" << blank << "'";
    EXPECT_EQ(message(a.error()), "随记内容为空");
    auto u = update_note(s.store(), note->article.id, blank);
    ASSERT_FALSE(u);
    EXPECT_EQ(message(u.error()), "随记内容为空");
  }
  // One row still reading "keep" shows that the refused appends added nothing and the refused
  // updates did not blank the note.
  auto list = list_note_details(s.store());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].markdown, "keep");
}

TEST(ReadingNotes, AppendLimitsTheTrimmedBytesAndUpdateDoesNot) {
  ReadingScratch s;
  const std::string limit = repeated("a", kMaxImportedTextBytes);
  // The raw input is six bytes over the limit, three on each side, and passes because the size is
  // measured after trimming.
  auto ok = append_note(s.store(), "  \n" + limit + "\n  ");
  ASSERT_TRUE(ok) << message(ok.error());
  EXPECT_EQ(ok->markdown->size(), kMaxImportedTextBytes);

  auto over = append_note(s.store(), limit + "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(message(over.error()), "随记内容过大");

  // The text that append has just refused is accepted here: the limit guards new notes and not
  // edits of an existing one.
  auto updated = update_note(s.store(), ok->article.id, limit + "b");
  ASSERT_TRUE(updated) << message(updated.error());
  EXPECT_EQ(updated->markdown->size(), kMaxImportedTextBytes + 1);
  auto list = list_note_details(s.store());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

TEST(ReadingNotes, CountsAreCharactersAndMinutesRoundUp) {
  ReadingScratch s;
  struct Case {
    std::string text;
    std::uint32_t words;
    std::uint32_t minutes;
  };
  // Words are characters, spaces included: two Chinese characters, one space and five letters make
  // 8. Minutes are that count divided by 400 and rounded up, so 400 gives 1, 401 gives 2 and 801
  // gives 3.
  const std::vector<Case> cases = {
      {"中文 abcde", 8, 1},
      {repeated("字", 400), 400, 1},
      {repeated("字", 401), 401, 2},
      {repeated("字", 800), 800, 2},
      {repeated("字", 801), 801, 3},
  };
  for (const auto& c : cases) {
    auto d = append_note(s.store(), c.text);
    ASSERT_TRUE(d) << message(d.error());
    EXPECT_EQ(d->article.word_count, c.words) << c.text.substr(0, 12);
    EXPECT_EQ(d->article.reading_minutes, c.minutes) << c.text.substr(0, 12);
  }
}

TEST(ReadingNotes, AGivenTitleIsTrimmedAndABlankOneIgnored) {
  ReadingScratch s;
  auto blank = append_note(s.store(), "# Rendered\nbody", std::string(" \t\u3000"));
  ASSERT_TRUE(blank) << message(blank.error());
  EXPECT_EQ(blank->article.title, "Rendered");
  auto padded = append_note(s.store(), "# Rendered\nbody", std::string("  Mine \n"));
  ASSERT_TRUE(padded) << message(padded.error());
  EXPECT_EQ(padded->article.title, "Mine");
}

TEST(ReadingNotes, UpdateReplacesTextAndTitleAndMovesOnlyUpdatedAt) {
  ReadingScratch s;
  s.set_now_ms(1000);
  auto note = append_note(s.store(), "first", std::string("Mine"));
  ASSERT_TRUE(note) << message(note.error());
  s.set_now_ms(5000);
  // The title given at creation does not outlive the edit: "Mine" gives way to the heading of the
  // new text.
  auto d = update_note(s.store(), note->article.id, "\n# New\n\nbody text\n");
  ASSERT_TRUE(d) << message(d.error());
  EXPECT_EQ(d->article.title, "New");
  EXPECT_EQ(d->markdown, "# New\n\nbody text");
  EXPECT_EQ(d->article.added_at, 1000);
  EXPECT_EQ(d->article.updated_at, 5000);
  // The count covers the stored Markdown, marks and newlines too: 5 for "# New", 2 newlines, 9 for
  // "body text".
  EXPECT_EQ(d->article.word_count, 16u);
  EXPECT_EQ(d->article.url, note->article.url);
  EXPECT_NE(d->content_html, note->content_html);
}

TEST(ReadingNotes, UpdateAndTriageOfAnArticleOrUnknownIdChangeNothing) {
  ReadingScratch s;
  s.add_article("a1", 100);
  auto before = get_article_detail(s.store(), "a1");
  ASSERT_TRUE(before);

  auto u = update_note(s.store(), "a1", "text");
  ASSERT_FALSE(u);
  EXPECT_EQ(message(u.error()), "该条目不是随记: a1");
  auto t = triage_note(s.store(), "a1", "Next");
  ASSERT_FALSE(t);
  // Triage reports an existing article as not found, whereas update_note names it as the wrong
  // kind of entry.
  EXPECT_EQ(message(t.error()), "阅读记录不存在: a1");
  auto after = get_article_detail(s.store(), "a1");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);

  auto missing = update_note(s.store(), "nope", "text");
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "阅读记录不存在: nope");
  auto missing_triage = triage_note(s.store(), "nope", "Next");
  ASSERT_FALSE(missing_triage);
  EXPECT_EQ(message(missing_triage.error()), "阅读记录不存在: nope");
}

TEST(ReadingNotes, TriageReplacesTheMarkAndLeavesUpdatedAt) {
  ReadingScratch s;
  s.set_now_ms(1000);
  auto note = append_note(s.store(), "capture");
  ASSERT_TRUE(note) << message(note.error());
  s.set_now_ms(9000);
  ASSERT_TRUE(triage_note(s.store(), note->article.id, "Next"));
  ASSERT_TRUE(triage_note(s.store(), note->article.id, "Done"));
  auto d = get_article_detail(s.store(), note->article.id);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->context.saved_reason, "triaged \xE2\x86\x92 Done");
  // Sizes are bytes: "triaged " takes 8, the arrow 3 in UTF-8 and the space after it 1, then
  // "Done" adds 4. A mark appended to the earlier "Next" would be longer.
  EXPECT_EQ(d->context.saved_reason.size(), 12u + 4u);
  EXPECT_EQ(d->article.updated_at, 1000);
  EXPECT_EQ(d->article.kind, "note");
  EXPECT_EQ(d->markdown, "capture");
}

TEST(ReadingNotes, ListIsNewestFirstWithTriagedNotesAndNoArticles) {
  ReadingScratch s;
  auto empty = list_note_details(s.store());
  ASSERT_TRUE(empty) << message(empty.error());
  EXPECT_TRUE(empty->empty());

  std::vector<std::string> ids;
  for (std::int64_t t : {1000, 2000, 3000}) {
    s.set_now_ms(t);
    auto n = append_note(s.store(), "note " + std::to_string(t));
    ASSERT_TRUE(n) << message(n.error());
    ids.push_back(n->article.id);
  }
  s.add_article("a1", 2500);
  // Triage must neither drop the note from the list nor move it from its place by time.
  ASSERT_TRUE(triage_note(s.store(), ids[1], "Next"));

  auto list = list_note_details(s.store());
  ASSERT_TRUE(list) << message(list.error());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].article.id, ids[2]);
  EXPECT_EQ((*list)[1].article.id, ids[1]);
  EXPECT_EQ((*list)[2].article.id, ids[0]);
  EXPECT_EQ((*list)[1].context.saved_reason, "triaged \u2192 Next");
  EXPECT_EQ((*list)[0].markdown, "note 3000");
  // The same records as one detail read per id.
  auto single = get_article_detail(s.store(), ids[1]);
  ASSERT_TRUE(single);
  EXPECT_EQ((*list)[1], *single);
}

}  // namespace
}  // namespace mirl::reading
