// Long-form X article conversion and the JSON lookups it reads through.

#include <gtest/gtest.h>

#include <string>

#include "mirl/json.hpp"
#include "mirl/reading/x_post.hpp"

namespace {

using mirl::json::Value;
using mirl::reading::x_article_blocks_to_html;

// A failed parse records a non-fatal failure showing the text and hands back a default Value.
// gtest's ASSERT macros need a void function, so EXPECT plus a fallback keeps the helper usable
// inside expressions.
Value parse(const std::string& text) {
  auto v = mirl::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

std::string convert(const std::string& article_json) { return x_article_blocks_to_html(parse(article_json)); }

TEST(JsonPointer, FollowsMembersAndIndexes) {
  // The document packs the awkward keys into one value: a slash and a tilde, which a pointer
  // spells ~1 and ~0, a repeated member "d", and an empty name inside an empty name, reached by
  // "//".
  const Value v = parse(R"({"a/b":{"m~n":[10,{"k":"x"}]},"d":1,"d":2,"":{"":3}})");
  const struct {
    const char* ptr;
    const char* want;  // compact text, or "" for absent
  } cases[] = {
      {"", R"({"a/b":{"m~n":[10,{"k":"x"}]},"d":1,"d":2,"":{"":3}})"},
      {"/a~1b/m~0n/0", "10"},
      {"/a~1b/m~0n/1/k", "\"x\""},
      {"/d", "2"},  // the last of two
      {"//", "3"},
      {"/a~1b/m~0n/01", ""},
      {"/a~1b/m~0n/2", ""},
      {"/a~1b/m~0n/-", ""},
      {"/a~2b", ""},
      {"/a~", ""},
      {"a", ""},
      {"/d/0", ""},
  };
  // The empty pointer yields the whole document with both "d" members still in it, while "/d"
  // picks the later one. An index with a leading zero, one past the end, "-", a bad or unfinished
  // ~ escape, a missing leading slash and a step into a number all come back as null.
  for (const auto& c : cases) {
    const Value* got = mirl::json::pointer(v, c.ptr);
    // Null is mapped to "", which no JSON value serializes to (even an empty string prints its two
    // quotes), so absence cannot be confused with a found value.
    EXPECT_EQ(got ? mirl::json::to_string(*got) : "", c.want) << c.ptr;
  }
}

TEST(JsonFindLast, LaterDuplicateWins) {
  const Value v = parse(R"({"k":1,"x":0,"k":"two"})");
  // This has to be an ASSERT because the next line dereferences the result.
  ASSERT_NE(mirl::json::find_last(v, "k"), nullptr);
  EXPECT_EQ(mirl::json::to_string(*mirl::json::find_last(v, "k")), "\"two\"");
  EXPECT_EQ(mirl::json::find_last(v, "none"), nullptr);
  // A lookup by name in an array is simply absent, not an error.
  EXPECT_EQ(mirl::json::find_last(parse("[1]"), "k"), nullptr);
}

// One block of type "unstyled" with the given text and ranges.
std::string para(const std::string& text, const std::string& styles, const std::string& entities = "[]",
                 const std::string& entity_map = "[]") {
  // Only the text goes through quoting. The styles, entities and entity map are pasted in as raw
  // JSON, so callers must pass well-formed arrays.
  return R"({"content":{"entityMap":)" + entity_map + R"(,"blocks":[{"type":"unstyled","text":)" +
         mirl::json::quoted(text) + R"(,"inlineStyleRanges":)" + styles + R"(,"entityRanges":)" + entities + "}]}}";
}

TEST(XArticle, ConvertsBlocksExactly) {
  // The key is the string "0" here while the range that uses it says the number 0, so the row also
  // needs keys to match across the two types. The address carries & and quotes to exercise
  // attribute escaping.
  const std::string link_map = R"([{"key":"0","value":{"type":"LINK","data":{"url":"https://e.x/?a=1&b=\"q\""}}}])";
  // A block that yields no output still ends an open list: the empty paragraph and the unknown
  // entity key 99 both split their lists in two. In the media row, "5" resolves to m.png, the
  // unmatched "9" falls back to its own d.png, the later of two entries with key 4 wins, and a src
  // that is a number gives no figure even though a url stands beside it. An entityMap written as
  // an object is ignored altogether.
  const struct {
    const char* name;
    std::string article;
    std::string want;
  } cases[] = {
      {"escapes", para("a & <b> \"q\" 'x'", "[]"), "<p>a &amp; &lt;b&gt; \"q\" 'x'</p>"},
      {"emoji offsets", para("\U0001F600ab", R"([{"offset":1,"length":1,"style":"Bold"}])"),
       "<p>\U0001F600<strong>a</strong>b</p>"},
      {"nesting", para("abcde", R"([{"offset":0,"length":5,"style":"Bold"},{"offset":0,"length":2,"style":"Italic"}])"),
       "<p><strong><em>ab</em>cde</strong></p>"},
      {"nesting reversed",
       para("abcde", R"([{"offset":0,"length":2,"style":"Italic"},{"offset":0,"length":5,"style":"Bold"}])"),
       "<p><strong><em>ab</em>cde</strong></p>"},
      {"link encloses bold", para("ab", R"([{"offset":0,"length":2,"style":"Bold"}])", R"([{"offset":0,"length":2,"key":0}])", link_map),
       "<p><a href=\"https://e.x/?a=1&amp;b=&quot;q&quot;\"><strong>ab</strong></a></p>"},
      {"cut, dropped, odd offsets",
       para("abc", R"([{"offset":2,"length":9,"style":"Bold"},{"offset":3,"length":1,"style":"Italic"},
                       {"offset":1,"length":0,"style":"Italic"},{"offset":-1,"length":1,"style":"Italic"},
                       {"offset":1.5,"length":1,"style":"Italic"},{"offset":"2","length":1,"style":"Italic"}])"),
       "<p><em><em><em>a</em></em></em>b<strong>c</strong></p>"},
      {"style names exact", para("ab", R"([{"offset":0,"length":2,"style":"bold"},{"offset":0,"length":1,"style":"ITALIC"}])"),
       "<p>ab</p>"},
      {"lists split by a paragraph",
       R"({"content":{"blocks":[{"type":"unordered-list-item","text":"a"},{"type":"unstyled","text":""},
           {"type":"unordered-list-item","text":"b"}]}})",
       "<ul><li>a</li></ul><ul><li>b</li></ul>"},
      {"ul then ol",
       R"({"content":{"blocks":[{"type":"unordered-list-item","text":"a"},{"type":"unordered-list-item","text":"b"},
           {"type":"ordered-list-item","text":"c"}]}})",
       "<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol>"},
      {"headings, quote, blank, unknown",
       R"({"content":{"blocks":[{"type":"header-two","text":""},{"type":"header-one","text":"H"},
           {"type":"blockquote","text":"q"},{"type":"unstyled","text":"   "},{"type":"Header-two","text":"u"},7]}})",
       "<h2></h2><h1>H</h1><blockquote><p>q</p></blockquote><p>u</p>"},
      {"image, media and markdown",
       R"({"media_entities":[{"media_id":5,"media_info":{"original_img_url":"old.png"}},
                             {"media_id":"5","media_info":{"original_img_url":"m.png"}}],
           "content":{"entityMap":[{"key":1,"value":{"type":"IMAGE","data":{"src":"i\".png","url":"no"}}},
                                   {"key":"2","value":{"type":"MEDIA","data":{"mediaItems":[{"mediaId":"5"}],
                                                       "media_info":{"original_img_url":"d.png"}}}},
                                   {"key":3,"value":{"type":"MEDIA","data":{"mediaItems":[{"mediaId":"9"}],
                                                       "media_info":{"original_img_url":"d.png"}}}},
                                   {"key":4,"value":{"type":"MARKDOWN","data":{"markdown":"  ```x<y```\n "}}},
                                   {"key":4,"value":{"type":"MARKDOWN","data":{"markdown":" later "}}},
                                   {"key":6,"value":{"type":"IMAGE","data":{"src":7,"url":"u.png"}}}],
           "blocks":[{"type":"unordered-list-item","text":"a"},
                     {"type":"atomic","entityRanges":[{"key":"1"}]},
                     {"type":"atomic","entityRanges":[{"key":2}]},
                     {"type":"atomic","entityRanges":[{"key":3}]},
                     {"type":"atomic","entityRanges":[{"key":"4"}]},
                     {"type":"atomic","entityRanges":[{"key":6}]},
                     {"type":"unordered-list-item","text":"b"},
                     {"type":"atomic","entityRanges":[{"key":99}]},
                     {"type":"unordered-list-item","text":"c"}]}})",
       "<ul><li>a</li></ul><figure><img src=\"i&quot;.png\"></figure><figure><img src=\"m.png\"></figure>"
       "<figure><img src=\"d.png\"></figure><pre><code>later</code></pre><ul><li>b</li></ul><ul><li>c</li></ul>"},
      {"entityMap as object",
       R"({"content":{"entityMap":{"0":{"type":"IMAGE","data":{"src":"x.png","url":"https://a"}}},
           "blocks":[{"type":"atomic","entityRanges":[{"key":0}]},
                     {"type":"unstyled","text":"ab","entityRanges":[{"offset":0,"length":1,"key":"0"}]}]}})",
       "<p>ab</p>"},
      {"image entity as a link",
       para("ab", "[]", R"([{"offset":1,"length":1,"key":"7"}])",
            R"([{"key":7,"value":{"type":"IMAGE","data":{"url":"https://i/"}}},{"key":8,"value":{"data":{"url":""}}}])"),
       "<p>a<a href=\"https://i/\">b</a></p>"},
      {"no blocks", R"({"content":{}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.article), c.want) << c.name;
}

// Tags cannot overlap, so a mark that outlives the one around it is closed and reopened. Italic
// runs past Bold's end at 4, so em closes with strong and starts again for "ef". In the second
// case the link opens last, at 2, and sits innermost; at 3 all three close and only the link
// reopens for "def".
TEST(XArticle, CrossingMarksNestAndBalance) {
  // Bold 0-4 and Italic 2-6 over "abcdef".
  EXPECT_EQ(convert(para("abcdef", R"([{"offset":2,"length":4,"style":"Italic"},{"offset":0,"length":4,"style":"Bold"}])")),
            "<p><strong>ab<em>cd</em></strong><em>ef</em></p>");
  // A link crossing two style marks keeps its target where it reopens.
  EXPECT_EQ(convert(para("abcdef", R"([{"offset":0,"length":3,"style":"Bold"},{"offset":1,"length":2,"style":"Italic"}])",
                         R"([{"offset":2,"length":4,"key":1}])",
                         R"([{"key":1,"value":{"data":{"url":"u"}}}])")),
            "<p><strong>a<em>b<a href=\"u\">c</a></em></strong><a href=\"u\">def</a></p>");
}

TEST(XPostHelpers, LinesParagraphsAndPrefixes) {
  using namespace mirl::reading;
  // The ideographic space U+3000 is trimmed like an ASCII space, and the blank first line is
  // skipped.
  EXPECT_EQ(first_nonempty_line(" \n\u3000 Hello \nnext"), "Hello");
  // With no usable line the input comes back unchanged, not emptied.
  EXPECT_EQ(first_nonempty_line(" \n "), " \n ");
  EXPECT_EQ(text_to_paragraphs("Hello\n\na < b"), "<p>Hello</p><p>a &lt; b</p>");
  EXPECT_EQ(text_to_paragraphs(""), "");
  EXPECT_EQ(http_prefixed("https://a"), "https://a");
  // The prefix test is case-sensitive, so an upper-case scheme counts as no web address.
  EXPECT_EQ(http_prefixed("HTTP://a"), std::nullopt);
  EXPECT_EQ(http_prefixed(std::nullopt), std::nullopt);
  const Value with_blocks = parse(R"({"content":{"blocks":[{}]}})");
  // The same pointer is returned, so the result lives only as long as the value passed in. One
  // empty block is enough to qualify, whereas an empty array gives null.
  EXPECT_EQ(article_with_blocks(&with_blocks), &with_blocks);
  const Value empty_blocks = parse(R"({"content":{"blocks":[]}})");
  EXPECT_EQ(article_with_blocks(&empty_blocks), nullptr);
  EXPECT_EQ(article_with_blocks(nullptr), nullptr);
  // Title text escapes angle brackets but leaves quotes alone, while attribute values escape
  // quotes as well. The same t"< therefore appears in two forms on one page.
  EXPECT_EQ(x_tweet_page("a\"", "h", "t\"<", "<p>b</p>", std::string("c\"&")),
            "<html><head><title>t\"&lt; (@h) on X</title><meta property=\"og:image\" content=\"c&quot;&amp;\"></head>"
            "<body><article id=\"x-tweet\" data-author=\"a&quot;\" data-handle=\"h\" data-title=\"t&quot;&lt;\">"
            "<p>b</p></article></body></html>");
}

}  // namespace
