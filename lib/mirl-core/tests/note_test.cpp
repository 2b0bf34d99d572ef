/*
 * Renders short markdown notes and checks what comes back: the sanitised HTML, and the title,
 * excerpt, character count and reading time taken from the text. Where structure matters, the HTML
 * is parsed again and queried with selectors. Titles and plain text are also tested through their
 * own functions, with the caller passing the plain text to the title function as its fallback.
 */
#include <gtest/gtest.h>

#include <string>

#include "mirl/reading/sanitize.hpp"
#include "util/html/dom.hpp"
#include "support/strings.hpp"

namespace mirl::reading {
namespace {

using mirl::testing::repeat;

TEST(Note, TaskListKeepsDisabledCheckBoxes) {
  const RenderedNote note = render_note("- [x] done\n- [ ] open");
  html::Document doc = html::parse_fragment(note.content_html);
  const auto boxes = html::select(doc, doc.root(), "li > input[type=checkbox][disabled]");
  ASSERT_EQ(boxes.size(), 2u) << note.content_html;
  EXPECT_NE(doc.attribute(boxes[0], "checked"), nullptr);
  EXPECT_EQ(doc.attribute(boxes[1], "checked"), nullptr);
  EXPECT_EQ(note_plain_text("- [x] done\n- [ ] open"), "done open");
  EXPECT_EQ(note.title, "done open");
  EXPECT_EQ(note.excerpt, "done open");
  // Counts the characters of the markdown source, not words: two lines of 10 plus the newline give
  // 21.
  EXPECT_EQ(note.word_count, 21u);
  EXPECT_EQ(note.reading_minutes, 1u);
}

TEST(Note, EmptyText) {
  const RenderedNote note = render_note("");
  EXPECT_EQ(note.content_html, "");
  EXPECT_EQ(note.excerpt, "");
  // With neither heading nor text the title is this fixed string, and the reading time still
  // starts at one minute.
  EXPECT_EQ(note.title, "(随记)");
  EXPECT_EQ(note.word_count, 0u);
  EXPECT_EQ(note.reading_minutes, 1u);
}

TEST(Note, ReadingMinutesCountCharacters) {
  struct Case {
    std::string text;
    std::uint32_t chars;
    std::uint32_t minutes;
  } cases[] = {
      {repeat("a", 400), 400, 1},
      {repeat("a", 401), 401, 2},
      {repeat("a", 800), 800, 2},
      {repeat("a", 801), 801, 3},
      {repeat("字", 401), 401, 2},
  };
  // One minute covers 400 characters, rounded up, so 401 takes two. The last row has 401
  // characters in 1203 bytes and must not be counted by bytes.
  for (const Case& c : cases) {
    const RenderedNote note = render_note(c.text);
    EXPECT_EQ(note.word_count, c.chars);
    EXPECT_EQ(note.reading_minutes, c.minutes);
  }
}

TEST(Note, Titles) {
  struct Case {
    const char* markdown;
    const char* title;
  } cases[] = {
      {"intro\n## \n### Real title", "Real title"},
      {"####", "(随记)"},
      {"plain words\n\n# Later heading", "Later heading"},
      {"```\n# in code\n```\ntext", "in code"},
      {"just text\r\nmore", "just text more"},
      {"#Tight", "Tight"},
  };
  // A heading with text wins, even below plain words or inside a fence; an empty heading is passed
  // over.
  for (const Case& c : cases) EXPECT_EQ(note_title(c.markdown, note_plain_text(c.markdown)), c.title) << c.markdown;
  const std::string long_heading = "# " + repeat("标", 70);
  EXPECT_EQ(note_title(long_heading, ""), repeat("标", 60));
  const std::string long_text = repeat("文", 50);
  // Plain text used as a title is cut at 40 characters, a heading at 60.
  EXPECT_EQ(note_title(long_text, note_plain_text(long_text)), repeat("文", 40));
}

TEST(Note, PlainText) {
  struct Case {
    const char* markdown;
    const char* plain;
  } cases[] = {
      {"~~~\n# not a title\n~~~\n> quote\n**bold** start\n1. one", "quote bold** start 1. one"},
      {"- [X] Upper", "X] Upper"},
      {"```js\ncode\n~~~\nafter", "after"},
      {"---\n+->  item\n* [ ][ ] two\n[x][x] three\n[[]] four", "item two three four"},
      {"* [ ] [ ] two", "[ ] two"},
      {"+ - item", "- item"},
      {"  \n\t\n", ""},
      {"", ""},
  };
  // Fenced lines are dropped, and a tilde fence ends a block opened by backticks, so "after"
  // survives.
  for (const Case& c : cases) EXPECT_EQ(note_plain_text(c.markdown), c.plain) << c.markdown;
}

TEST(Note, ExcerptCutsByCharacter) {
  const RenderedNote note = render_note(repeat("读", 130));
  // A cut at 120 bytes would leave 40 of these three-byte characters.
  EXPECT_EQ(note.excerpt, repeat("读", 120));
}

TEST(Note, RawHtmlIsSanitised) {
  const RenderedNote note =
      render_note("<script>alert(1)</script>\n\ntext <b onclick=x>bold</b> ~~gone~~\n\n| a |\n|---|\n| 1 |\n");
  EXPECT_EQ(note.content_html.find("script"), std::string::npos) << note.content_html;
  EXPECT_EQ(note.content_html.find("onclick"), std::string::npos);
  html::Document doc = html::parse_fragment(note.content_html);
  EXPECT_EQ(html::select(doc, doc.root(), "p > b").size(), 1u);
  EXPECT_EQ(html::select(doc, doc.root(), "del").size(), 1u);
  EXPECT_EQ(html::select(doc, doc.root(), "table td").size(), 1u);
}

}  // namespace
}  // namespace mirl::reading
