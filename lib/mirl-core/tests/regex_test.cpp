/*
 * Exercises the regex wrapper by searching short texts with matches_in, find and replace_all.
 * Patterns are compiled by the Regex constructor, and valid() tells whether that worked; a pattern
 * that failed can still be used and finds nothing. The tables run each pattern over many
 * characters, so the anchors ^ and $ in them matter: without them a search could succeed on part
 * of the text.
 */
#include "util/regex.hpp"

#include <gtest/gtest.h>

namespace mirl::util {
namespace {

// Every White_Space code point, and a few that look like one but are not.
constexpr const char* kSpaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000",
                                   "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
constexpr const char* kNotSpaces[] = {"a", "\u200b", "\ufeff", "\u180e", "_", "\u3001"};

// The two flags are separate because a pattern need not treat the groups as opposites; the rows
// here happen to accept exactly one of them.
struct Case {
  const char* pattern;
  bool space_matches;      // on a white-space character alone
  bool not_space_matches;  // on a character that is not white space
};

TEST(Regex, WhiteSpaceClassesAreUnicode) {
  const Case cases[] = {
      {R"(^\s$)", true, false},      {R"(^\S$)", false, true},      {R"(^[\s]$)", true, false},
      {R"(^[^\s]$)", false, true},   {R"(^[\S]$)", false, true},    {R"(^[x\S]$)", false, true},
      {R"(^[b\s]$)", true, false},   {R"(^\s+$)", true, false},     {R"((?i)^[\sZ]$)", true, false},
  };
  for (const auto& c : cases) {
    const Regex re(c.pattern);
    // A failure prints the rewritten pattern too, since with_unicode_white_space is where a class
    // can go wrong.
    ASSERT_TRUE(re.valid()) << c.pattern << " as " << with_unicode_white_space(c.pattern);
    for (const char* s : kSpaces) EXPECT_EQ(re.matches_in(s), c.space_matches) << c.pattern << " on U+" << s;
    for (const char* s : kNotSpaces) EXPECT_EQ(re.matches_in(s), c.not_space_matches) << c.pattern << " on " << s;
  }
}

TEST(Regex, EscapedBackslashesAndLiteralsAreLeftAlone) {
  EXPECT_TRUE(Regex(R"(^\\s$)").matches_in("\\s"));
  EXPECT_FALSE(Regex(R"(^\\s$)").matches_in(" "));
  EXPECT_TRUE(Regex(R"(^\Q\s\E$)").matches_in("\\s"));
  // An escaped ] must not end the class, and the [:alpha:] below must not end it early either, or
  // \s would be handled as if outside.
  EXPECT_TRUE(Regex(R"(^[\]\s]+$)").matches_in("]\u3000]"));
  EXPECT_TRUE(Regex(R"(^[[:alpha:]\s]+$)").matches_in("ab\u3000c"));
}

TEST(Regex, ABrokenPatternMatchesNothing) {
  for (const char* p : {"(", "[a", "a{2,1}", "(?<", "\\"}) {
    const Regex re(p);
    EXPECT_FALSE(re.valid()) << p;
    EXPECT_FALSE(re.matches_in("(")) << p;
    EXPECT_FALSE(re.find("[a{2,1}\\").has_value()) << p;
    // With no valid pattern the input comes back unchanged, not empty.
    EXPECT_EQ(re.replace_all("(x[a", "-"), "(x[a") << p;
  }
}

TEST(Regex, FindGivesGroupsAndOffsets) {
  const Regex re(R"((a)|(b)(c)?)");
  const auto m = re.find("xxbyab", 0);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->begin, 2U);
  EXPECT_EQ(m->end, 3U);
  ASSERT_EQ(m->groups.size(), 4U);
  EXPECT_FALSE(m->groups[1].has_value());
  EXPECT_EQ(m->groups[2], "b");
  EXPECT_FALSE(m->groups[3].has_value());
  // The second argument is where the search starts, but offsets still count from the start of the
  // text: from 3 the next match is the a at 4.
  const auto later = re.find("xxbyab", 3);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->begin, 4U);
  EXPECT_EQ(later->groups[1], "a");
  // $ is the very end only, and leftmost-first alternation.
  EXPECT_FALSE(Regex("a$").matches_in("a\n"));
  EXPECT_EQ(Regex("a|ab").find("ab")->end, 1U);
}

TEST(Regex, ReplaceAllIsLeftToRightWithoutOverlap) {
  EXPECT_EQ(Regex("aa").replace_all("aaaaa", "-"), "--a");
  // An empty match moves on by a whole character, so the three bytes of 中 are not split by a dash.
  EXPECT_EQ(Regex("x*").replace_all("a中b", "-"), "-a-中-b-");
  EXPECT_EQ(Regex(R"(\s+)").replace_all("a\u3000 b\u00a0c", "_"), "a_b_c");
  // The replacement is inserted literally; $1 and \0 are not group references.
  EXPECT_EQ(Regex("b").replace_all("abc", "$1\\0"), "a$1\\0c");
}

TEST(Regex, QuotedKeysMatchThemselves) {
  for (const char* key : {"og:title", "a.b*c", "(x)", "[y]", "\\s", "中文", "a|b", "^$"}) {
    const Regex re("^" + regex_quote(key) + "$");
    EXPECT_TRUE(re.matches_in(key)) << key;
    // Unquoted, a|b would give ^a|b$, which finds the leading a in "a|bx" and fails here.
    EXPECT_FALSE(re.matches_in(std::string(key) + "x")) << key;
  }
}

}  // namespace
}  // namespace mirl::util
