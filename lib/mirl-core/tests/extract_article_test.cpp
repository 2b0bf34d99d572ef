/*
 * Runs pages, some built in code and some read from fixtures, through article extraction and
 * checks the fields that come out. The page builders assemble the HTML, extract_at or
 * extract_local_page runs the step, and ok unwraps a result that should have succeeded. Which
 * route supplied the content shows in the output: markdown is set when the general extractor did,
 * and unset for X posts and for bodies taken straight from the js_content element. Failures are
 * told apart by error kind, FetchFailed for a WeChat error page and ExtractFailed where nothing
 * readable was found. The tests share constants alone, so they need no particular order.
 */
#include "mirl/reading/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmark-gfm.h>
#include <optional>
#include <string>
#include <vector>

#include "mirl/reading/html_text.hpp"
#include "mirl/reading/settings.hpp"
#include "mirl/reading/x_post.hpp"
#include "support/error_text.hpp"
#include "support/fixture_file.hpp"
#include "support/strings.hpp"
#include "support/token_f1.hpp"
#include "util/markdown.hpp"

namespace mirl::reading::extract_article_tests {
namespace {

// The host comes from the default settings instead of a literal, so the tests for the WeChat
// branch follow the setting if it changes.
const std::string kWechatUrl = "https://" + default_reading_settings().wechat_article_host + "/s/AbCdEf";
constexpr std::string_view kPlainUrl = "https://blog.example.test/posts/1";

// There must be enough prose here for the extractor to accept it as an article; a page holding
// just "<p>Hi</p>" is refused further down. Tests that add a short paragraph of their own rely on
// these two to carry the page.
const std::string kParagraphs =
    "<p>The river councils met on Tuesday night, and after a long debate they approved the shared budget "
    "for the crossing that had been closed for nearly thirty years.</p>"
    "<p>Work on the landings begins in April, with a trial service planned for the following summer.</p>";
const std::string kArticleBody = "<article>" + kParagraphs + "</article>";

// The article with one more paragraph in front.
std::string article_with(std::string_view first) { return "<article><p>" + std::string(first) + "</p>" + kParagraphs + "</article>"; }

// Head and body go in as they are, with no escaping, so a caller that wants an ampersand or a
// quote inside an attribute has to write the entity itself.
std::string html_page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

// With final_url left empty the page counts as found at url, so the site name and relative links
// come from url. A non-empty final_url takes over that role, as FinalUrlIsTheBase checks.
Result<ExtractedArticle> extract_at(std::string html, std::string_view url, std::string final_url = "") {
  return extract_article(FetchedPage{std::move(html), std::move(final_url)}, url);
}

// A failed result is recorded with its message and an empty article is returned, so the caller
// never dereferences an error. EXPECT is needed because gtest's ASSERT macros can't be used in a
// function that returns a value. The test carries on after such a failure, so the field checks
// that follow may fail as well.
ExtractedArticle ok(Result<ExtractedArticle> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : testing::message(r.error()));
  return r ? std::move(*r) : ExtractedArticle{};
}

// n counts the characters kept, and the mark comes on top of them: 60 ASCII characters cut this
// way take 63 bytes, since "…" is three bytes in UTF-8.
std::string ellipsis(std::string_view s, std::size_t n) { return truncate_chars(s, n); }

// ---- X posts ----

TEST(ExtractArticleXPost, ReadsTheSyntheticPage) {
  const std::string text = testing::repeat("word ", 50);  // 250 characters
  // The handlers sit on one element with text and one without, so both kinds of element have to
  // lose them while the text and the image address stay.
  const std::string body =
      "<p>" + text + "</p><p onclick=\"x()\">more</p><img src=\"https://img.example.test/p.jpg\" onerror=\"steal()\">";
  const std::string html = x_tweet_page("Ada Writer", "ada", "The post's title", body, "https://img.example.test/c.jpg");
  const ExtractedArticle a = ok(extract_at(html, "https://x.com/ada/status/1"));
  EXPECT_EQ(a.title, "The post's title");
  EXPECT_EQ(a.byline, "@ada");
  EXPECT_EQ(a.site_name, "Ada Writer");
  EXPECT_FALSE(a.markdown);
  EXPECT_EQ(a.cover_url, "https://img.example.test/c.jpg");
  EXPECT_EQ(a.content_html.find("onclick"), std::string::npos) << a.content_html;
  EXPECT_EQ(a.content_html.find("onerror"), std::string::npos) << a.content_html;
  // The closing bracket directly after src is part of the match, so an attribute left behind the
  // address would fail here.
  EXPECT_NE(a.content_html.find("<img src=\"https://img.example.test/p.jpg\">"), std::string::npos) << a.content_html;
  // The text already ends in a space and another is added before "more"; collapsing leaves one,
  // which is the form the excerpt and the title are cut from.
  const std::string plain = collapse_whitespace(text + " more");
  EXPECT_EQ(a.excerpt, ellipsis(plain, 160));
  EXPECT_TRUE(a.excerpt.ends_with("…"));
  // Fifty times "word" and the one "more" from the second paragraph; the image adds nothing.
  EXPECT_EQ(a.word_count, 51u);

  // A blank title takes the text, cut to 60 characters.
  const ExtractedArticle untitled = ok(extract_at(x_tweet_page("Ada", "ada", "  ", body, std::nullopt), "u"));
  EXPECT_EQ(untitled.title, ellipsis(plain, 60));
  // Sixty characters are exactly twelve times "word ", so the cut falls right behind a space. The
  // size shows that this space is kept before the mark.
  EXPECT_EQ(untitled.title.size(), 60 + std::string_view("…").size());
  EXPECT_FALSE(untitled.cover_url);
}

TEST(ExtractArticleXPost, BlankBodyIsAnOrdinaryPage) {
  // The post element holds nothing but whitespace, so it must not claim the page. A normal article
  // follows it, giving the extractor something to find.
  const std::string html = html_page("<title>Ordinary page title here</title>",
                                     "<article id=\"x-tweet\" data-author=\"A\" data-handle=\"h\">  \n </article>" +
                                         kArticleBody);
  const ExtractedArticle a = ok(extract_at(html, kPlainUrl));
  EXPECT_EQ(a.title, "Ordinary page title here");
  EXPECT_NE(a.byline, "@h");
  // Markdown is the sign that the general extractor produced the content; the X branch leaves it
  // unset.
  EXPECT_TRUE(a.markdown);
}

TEST(ExtractArticleXPost, AnyPageWithTheArticleTakesTheXBranch) {
  // The post element comes second, behind a complete article, and the address is an ordinary blog.
  // The markup alone decides the branch, neither the host nor the position in the page.
  const std::string html = html_page("<title>Elsewhere</title>", kArticleBody +
                                         "<article id=\"x-tweet\" data-author=\"Au\" data-handle=\"hd\" "
                                         "data-title=\"T\"><p>Post text</p></article>");
  const ExtractedArticle a = ok(extract_at(html, kPlainUrl));
  EXPECT_EQ(a.title, "T");
  EXPECT_EQ(a.byline, "@hd");
  // An exact match, so none of the river council paragraphs in front of the post may leak into its
  // content.
  EXPECT_EQ(a.content_html, "<p>Post text</p>");
}

// ---- WeChat ----

TEST(ExtractArticleWechat, ErrorPageNeedsTheClassAndAPhrase) {
  // One phrase is enough together with the class, so each gets a page of its own; the loop prints
  // the phrase that failed.
  for (const char* phrase : {"参数错误", "链接已过期", "内容不存在"}) {
    const std::string html = html_page("", std::string("<h2 class=\"weui-msg__title warn\">") + phrase + "</h2>");
    const auto r = extract_at(html, kWechatUrl);
    ASSERT_FALSE(r) << phrase;
    EXPECT_EQ(r.error().kind, ErrorKind::FetchFailed);
    EXPECT_EQ(testing::message(r.error()),
              "抓取失败: 微信返回了参数错误页，请在微信或浏览器中打开后使用“保存到阅读”");
  }
  // With the class but an unlisted text the page is not taken for an error page. It goes on to
  // normal extraction, which fails for want of a body, so the kind is ExtractFailed and not
  // FetchFailed.
  const auto class_only = extract_at(html_page("", "<h2 class=\"weui-msg__title warn\">出错了</h2>"), kWechatUrl);
  ASSERT_FALSE(class_only);
  EXPECT_EQ(class_only.error().kind, ErrorKind::ExtractFailed);
  // The reverse case: a listed phrase, but the heading lacks "warn", so this too ends as an
  // ordinary page without a body.
  const auto phrase_only = extract_at(html_page("", "<h2 class=\"weui-msg__title\">参数错误</h2>"), kWechatUrl);
  ASSERT_FALSE(phrase_only);
  EXPECT_EQ(phrase_only.error().kind, ErrorKind::ExtractFailed);
}

// The text in after becomes a sibling of js_content inside the same outer div, which lets a test
// see whether the body stops at its own end. The og:title matters as well: with it, a page that
// has no usable body yields a placeholder instead of an error.
std::string wechat_page(std::string_view scripts, std::string_view body_inner, std::string_view after = "") {
  return html_page("<meta property=\"og:title\" content=\"公众号文章\"><script>" + std::string(scripts) + "</script>",
                   "<div class=\"rich_media\"><div class=\"rich_media_content\" id=\"js_content\">" +
                       std::string(body_inner) + "</div>" + std::string(after) + "</div>");
}

constexpr std::string_view kScripts =
    "var author = '王小明'; var nickname = '绿植小站'; var createTime = '2026-03-21 09:15'; "
    "var copyright_stat = '1';";

// The end of the body has to be found by counting nested divs. Stopping at the first closing tag
// would lose the third paragraph, and running on would take in the text placed after the body. The
// divider element begins with the same three letters as div and must not upset the count.
TEST(ExtractArticleWechat, BodyEndsAtItsOwnClosingTag) {
  const std::string inner =
      "<div><p>第一段文字，说明了春天养花的好处和需要注意的地方。</p><div><p>嵌套的第二段</p></div></div>"
      "<divider></divider><p>分隔元素后面的第三段。</p>";
  const ExtractedArticle a =
      ok(extract_at(wechat_page(kScripts, inner, "<p>正文之外的二维码说明文字，不属于文章</p>"), kWechatUrl));
  EXPECT_NE(a.content_html.find("嵌套的第二段"), std::string::npos) << a.content_html;
  EXPECT_NE(a.content_html.find("分隔元素后面的第三段"), std::string::npos) << a.content_html;
  EXPECT_EQ(a.content_html.find("二维码"), std::string::npos) << a.content_html;
  EXPECT_FALSE(a.markdown);

  // Without its closing tag the body runs to the end of the page.
  const std::string open_only = html_page("<script>var author = '王小明';</script>",
                                          "<div id=\"js_content\"><p>没有结束标签的正文一直延续到页面的末尾。</p>"
                                          "<p>最后一段</p>");
  // This page declares an author but no og:title, so the content can't be mistaken for the
  // placeholder; the last paragraph proves that nothing was cut.
  const ExtractedArticle b = ok(extract_at(open_only, kWechatUrl));
  EXPECT_NE(b.content_html.find("最后一段"), std::string::npos) << b.content_html;
}

TEST(ExtractArticleWechat, BodyNeedsTwentyCharacters) {
  const std::string nineteen = "一二三四五六七八九十一二三四五六七八九";
  const std::string twenty = nineteen + "十";
  // Guards the literal above against a miscount. Each Chinese character counts as one word, so the
  // word count here is also the number of characters.
  ASSERT_EQ(count_words(nineteen).word_count, 19u);
  // Nineteen: no body, and the extractor finds too little, so the og:title placeholder.
  const ExtractedArticle short_body = ok(extract_at(wechat_page(kScripts, "<p>" + nineteen + "</p>"), kWechatUrl));
  EXPECT_NE(short_body.content_html.find("这篇内容没有可提取的正文"), std::string::npos) << short_body.content_html;
  // One character more, and the limit is inclusive: twenty is enough for the body to be used.
  const ExtractedArticle used = ok(extract_at(wechat_page(kScripts, "<p>" + twenty + "</p>"), kWechatUrl));
  EXPECT_NE(used.content_html.find(twenty), std::string::npos) << used.content_html;
  EXPECT_EQ(used.content_html.find("这篇内容没有可提取的正文"), std::string::npos);
}

TEST(ExtractArticleWechat, HeaderCountsAndOverrides) {
  const std::string inner = "<p>春天是开始养花的好季节。对新手来说，选对植物比掌握技巧更重要。</p>";
  const ExtractedArticle a = ok(extract_at(wechat_page(kScripts, inner), kWechatUrl));
  // The header is compared byte for byte, inline styles included, so a change to its markup or to
  // the order badge, author, account, time has to be made here too.
  const std::string header =
      "<div style=\"margin: 0 8px 20px; display: flex; align-items: center; flex-wrap: wrap; gap: 10px; font-size: "
      "15px\"><span style=\"background: #f0a032; color: #fff; font-size: 12px; padding: 1px 6px; border-radius: 3px; "
      "flex: none\">原创</span><span style=\"color: #333; overflow: hidden; text-overflow: ellipsis; white-space: "
      "nowrap\">王小明</span><span style=\"color: #999; overflow: hidden; text-overflow: ellipsis; white-space: "
      "nowrap\">绿植小站</span><span style=\"color: #999; overflow: hidden; text-overflow: ellipsis; white-space: "
      "nowrap\">2026-03-21 09:15</span></div>";
  EXPECT_TRUE(a.content_html.starts_with(header)) << a.content_html;
  // The author variable becomes the byline and the nickname variable the site name.
  EXPECT_EQ(a.byline, "王小明");
  EXPECT_EQ(a.site_name, "绿植小站");
  EXPECT_FALSE(a.markdown);
  // Counts leave the header out.
  EXPECT_EQ(a.word_count, count_words(strip_html_tags(inner)).word_count);

  // Not original: no badge; only the time: a header of one span.
  const ExtractedArticle plain = ok(extract_at(
      wechat_page("var createTime = '2026-01-02'; var copyright_stat = '0';", inner), kWechatUrl));
  EXPECT_TRUE(plain.content_html.starts_with(
      "<div style=\"margin: 0 8px 20px; display: flex; align-items: center; flex-wrap: wrap; gap: 10px; font-size: "
      "15px\"><span style=\"color: #999; overflow: hidden; text-overflow: ellipsis; white-space: nowrap\">2026-01-02"
      "</span></div>"))
      << plain.content_html;
  EXPECT_EQ(plain.content_html.find("原创"), std::string::npos);

  // Nothing to show: no header at all, even when original.
  const ExtractedArticle bare = ok(extract_at(wechat_page("var copyright_stat = '1';", inner), kWechatUrl));
  EXPECT_EQ(bare.content_html.find("原创"), std::string::npos) << bare.content_html;
  // The content starting with the body's own paragraph rules out an empty header div as well as
  // the badge.
  EXPECT_TRUE(bare.content_html.starts_with("<p>")) << bare.content_html;
}

TEST(ExtractArticleWechat, FixtureAtItsAddress) {
  const ExtractedArticle a = ok(extract_at(testing::fixture_text("extract/wechat.html"), kWechatUrl));
  EXPECT_EQ(a.title, "春季养花指南：五种适合新手的室内植物");
  EXPECT_EQ(a.byline, "绿植小站");
  // The image address must keep its query string, since that is part of what the page asks the
  // image server for.
  EXPECT_NE(a.content_html.find("https://mmbiz.example.test/pothos/640?wx_fmt=png"), std::string::npos);
  EXPECT_EQ(a.content_html.find("微信扫一扫"), std::string::npos);
  EXPECT_NE(a.content_html.find("原创"), std::string::npos);
  EXPECT_FALSE(a.markdown);
  // A score of 0.9 instead of equality tolerates small differences in the text, while a lost
  // section or a good deal of extra page furniture pulls it below the line.
  EXPECT_GE(testing::token_f1(strip_html_tags(a.content_html), testing::fixture_text("extract/wechat.txt")), 0.9);
}

TEST(ExtractArticleWechat, BodyAtAnotherAddressOnlyWhenTheExtractorFindsNothing) {
  // Too little text for the extractor, enough for a body.
  const std::string small = "<p>二十个字以上的一小段正文内容在这里出现了</p>";
  // The small paragraph has exactly twenty characters, the least a body may have. At an ordinary
  // address it is used only as a last resort, and without the WeChat treatment: no header, no
  // byline from the script variables, and the site name is the host.
  const ExtractedArticle a = ok(extract_at(wechat_page(kScripts, small), kPlainUrl));
  EXPECT_NE(a.content_html.find("二十个字以上的一小段正文内容"), std::string::npos) << a.content_html;
  EXPECT_EQ(a.content_html.find("王小明"), std::string::npos) << a.content_html;
  EXPECT_FALSE(a.byline);
  EXPECT_EQ(a.site_name, "blog.example.test");

  // The extractor's content wins: its cleaning drops the share block the raw body keeps.
  const std::string rich = "<p>" + testing::repeat("春天是开始养花的好季节，对新手来说，选对植物比掌握技巧更重要。", 20) +
                           "</p><div class=\"share-bar\"><p>分享按钮区域的文字说明</p></div>";
  const ExtractedArticle b = ok(extract_at(wechat_page(kScripts, rich), kPlainUrl));
  EXPECT_EQ(b.content_html.find("分享按钮"), std::string::npos) << b.content_html;
  // Confirms that the extractor's result was taken, and not the raw body that the same page also
  // offers.
  EXPECT_TRUE(b.markdown);
  // The same page at the WeChat address goes the other way round: the raw body comes first, share
  // block and all.
  const ExtractedArticle c = ok(extract_at(wechat_page(kScripts, rich), kWechatUrl));
  EXPECT_NE(c.content_html.find("分享按钮"), std::string::npos) << c.content_html;
}

// ---- fallbacks ----

TEST(ExtractArticleFallbacks, PlaceholderAndFailure) {
  // There is only an image in the body, yet og:title is enough for the page to succeed with a
  // placeholder.
  const ExtractedArticle a = ok(extract_at(
      html_page("<meta property=\"og:title\" content=\"A video post\">"
                "<meta property=\"og:description\" content=\"Fish &amp; chips <b>now</b>\">",
                "<div><img src=\"/v.jpg\"></div>"),
      kPlainUrl));
  // The description is decoded once on reading, giving "Fish & chips <b>now</b>", and escaped
  // again for the HTML. Without the second step the page's own text would turn into live markup.
  // The excerpt is plain text and keeps the decoded form.
  EXPECT_EQ(a.content_html, std::string(kNoBodyPlaceholder) + "<p>Fish &amp; chips &lt;b&gt;now&lt;/b&gt;</p>");
  EXPECT_EQ(a.title, "A video post");
  EXPECT_EQ(a.excerpt, "Fish & chips <b>now</b>");

  const ExtractedArticle no_description =
      ok(extract_at(html_page("<meta property=\"og:title\" content=\"T\">", ""), kPlainUrl));
  // Without a description the placeholder stands alone, with no empty paragraph behind it.
  EXPECT_EQ(no_description.content_html, kNoBodyPlaceholder);

  // A title element does not earn a placeholder the way og:title does, so a page with too little
  // text and only a title is an error.
  const auto nothing = extract_at(html_page("<title>Nothing</title>", "<p>Hi</p>"), kPlainUrl);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, ErrorKind::ExtractFailed);
  EXPECT_EQ(testing::message(nothing.error()), "无法提取正文: 没有找到可阅读的正文");
}

TEST(ExtractArticleFallbacks, PageWithoutAnArticleStillGetsItsChosenTitle) {
  // Nothing to read, but the page's titles are chosen from as ever: the
  // site's name goes.
  const std::string head = R"(<meta property="og:title" content="Beatrice Tan Rug | Floorwise">)"
                           R"(<meta property="og:site_name" content="Floorwise">)";
  const ExtractedArticle a = ok(extract_at(html_page(head, "<div id=\"app\"></div>"), kPlainUrl));
  EXPECT_EQ(a.content_html, kNoBodyPlaceholder);
  EXPECT_EQ(a.title, "Beatrice Tan Rug");
}

TEST(ExtractArticleFallbacks, ExcerptFromTheFirstSentenceOfTheText) {
  // No extractor (the address does not parse), no og:description: the body's first sentence.
  const std::string html = html_page("<title>Release notes</title>",
                                     "<div id=\"js_content\"><p>Version 2.1 is out. It fixes the crash.</p></div>");
  const ExtractedArticle a = ok(extract_at(html, "not an address"));
  // The sentence ends at the first full stop, even inside a number: "Version 2.1 is out." gives
  // "Version 2.".
  EXPECT_EQ(a.excerpt, "Version 2.");
  EXPECT_EQ(a.title, "Release notes");
  // The site name would otherwise fall back to the host, and an address that does not parse has
  // none.
  EXPECT_EQ(a.site_name, "");
  EXPECT_FALSE(a.markdown);
}

TEST(ExtractArticleFallbacks, UnparsableBaseUrlTitles) {
  const std::string og = html_page("<meta property=\"og:title\" content=\"From og\"><title>From title</title>", "");
  // Title selection still works without a base address, and og:title is preferred to the title
  // element.
  EXPECT_EQ(ok(extract_at(og, "::nope")).title, "From og");
  const std::string title_only = html_page("<title> From &amp; title </title><meta property=\"og:description\" "
                                           "content=\"d\">",
                                           "<div id=\"js_content\"><p>Some body text long enough here.</p></div>");
  const ExtractedArticle a = ok(extract_at(title_only, "::nope"));
  // The title element is trimmed and its entity decoded, just as an attribute value is.
  EXPECT_EQ(a.title, "From & title");
  EXPECT_EQ(a.site_name, "");
}

TEST(ExtractArticleLocalPage, ExtractsWithoutAnAddress) {
  // One link is relative, the other a script link. With no base address the first can't be made
  // absolute, and the second has to go all the same.
  const std::string html = html_page(
      "<title>Tide tables for the quay</title><meta property=\"og:site_name\" content=\"Harbour Notes\">",
      "<article><p>See the <a href=\"notes/tides.html\">tide notes</a> first, then the "
      "<a href=\"javascript:run()\">runner</a>.</p>" + kParagraphs + "</article>");
  const std::string local = "local-file://0123456789abcdef";
  // The local address travels in final_url. This entry point does not need it to parse, which is
  // what sets it apart from extract_at below.
  const ExtractedArticle a = ok(extract_local_page(FetchedPage{html, local}));
  EXPECT_EQ(a.title, "Tide tables for the quay");
  EXPECT_EQ(a.site_name, "Harbour Notes");
  // The link stays relative, exactly as written, while the rel attribute is still added.
  EXPECT_NE(a.content_html.find("<a href=\"notes/tides.html\" rel=\"noopener noreferrer\">tide notes</a>"),
            std::string::npos)
      << a.content_html;
  EXPECT_EQ(a.content_html.find("javascript"), std::string::npos) << a.content_html;
  // An ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(a.markdown);
  EXPECT_NE(a.markdown->find("[tide notes](notes/tides.html)"), std::string::npos) << *a.markdown;
  EXPECT_EQ(a.markdown->find("javascript"), std::string::npos) << *a.markdown;
  EXPECT_GT(a.word_count, 30u);
  // Given as an address, the same local URL does not parse: the extractor gives nothing.
  const auto at_address = extract_at(html, local);
  ASSERT_FALSE(at_address);
  EXPECT_EQ(at_address.error().kind, ErrorKind::ExtractFailed);

  // No site name in the page and no host to fall back on.
  const ExtractedArticle bare = ok(extract_local_page(FetchedPage{html_page("", kArticleBody), local}));
  EXPECT_EQ(bare.site_name, "");
  EXPECT_NE(bare.content_html.find("river councils"), std::string::npos);

  // Being local does not loosen the demand for readable text: a bare title fails here as it does
  // for a fetched page.
  const auto nothing = extract_local_page(FetchedPage{html_page("<title>Only a title</title>", "<p>Hi</p>"), local});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, ErrorKind::ExtractFailed);
}

TEST(ExtractArticleFallbacks, TitleNeverCutExcerptAlways) {
  // Seventeen characters twenty times over, 340 in all, far beyond both the 60 of a post's title
  // and the 160 of an excerpt.
  const std::string long_title = testing::repeat("Long title words ", 20);
  const std::string html = html_page("<meta property=\"og:title\" content=\"" + long_title + "\">"
                                     "<meta property=\"og:description\" content=\"" + testing::repeat("d", 300) + "\">",
                                     kArticleBody);
  const ExtractedArticle a = ok(extract_at(html, kPlainUrl));
  // Only the whitespace is tidied, which removes the trailing space; the length stays. The cut to
  // 60 belongs to titles made from a post's text.
  EXPECT_EQ(a.title, collapse_whitespace(long_title));
  EXPECT_EQ(a.excerpt, testing::repeat("d", 160) + "…");
  EXPECT_EQ(a.site_name, "blog.example.test");
}

TEST(ExtractArticleFallbacks, FinalUrlIsTheBase) {
  const std::string html = html_page("<title>Moved page title</title>",
                                     article_with("See <a href=\"next.html\">the next page</a> for more."));
  // The site name and the link both have to come from the final address: next.html beside
  // /dir/page.html becomes /dir/next.html on the moved host.
  const ExtractedArticle a = ok(extract_at(html, kPlainUrl, "https://moved.example.test/dir/page.html"));
  EXPECT_EQ(a.site_name, "moved.example.test");
  EXPECT_NE(a.content_html.find("https://moved.example.test/dir/next.html"), std::string::npos) << a.content_html;

  // The cover too: relative to where the redirects ended, not to the address asked for.
  struct Case {
    const char* og_image;
    const char* want;
  } cases[] = {
      {"/c.png", "https://moved.example.test/c.png"},
      {"img/c.png", "https://moved.example.test/dir/img/c.png"},
      {"//cdn.example.test/c.png", "https://cdn.example.test/c.png"},
      {"https://img.example.test/c.png", "https://img.example.test/c.png"},
  };
  // The four forms are root-relative, relative to the directory, without a scheme, and absolute.
  // The first two need the final host, the second its directory too, the third just the scheme,
  // and the last must pass unchanged.
  for (const auto& c : cases) {
    const std::string page = html_page(std::string("<title>Moved page title</title><meta property=\"og:image\" content=\"") +
                                           c.og_image + "\">",
                                       article_with("Moved."));
    EXPECT_EQ(ok(extract_at(page, kPlainUrl, "https://moved.example.test/dir/page.html")).cover_url, c.want)
        << c.og_image;
  }
}

// ---- the Markdown ----

std::vector<std::string> sorted_tokens(std::string_view text) {
  // Sorting drops the order but keeps the repeats, so two texts compare equal only if each token
  // occurs equally often in both.
  std::vector<std::string> t = testing::f1_tokens(text);
  std::sort(t.begin(), t.end());
  return t;
}

TEST(ExtractArticleMarkdown, SameTokensAsTheHtml) {
  for (const char* name : {"news", "blog", "zh-news"}) {
    const ExtractedArticle a =
        ok(extract_at(testing::fixture_text(std::string("extract/") + name + ".html"), "https://site.example.test/a"));
    ASSERT_TRUE(a.markdown) << name;
    // The Markdown is rendered back to HTML so that both sides pass through the same tag
    // stripping. The two extensions are needed because plain CommonMark would leave table and
    // strikethrough marks standing as text.
    const std::string rendered = markdown::render_html(*a.markdown, CMARK_OPT_DEFAULT, {"table", "strikethrough"});
    EXPECT_EQ(sorted_tokens(strip_html_tags(rendered)), sorted_tokens(strip_html_tags(a.content_html)))
        << name << "\n" << *a.markdown << "\n----\n" << a.content_html;
  }
}

TEST(ExtractArticleMarkdown, ScriptLinkKeepsOnlyItsText) {
  // The scheme is written in mixed case, so a comparison that minds the case would let the link
  // through.
  const std::string html = html_page("<title>Links of the page</title>",
                                     article_with("Click <a href=\"JavaScript:run()\">this harmless text</a> now."));
  const ExtractedArticle a = ok(extract_at(html, kPlainUrl));
  ASSERT_TRUE(a.markdown);
  EXPECT_NE(a.markdown->find("this harmless text"), std::string::npos) << *a.markdown;
  EXPECT_EQ(a.markdown->find("run()"), std::string::npos) << *a.markdown;
  // This sequence appears in any inline Markdown link, so its absence shows that the link went
  // entirely and was not just emptied of its target.
  EXPECT_EQ(a.markdown->find("](") , std::string::npos) << *a.markdown;
}

// ---- fixtures through the whole step ----

TEST(ExtractArticleFixtures, RealWorldLikePages) {
  const ExtractedArticle news = ok(extract_at(testing::fixture_text("extract/news.html"), "https://courier.example.test/x"));
  EXPECT_EQ(news.title, "River towns vote to restore the old ferry line");
  EXPECT_EQ(news.byline, "Maren Holt");
  EXPECT_EQ(news.site_name, "The Valley Courier");
  EXPECT_EQ(news.cover_url, "https://courier.example.test/media/ferry-cover.jpg");
  EXPECT_GT(news.word_count, 250u);
  // The right title and a high word count could still hide page furniture, so this checks that one
  // such block was left out.
  EXPECT_EQ(news.content_html.find("Most read"), std::string::npos);

  const ExtractedArticle docs = ok(extract_at(testing::fixture_text("extract/docs-libffi-closure-api.html"),
                                              "https://docs.example.test/libffi/The-Closure-API.html"));
  EXPECT_EQ(docs.title, "The Closure API (libffi: the portable foreign function interface library)");
  // The documentation page yields no byline, and the field must then be unset instead of holding
  // an empty string.
  EXPECT_FALSE(docs.byline);
  EXPECT_EQ(docs.site_name, "docs.example.test");
  EXPECT_GE(testing::token_f1(strip_html_tags(docs.content_html),
                              testing::fixture_text("extract/docs-libffi-closure-api.txt")),
            0.9);

  // The one fixture meant to fail, which keeps the extractor from passing by accepting just
  // anything.
  const auto none = extract_at(testing::fixture_text("extract/no-article.html"), kPlainUrl);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::ExtractFailed);
}

}  // namespace
}  // namespace mirl::reading::extract_article_tests
