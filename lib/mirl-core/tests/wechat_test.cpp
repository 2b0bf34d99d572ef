// WeChat page cleaning and the values read from its scripts.

#include <gtest/gtest.h>

#include <string>

#include "mirl/reading/wechat.hpp"
#include "support/fixture_file.hpp"

namespace {

using mirl::reading::clean_wechat_html;
using mirl::reading::wechat_account_card;
using mirl::reading::wechat_js_variable;

std::string fixture(const std::string& name) { return mirl::testing::fixture_text("wechat/" + name); }

// Leaves two divs open, the card and its flex row. kNameOpen opens two more, the text column and
// the name line. After the name, one closing tag ends the name line, and kCardTail closes the
// column and the row, adds the footer and closes the card. Pieces put between the name and the
// tail therefore land inside the text column.
const std::string kCardHead =
    "<div style=\"margin: 0 0 8px; padding: 16px 20px; border: 1px solid #e7e7e7; border-radius: 8px; background: "
    "#fff; max-width: 100%; box-sizing: border-box\"><div style=\"display: flex; align-items: flex-start\">";
const std::string kNameOpen =
    "<div style=\"min-width: 0; flex: 1\"><div style=\"font-weight: 600; color: #1a1a1a; font-size: 17px; "
    "line-height: 1.4\">";
const std::string kCardTail =
    "</div></div><div style=\"border-top: 1px solid #f0f0f0; margin-top: 14px; padding-top: 10px; color: #b2b2b2; "
    "font-size: 13px\">公众号</div></div>";

// The comparison is byte for byte, so the cases also fix what must stay untouched. A data-src
// value becomes the first src, with its own quote style, and older src attributes go. Zero opacity
// is removed whatever its case, even in plain text, but 0.5 and 0px stay. A profile tag without a
// nickname vanishes, one with text inside is kept, and one holding just whitespace becomes a card.
TEST(CleanWechatHtml, RepairsExactly) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"<p>plain <b>page</b> with style=\"color: red\"</p>", "<p>plain <b>page</b> with style=\"color: red\"</p>"},
      {"<img data-src='b.png'>", "<img src='b.png' data-src='b.png'>"},
      {"<img src=\"x\" data-src=\"a.png\" src=y class=\"z\">", "<img src=\"a.png\" data-src=\"a.png\" class=\"z\">"},
      {"<IMG data-src=\"c.png\" src=\"x\">", "<img src=\"c.png\" data-src=\"c.png\">"},
      {"<img src=\"a.png\">", "<img src=\"a.png\">"},
      {"<p style=\"opacity: 0; width: 10px\">", "<p style=\"; width: 10px\">"},
      {"<p style=\"visibility:hidden\">", "<p style=\"\">"},
      {"x opacity:0", "x "},
      {"a{opacity: 0.5} b{opacity: 0px} c{OPACITY:0.0;}", "a{opacity: 0.5} b{opacity: 0px} c{;}"},
      {"<mp-common-profile data-headimg=\"h.png\"></mp-common-profile>!", "!"},
      {"<mp-common-profile data-nickname=\"N\">x</mp-common-profile>",
       "<mp-common-profile data-nickname=\"N\">x</mp-common-profile>"},
      {"<mp-common-profile data-nickname=\"A&amp;B\" data-verify_status=\"0\">\n </mp-common-profile>",
       kCardHead + kNameOpen + "A&amp;B</div>" + kCardTail},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_wechat_html(c.in), c.want) << c.in;
}

// 4294967296 is 2 to the power 32, one more than a 32-bit unsigned number can hold, so it is
// refused like zero, a minus sign or a leading space.
TEST(CleanWechatHtml, OriginCountOnlyForPositiveUnsignedNumbers) {
  const struct {
    const char* value;
    bool shown;
  } cases[] = {{"12", true},  {"+12", true},        {"012", true}, {"0", false},
               {"-3", false}, {" 12", false},       {"abc", false}, {"4294967296", false}};
  // The same line is expected for "12", "+12" and "012", so the count is printed from the parsed
  // number, not copied from the attribute.
  const std::string line = "<div style=\"color: #b2b2b2; font-size: 13px; margin-top: 6px\">12篇原创内容</div>";
  for (const auto& c : cases) {
    const std::string out = clean_wechat_html(std::string("<mp-common-profile data-nickname=\"N\" data-origin_num=\"") +
                                              c.value + "\"></mp-common-profile>");
    // A refused count costs the card just this line; the rest of the card is still built.
    EXPECT_EQ(out, kCardHead + kNameOpen + "N</div>" + (c.shown ? line : "") + kCardTail) << c.value;
  }
}

TEST(CleanWechatHtml, FullCardMatchesGolden) {
  const std::string card = clean_wechat_html(
      "<mp-common-profile class=\"js_uneditable\" data-nickname=\"Tech &quot;Daily&quot;\" data-headimg=\"https://img.example/h?a=1&amp;b=2\" "
      "data-verify_status=\"1\" data-signature=\"Notes on &lt;code&gt;\" data-origin_num=\"12\"></mp-common-profile>");
  std::string golden = fixture("full_card.golden.html");
  // The golden file may end in a newline that the card does not have, so one is dropped before
  // comparing.
  if (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(card, golden);
  const std::string badge_start = "<span style=\"display: inline-block";
  const auto at = card.find(badge_start);
  ASSERT_NE(at, std::string::npos);
  // The 7 is the length of the closing span tag, so the 222 bytes run from the start of the badge
  // to the end of that tag.
  EXPECT_EQ(card.find("</span>", at) + 7 - at, 222U);
}

TEST(CleanWechatHtml, ArticlePageMatchesGolden) {
  const std::string page = fixture("article.html");
  EXPECT_EQ(clean_wechat_html(page), fixture("article.golden.html"));
  // The values are read from the page as fetched, not from the cleaned result.
  EXPECT_EQ(wechat_js_variable(page, "author"), "李雷");
  EXPECT_EQ(wechat_js_variable(page, "createTime"), "2023-11-15 06:13");
  EXPECT_EQ(wechat_account_card(page), "科技 & 生活");
}

TEST(WechatScripts, ReadVariablesAndNickname) {
  EXPECT_EQ(wechat_js_variable("x; var author = \"Li\"; y", "author"), "Li");
  // An empty value counts as absent, and so does a statement without its closing semicolon in the
  // next check.
  EXPECT_EQ(wechat_js_variable("var author = '';", "author"), std::nullopt);
  EXPECT_EQ(wechat_js_variable("var author = \"Li\"", "author"), std::nullopt);
  EXPECT_EQ(wechat_js_variable("var createTime = '1700000000' ;", "createTime"), "1700000000");
  // The decoded non-breaking space and the plain space after it collapse into one space.
  EXPECT_EQ(wechat_account_card("var nickname = htmlDecode(\"Tech&nbsp; Daily\");"), "Tech Daily");
  EXPECT_EQ(wechat_account_card("var nickname = \"A&amp;B\"; var nickname = htmlDecode(\"C\");"), "A&B");
  // A name that is blank once decoded and trimmed gives no value instead of an empty string.
  EXPECT_EQ(wechat_account_card("var nickname = htmlDecode(\" &nbsp; \");"), std::nullopt);
}

}  // namespace
