/*
 * Pins down helpers that take HTML or plain text as strings and give back strings, optional values
 * or word counts. Most tests are tables of input and expected result, walked in a loop that prints
 * the failing input. The helpers build on each other: strip_html_tags must equal replacing tags
 * with spaces, decoding entities and collapsing white space, so a change to either of the last two
 * also moves its results.
 */
#include "mirl/reading/html_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/regex.hpp"
#include "support/strings.hpp"

namespace mirl::reading {
namespace {

using mirl::testing::repeat;

// Input is taken as plain text, so an entity already in it is escaped again: "&lt;" becomes
// "&amp;lt;". The attribute form leaves single quotes alone and therefore fits only inside double
// quotes.
TEST(HtmlText, Escaping) {
  EXPECT_EQ(escape_html_text("a &lt; <b> & \"q\" 'p'\n"), "a &amp;lt; &lt;b&gt; &amp; \"q\" 'p'\n");
  EXPECT_EQ(escape_html_attr("a &lt; <b> & \"q\" 'p'"), "a &amp;lt; &lt;b&gt; &amp; &quot;q&quot; 'p'");
}

struct Pair {
  const char* in;
  const char* out;
};

// The ampersand is decoded before "&lt;", so one call takes "&amp;lt;" all the way to "<". It is
// still a single pass for each entity, which leaves "&amp;amp;" as "&amp;". Names match by exact
// case and need their semicolon.
TEST(HtmlText, DecodesSixEntitiesInOrder) {
  const Pair cases[] = {
      {"&amp;lt;", "<"},          {"&lt;&gt;&quot;&#39;&nbsp;&amp;", "<>\"' &"},
      {"&#x27;&hellip;&AMP;", "&#x27;&hellip;&AMP;"}, {"&amp;amp;", "&amp;"},
      {"a&b", "a&b"},             {"&lt", "&lt"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
}

// A run of mixed white space becomes one plain space, and runs at either end vanish.
TEST(HtmlText, CollapsesUnicodeWhiteSpace) {
  const Pair cases[] = {
      {"  a \t\n b  ", "a b"},
      {"\u3000甲\u00a0乙\u2028丙\u0085丁\u205f", "甲 乙 丙 丁"},
      {"a\u200bb", "a\u200bb"},  // zero width space is not white space
      {"", ""},
      {" \r\n ", ""},
      {"é  ü", "é ü"},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

TEST(HtmlText, StripsTags) {
  // A tag needs at least one character between its brackets, so "<>" stays. It runs from the first
  // "<" to the next ">", which makes "<b<c>" one tag. Decoding comes after stripping, so
  // "&lt;b&gt;" yields "<b>" and the result is text, not markup.
  const Pair cases[] = {
      {"one<br>two", "one two"},
      {"<p class=\"x\ny\">a</p>\n<p>b &amp;amp; c</p>", "a b &amp; c"},
      {"a <> b", "a <> b"},
      {"a<>b>c", "a<>b>c"},
      {"a<>b<c>d", "a<>b d"},
      {"x < y", "x < y"},
      {"a<b<c>d", "a d"},
      {"<a>", ""},
      {"&lt;b&gt;", "<b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html_tags(c.in), c.out) << c.in;
}

// The tag scan must do exactly what the pattern (?is)<[^>]+> does.
TEST(HtmlText, StripAgreesWithThePatternOnRandomText) {
  const util::Regex tag(R"((?is)<[^>]+>)");
  // The fixed seed gives the same 500 strings on every run.
  std::mt19937 rng(7);
  const std::string pieces[] = {"<", ">", "a", " ", "\n", "&amp;", "中", "<>", "/", "\""};
  for (int round = 0; round < 500; ++round) {
    std::string s;
    // Between 0 and 23 pieces, so the string can also be empty.
    const auto n = rng() % 24;
    for (unsigned i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    EXPECT_EQ(strip_html_tags(s), collapse_whitespace(decode_html_entities(tag.replace_all(s, " ")))) << s;
  }
}

// The search is case-sensitive and wants the value closed by a double quote; anything else gives
// no value.
TEST(HtmlText, AttributeValueInDoubleQuotesOnly) {
  EXPECT_EQ(html_attr_value(R"(a href="x&amp;y" title="t")", "href"), "x&y");
  EXPECT_EQ(html_attr_value(R"(src="" data-src="d")", "src"), "");
  EXPECT_EQ(html_attr_value(R"(data-src="d" src="s")", "src"), "d");  // the name is not anchored
  EXPECT_FALSE(html_attr_value("href='x'", "href").has_value());
  EXPECT_FALSE(html_attr_value(R"(HREF="x")", "href").has_value());
  EXPECT_FALSE(html_attr_value(R"(href="x)", "href").has_value());
}

// Shared by the two tests below; the image test leaves key unused.
struct Meta {
  const char* html;
  const char* key;
  std::optional<std::string> content;
};

TEST(HtmlText, MetaContent) {
  // Either attribute order, either quote style and both name and property are accepted, and the
  // value is decoded and collapsed. Tags with the key first win over tags with the content first,
  // wherever they stand, hence "key first" over "late". The first key-first tag settles the
  // result: blank content there gives nothing, and the later "b" is not tried. The key is compared
  // literally and whole, so the dot in "a.b" does not match "axb".
  const Meta cases[] = {
      {R"(<meta property="og:title" content=" A &amp;  B ">)", "og:title", "A & B"},
      {R"(<META content='C' NAME = 'description'>)", "description", "C"},
      {"<meta\nname=\"k\"\ncontent=\"x\ny\">", "k", "x y"},
      {R"(<meta property="og:title" content=""><meta content="late" property="og:title">)", "og:title",
       std::nullopt},
      {R"(<meta property="og:title" content="  "><meta property="og:title" content="b">)", "og:title", std::nullopt},
      {R"(<meta content="late" property="og:title"><meta property="og:title" content="key first">)", "og:title",
       "key first"},
      {R"(<meta property="og:titles" content="no">)", "og:title", std::nullopt},
      {R"(<meta property="a.b" content="dot">)", "a.b", "dot"},
      {R"(<meta property="axb" content="no">)", "a.b", std::nullopt},
      {R"(<metadata property="k" content="no">)", "k", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_content(c.html, c.key), c.content) << c.html;
}

TEST(HtmlText, OpenGraphImage) {
  // The property must be exactly og:image, so og:image:width is passed over and twitter:image
  // serves as the fallback. Entities are decoded, but outer spaces stay, unlike in meta_content.
  const Meta cases[] = {
      {R"(<meta property="og:image:width" content="640"><meta name="twitter:image" content="t.png">)", "",
       "t.png"},
      {R"(<meta content="c&amp;d.png" property="og:image">)", "", "c&d.png"},
      {R"(<meta property="og:image" content=" sp.png ">)", "", " sp.png "},
      {R"(<meta property="og:image" content=""><meta content="b.png" property="og:image">)", "", "b.png"},
      {R"(<meta property="og:image:width" content="640">)", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(og_image_url(c.html), c.content) << c.html;
}

// The limit counts characters, not bytes: sixty of the three-byte characters are 180 bytes and
// still fit. The ellipsis comes on top of the limit, so a cut text has 61 characters.
TEST(HtmlText, TruncatesByCharacters) {
  const auto sixty = repeat("a", 60);
  EXPECT_EQ(truncate_chars(sixty, 60), sixty);
  EXPECT_EQ(truncate_chars(sixty + "b", 60), sixty + "…");
  EXPECT_EQ(truncate_chars(repeat("中", 61), 60), repeat("中", 60) + "…");
  EXPECT_EQ(truncate_chars(repeat("中", 60), 60), repeat("中", 60));
  EXPECT_EQ(truncate_chars("ab", 0), "…");
  EXPECT_EQ(truncate_chars("", 0), "");
}

struct Words {
  std::string text;
  WordCount expected;
};

TEST(HtmlText, CountsWordsAndMinutes) {
  // Each CJK character is a word, and so is each run of other letters or digits, so "abc中def" has
  // 3; apostrophes and underscores split. Minutes are CJK words / 400 plus other words / 230,
  // rounded up once after adding: 200 and 115 give 0.5 + 0.5 = 1, where rounding each part would
  // give 2.
  const Words cases[] = {
      {"", {0, 0}},
      {"Hello, world! 2024", {3, 1}},
      {"don't", {2, 1}},
      {"abc中def", {3, 1}},
      {"naïve café ٣٤ Ⅻ", {4, 1}},
      {"a_b", {2, 1}},
      {repeat("中", 400), {400, 1}},
      {repeat("中", 401), {401, 2}},
      {repeat("w ", 230), {230, 1}},
      {repeat("w ", 231), {231, 2}},
      {repeat("中", 200) + repeat(" w", 115), {315, 1}},
      {repeat("あ", 10) + repeat("한", 10) + "\U00020000", {21, 1}},
  };
  for (const auto& c : cases) {
    const auto got = count_words(c.text);
    EXPECT_EQ(got.word_count, c.expected.word_count) << c.text.substr(0, 40);
    EXPECT_EQ(got.reading_minutes, c.expected.reading_minutes) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace mirl::reading
