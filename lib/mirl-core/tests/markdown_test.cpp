/*
 * Checks what scan() reports about Markdown text: headings, task markers and list items, each with
 * byte offsets into the input. The tests cut the source at those offsets and compare the slices,
 * so an end that is off by one byte shows up as wrong text.
 */
#include "util/markdown.hpp"

#include <gtest/gtest.h>

namespace mirl::markdown {
namespace {

// Takes the half-open byte range from a up to but not including b.
std::string cut(std::string_view s, std::size_t a, std::size_t b) { return std::string(s.substr(a, b - a)); }

TEST(Markdown, AtxAndSetextHeadingsWithEnds) {
  const std::string s =
      "## Todo *now*  \n"   // 0
      "Done\n"              // 16
      "----\n"              // 21
      "text\n"              // 26
      "\n"
      "Two\nlines\n===\n"
      "para\n";
  Scan sc = scan(s);
  ASSERT_EQ(sc.headings.size(), 3u);
  EXPECT_EQ(sc.headings[0].level, 2);
  EXPECT_FALSE(sc.headings[0].setext);
  EXPECT_EQ(sc.headings[0].plain_text(), "Todo now");
  // The end lies before the newline but after the trailing spaces, which plain_text() leaves out.
  EXPECT_EQ(cut(s, sc.headings[0].start, sc.headings[0].end), "## Todo *now*  ");
  EXPECT_TRUE(sc.headings[1].setext);
  EXPECT_EQ(sc.headings[1].plain_text(), "Done");
  EXPECT_EQ(cut(s, sc.headings[1].start, sc.headings[1].end), "Done\n----");
  EXPECT_EQ(sc.headings[2].level, 1);
  // The pieces are "Two", the line break and "lines".
  ASSERT_EQ(sc.headings[2].pieces.size(), 3u);
  EXPECT_EQ(sc.headings[2].pieces[1].kind, PieceKind::SoftBreak);
  // Followed directly by a paragraph line: the end stays on the underline.
  EXPECT_EQ(cut(s, sc.headings[2].start, sc.headings[2].end), "Two\nlines\n===");
}

TEST(Markdown, HeadingPiecesKeepCodeAndDropInlineHtml) {
  // The backslash ends the heading's line, where it is plain text and not a hard break. The tags
  // are dropped but the c between them stays.
  Scan sc = scan("# a `b` <i>c</i>\\\nx\n");
  ASSERT_EQ(sc.headings.size(), 1u);
  EXPECT_EQ(sc.headings[0].plain_text(), "a b c\\");
  EXPECT_EQ(sc.headings[0].pieces[1].kind, PieceKind::Code);
}

TEST(Markdown, MarkersAreVerifiedAndCheckedByTheirBox) {
  const std::string s = "- [ ] see [x]\n1. [X] b\n  * [x]\tc\n> - [ ] quoted\n```\n- [ ] code\n```\n";
  // The second argument is added to each offset: the first box opens at byte 2 and is reported at
  // 102. The boxes in the quote and in the code fence give no marker, leaving three.
  Scan sc = scan(s, 100);
  ASSERT_EQ(sc.markers.size(), 3u);
  EXPECT_EQ(sc.markers[0].start, 102u);
  EXPECT_EQ(sc.markers[0].end, 105u);
  EXPECT_FALSE(sc.markers[0].checked);  // the "[x]" later on the line does not count
  EXPECT_EQ(sc.markers[1].box, 'X');
  EXPECT_TRUE(sc.markers[1].checked);
  EXPECT_EQ(cut(s, sc.markers[2].start - 100, sc.markers[2].end - 100), "[x]");
}

TEST(Markdown, OffsetsSurviveNulAndLoneCarriageReturns) {
  // The length of 10 is spelled out because the NUL would otherwise end the literal after seven
  // bytes.
  const std::string s = std::string("- [ ] a\0b\n", 10) + "x\ry\n- [x] c\n";
  Scan sc = scan(s);
  ASSERT_EQ(sc.markers.size(), 2u);
  EXPECT_EQ(cut(s, sc.markers[1].start, sc.markers[1].end), "[x]");
  EXPECT_EQ(sc.markers[1].start, s.find("[x]"));
}

TEST(Markdown, ListItemsWithEnds) {
  const std::string s = "- [ ] a\n  more\n- b\n\n  para\n";
  Scan sc = scan(s);
  ASSERT_EQ(sc.items.size(), 2u);
  EXPECT_TRUE(sc.items[0].task);
  // The item takes in its continuation line but not the final newline; the second item likewise
  // reaches over a blank line to its indented paragraph.
  EXPECT_EQ(cut(s, sc.items[0].start, sc.items[0].end), "- [ ] a\n  more");
  EXPECT_FALSE(sc.items[1].task);
  EXPECT_EQ(cut(s, sc.items[1].start, sc.items[1].end), "- b\n\n  para");
}

}  // namespace
}  // namespace mirl::markdown
