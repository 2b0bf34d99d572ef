/*
 * Checks the readable extractor from outside, by feeding it whole HTML pages and looking at the
 * optional fields of the article it returns. Small pages are built inline around a shared story
 * body to isolate one rule at a time; the fixture tests at the end compare stored pages with
 * stored answers. Pages mostly go through the helper run, while tests that depend on the page
 * address call extract_readable and pass the base themselves. Optional fields are asserted before
 * they are dereferenced in most tests, and markup is checked by searching for fragments, so
 * unrelated changes in the output do not break a test.
 */
#include "reading/readable/extractor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "mirl/json.hpp"
#include "mirl/reading/wechat.hpp"
#include "support/fixture_file.hpp"
#include "support/readable_story.hpp"
#include "support/strings.hpp"
#include "support/token_f1.hpp"

namespace mirl::reading::readable::extractor_tests {
namespace {

using namespace testing::story;

TEST(ReadableContent, PagesWithoutAnArticleGiveNothing) {
  // Forty list items give this page plenty of words, but every one of them is link text, so the
  // amount of text alone must not make it an article.
  const std::string links = [] {
    std::string s = "<ul>";
    for (int i = 0; i < 40; ++i) s += "<li><a href=\"/p/" + std::to_string(i) + "\">Another page of the site " + std::to_string(i) + "</a></li>";
    return s + "</ul>";
  }();
  const struct {
    const char* name;
    std::string html;
  } cases[] = {
      {"login form",
       page("<title>Sign in</title>", "<form><label>Email address of your account</label><input name=e>"
                                      "<label>Password you chose when you signed up</label><input type=password>"
                                      "<button>Sign in to continue</button></form>")},
      {"page of links", page("<title>Links</title>", links)},
      {"empty body", page("<title>Empty</title>", "")},
      {"only white space", page("<title>Blank</title>", "<div>  \n </div><p> </p>")},
      {"fixture", testing::fixture_text("extract/no-article.html")},
  };
  // The title must be absent too, although four of the inline pages carry a title element. That
  // name is reported separately in page_title, which the next test covers.
  for (const auto& c : cases) {
    const ReadableArticle a = run(c.html);
    EXPECT_FALSE(a.content) << c.name;
    EXPECT_FALSE(a.title) << c.name;
    EXPECT_FALSE(a.text) << c.name;
    EXPECT_FALSE(a.markdown) << c.name;
  }
}

// A page with no article still names itself by its title element, whatever
// else the page leaves empty or names only by its host.
TEST(ReadableContent, APageWithoutAnArticleKeepsTheNameItsTitleGives) {
  // The second case expects the site part to be cut off: "Lantern Rooms | Fernmoor" becomes
  // "Lantern Rooms". In the third, an og:title holding a single space counts as missing, so the
  // title element is used instead.
  const struct {
    const char* name;
    std::string html;
    const char* title;
  } cases[] = {
      {"only a script link", page("<title>Harbour Tide Tables</title>",
                                  "<a href=\"javascript:void(0)\">Open the tables</a>"), "Harbour Tide Tables"},
      {"two headed lazy images", page("<title>Lantern Rooms | Fernmoor</title>",
                                      "<h2>East room</h2><img data-src=\"/e.jpg\"><h2>West room</h2>"
                                      "<img data-src=\"/w.jpg\">"), "Lantern Rooms"},
      {"an empty shared title", page("<meta property=\"og:title\" content=\" \"><title>Quiet Notes</title>", ""),
       "Quiet Notes"},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(c.html);
    EXPECT_FALSE(a.content) << c.name;
    EXPECT_EQ(a.page_title, std::optional<std::string>(c.title)) << c.name;
  }
}

TEST(ReadableContent, ADiscussionKeepsItsComments) {
  // The same thread, once as an article with comments below it and once
  // declared a discussion by its structured data or its microdata.
  std::string replies = "<div id=\"comments\" class=\"comment-list\">";
  // Each reply carries its own number, "Replyword 0" to "Replyword 3", so the loss of a single
  // reply shows up later and not just the loss of the whole list.
  for (int i = 0; i < 4; ++i) {
    replies += "<div class=\"comment\"><p>Replyword " + std::to_string(i) + ": " +
               testing::repeat("I had the same noise and a new belt fixed it within the hour. ", 3) + "</p></div>";
  }
  replies += "</div>";
  const std::string question =
      "<div class=\"question\"><p>Questionword: " +
      testing::repeat("My dryer squeaks on every turn of the drum, louder when it is full, and quieter when cold. ", 7) +
      "What should I look at first?</p></div>";
  const std::string ld =
      R"(<script type="application/ld+json">{"@context":"https://schema.org","@type":"DiscussionForumPosting",)"
      R"("headline":"Dryer squeaks"}</script>)";
  const std::string as_article = page("<title>Dryer squeaks</title>", question + replies);
  const std::string with_ld = page("<title>Dryer squeaks</title>" + ld, question + replies);
  const std::string with_microdata =
      page("<title>Dryer squeaks</title>",
           "<div itemscope itemtype=\"https://schema.org/DiscussionForumPosting\">" + question + replies + "</div>");
  // The undeclared page is the control. It has the same question and replies, and here the replies
  // must be dropped; without this half, an extractor that kept comments everywhere would pass.
  const ReadableArticle article = run(as_article);
  ASSERT_TRUE(article.text);
  EXPECT_NE(article.text->find("Questionword"), std::string::npos);
  EXPECT_EQ(article.text->find("Replyword"), std::string::npos) << *article.text;
  // Either declaration must be enough by itself, so each page carries only one of the two.
  for (const std::string* html : {&with_ld, &with_microdata}) {
    const ReadableArticle a = run(*html);
    ASSERT_TRUE(a.text);
    EXPECT_NE(a.text->find("Questionword"), std::string::npos) << *a.text;
    for (int i = 0; i < 4; ++i) EXPECT_NE(a.text->find("Replyword " + std::to_string(i)), std::string::npos) << *a.text;
  }
}

TEST(ReadableContent, AddressesStyleAndImage) {
  // The 1 by 1 pixel comes before the photo on purpose: choosing simply the first image would
  // report the pixel.
  const std::string body =
      "<article><p style=\"color: red\">A paragraph with a <a href=\"../other.html\">relative link</a>, a "
      "<a href=\"#note\">note link</a> and a <a href=\"javascript:alert(1)\">script link</a>, with enough text.</p>"
      "<p><img src=\"/icons/pixel.gif\" width=\"1\" height=\"1\"><img src=\"img/photo.jpg\" "
      "srcset=\"img/photo-600.jpg 600w, img/photo-1200.jpg 1200w\" width=\"800\"></p>" + kBody + "</article>";
  // The base has a directory path, so resolution is really exercised: against /2026/03/story.html,
  // "../other.html" becomes /2026/other.html and "img/photo.jpg" becomes /2026/03/img/photo.jpg.
  const ReadableArticle a =
      extract_readable(page("<title>Addresses of things</title>", body), "https://news.example.test/2026/03/story.html");
  ASSERT_TRUE(a.content);
  const std::string& html = *a.content;
  EXPECT_NE(html.find("href=\"https://news.example.test/2026/other.html\""), std::string::npos) << html;
  // A fragment link stays as it is, because made absolute it would lead back to the source page
  // instead of to the note inside the extracted content.
  EXPECT_NE(html.find("href=\"#note\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"javascript:alert(1)\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"https://news.example.test/2026/03/img/photo.jpg\""), std::string::npos) << html;
  // Each srcset candidate is resolved separately and must keep its width descriptor.
  EXPECT_NE(html.find("https://news.example.test/2026/03/img/photo-600.jpg 600w, "
                      "https://news.example.test/2026/03/img/photo-1200.jpg 1200w"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("style="), std::string::npos) << html;
  // The first image of real size, as written.
  EXPECT_EQ(a.image, "img/photo.jpg");

  // Inline styles are removed by default, as checked above; this option is the way to retain them.
  ReadableOptions keep;
  keep.keep_inline_style = true;
  EXPECT_NE(run(page("", body), keep).content->find("style=\"color: red\""), std::string::npos);
  // The metadata image comes first.
  EXPECT_EQ(run(page("<meta property=\"og:image\" content=\"/cover.png\">", body)).image, "/cover.png");
}

TEST(ReadableContent, WithoutABaseAddressesStayAsWritten) {
  const std::string body =
      "<article><p style=\"color: red\">A paragraph with a <a href=\"../other.html\">relative link</a> and an "
      "<a href=\"https://elsewhere.example.test/x\">absolute one</a>, with enough text.</p>"
      "<p><img src=\"img/photo.jpg\" srcset=\"img/photo-600.jpg 600w, img/photo-1200.jpg 1200w\" width=\"800\"></p>" +
      kBody + "</article>";
  // Passing nullopt means no address is known, which is allowed: the article is still extracted
  // and only the resolving of links is skipped. A base that is given but unusable is a different
  // case and yields no article.
  const ReadableArticle a = extract_readable(page("<title>Addresses of things</title>", body), std::nullopt);
  ASSERT_TRUE(a.content);
  const std::string& html = *a.content;
  EXPECT_NE(html.find("<a href=\"../other.html\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"https://elsewhere.example.test/x\">"), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"img/photo.jpg\" srcset=\"img/photo-600.jpg 600w, img/photo-1200.jpg 1200w\""),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("style="), std::string::npos) << html;
  EXPECT_EQ(a.title, "Addresses of things");
  EXPECT_EQ(a.image, "img/photo.jpg");
  EXPECT_NE(text_of(a).find("river councils"), std::string::npos);
}

TEST(ReadableContent, MarkdownOnlyWhenAskedAndFiltered) {
  const std::string body = "<article><p>Read <a href=\"javascript:steal()\">the script link</a> and "
                           "<a href=\"/safe\">the safe link</a> here.</p>" + kBody + "</article>";
  // Markdown stays empty unless requested, even when an article was found.
  EXPECT_FALSE(run(page("", body)).markdown);
  ReadableOptions md;
  md.markdown = true;
  // The filter removes the link target but not the words, so "the script link" must survive as
  // plain text. Links that pass are written with their resolved address.
  md.markdown_link_filter = true;
  const ReadableArticle a = run(page("", body), md);
  ASSERT_TRUE(a.markdown);
  EXPECT_EQ(a.markdown->find("javascript"), std::string::npos) << *a.markdown;
  EXPECT_NE(a.markdown->find("the script link"), std::string::npos) << *a.markdown;
  EXPECT_NE(a.markdown->find("[the safe link](https://news.example.test/safe)"), std::string::npos) << *a.markdown;
}

TEST(ReadableContent, BaseUrlThatDoesNotParseGivesNothing) {
  const std::string html = page("<title>A title of three</title>", kBody);
  // The ftp and file entries are well-formed addresses, so being parseable is not enough: the
  // scheme counts as well.
  for (const char* base : {"", "not a url", "ftp://example.test/x", "file:///tmp/a.html"}) {
    const ReadableArticle a = extract_readable(html, base);
    EXPECT_FALSE(a.content) << base;
    EXPECT_FALSE(a.title) << base;
  }
}

TEST(ReadableContent, DeepAndWidePagesStayBounded) {
  // Deep nesting must not recurse; very many siblings stay linear.
  const std::string deep = page("", testing::repeat("<div>", 200000) + kBody);
  const ReadableArticle a = run(deep);
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("river councils"), std::string::npos);
  const std::string wide = page("", "<div>" + testing::repeat("<p>A short paragraph, with a comma, and some words.</p>", 20000) + "</div>");
  const ReadableArticle b = run(wide);
  ASSERT_TRUE(b.text);
  // Each paragraph holds 48 characters of text, about 960,000 in total, so the bound of 800,000
  // fails if more than about a sixth of them is lost.
  EXPECT_GT(b.text->size(), 20000u * 40);
  // In HTML a new p start tag closes the open one, so this becomes a very long run of empty
  // paragraphs, which must not count as content.
  const std::string unclosed = page("", testing::repeat("<p>", 100000));
  EXPECT_FALSE(run(unclosed).content);
}

// ---- fixtures ----

std::optional<std::string> json_text(const json::Value& v, std::string_view key) {
  // A missing key and a value that is not a string, such as null, both become nullopt. Compared
  // with an optional field, that means the extractor must leave the field empty too.
  const json::Value* m = v.find(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

TEST(ReadableFixtures, MetadataAndTextMatchTheKnownAnswers) {
  const char* names[] = {"news", "blog", "forum", "docs-libffi-closure-api", "docs-libffi-primitive-types",
                         "docs-libffi-simple-example", "zh-news", "wechat", "no-article"};
  for (const char* name : names) {
    // The name selects a set of files: .html is the input, .json the expected metadata and .txt
    // the expected text. The no-article entry leaves the loop before its .txt would be read.
    const std::string base = std::string("extract/") + name;
    // extract_article hands the extractor the cleaned page.
    const ReadableArticle a = run(clean_wechat_html(testing::fixture_text(base + ".html")));
    const auto expected = json::parse(testing::fixture_text(base + ".json"));
    ASSERT_TRUE(expected) << name;
    EXPECT_EQ(a.title, json_text(*expected, "title")) << name;
    EXPECT_EQ(a.byline, json_text(*expected, "byline")) << name;
    EXPECT_EQ(a.site_name, json_text(*expected, "site_name")) << name;
    if (std::string_view(name) == "no-article") {
      EXPECT_FALSE(a.content);
      continue;
    }
    // F1 combines precision and recall over tokens, so leftover clutter and lost text both lower
    // it. With precision 1.0 and recall 0.8 the score is about 0.89, which fails the strict bound
    // of 0.9 but passes 0.75.
    const double f1 = testing::token_f1(text_of(a), testing::fixture_text(base + ".txt"));
    // The name is compared whole, so "zh-news" does not match "news" and gets the looser bound, as
    // do blog, forum and wechat.
    const bool strict = std::string_view(name) == "news" || std::string_view(name).starts_with("docs-");
    EXPECT_GE(f1, strict ? 0.9 : 0.75) << name << "\n" << text_of(a);
  }
}

TEST(ReadableFixtures, NewsPageWithoutNavigationFooterAndRelatedLinks) {
  const ReadableArticle a = run(testing::fixture_text("extract/news.html"));
  ASSERT_TRUE(a.text && a.content);
  // The entry ending in "</" matches the site name only where it closes an element, so the
  // article's own sentences may still mention it.
  for (const char* clutter : {"Most read", "Bridge closed for repairs again", "Storm damage", "Contact", "Terms",
                              "The Valley Courier</", "Comments are closed", "Advertisement", "morning briefing",
                              "We use cookies", "Opinion"}) {
    EXPECT_EQ(a.text->find(clutter), std::string::npos) << clutter;
    EXPECT_EQ(a.content->find(clutter), std::string::npos) << clutter;
  }
  EXPECT_EQ(a.image, "https://courier.example.test/media/ferry-cover.jpg");
  EXPECT_EQ(a.excerpt, "Three councils approved a shared budget for the crossing on Tuesday night.");
}

TEST(ReadableFixtures, DocumentationPagesDropTheirNavigationPanels) {
  const ReadableArticle a = run(testing::fixture_text("extract/docs-libffi-simple-example.html"));
  ASSERT_TRUE(a.text);
  EXPECT_EQ(a.text->find("Previous:"), std::string::npos) << *a.text;
  EXPECT_EQ(a.text->find("[Index]"), std::string::npos) << *a.text;
  // This line of sample code shows that the body survived; without it, the two absence checks
  // above would also pass on a nearly empty result. The ampersands are expected as plain
  // characters, not as entities.
  EXPECT_NE(a.text->find("ffi_call(&cif, puts, &rc, values);"), std::string::npos) << *a.text;
}

}  // namespace
}  // namespace mirl::reading::readable::extractor_tests
