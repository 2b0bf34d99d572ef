// The first walk over the page: hidden blocks, furniture named by its class
// words, small forms and posters' cards left out; collapsed panels and streamed parts kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "reading/readable/extractor.hpp"
#include "support/readable_story.hpp"
#include "support/strings.hpp"

namespace mirl::reading::readable::prepare_tests {
namespace {

using namespace testing::story;

// Plants marker words such as Hiddenword or Panelword in blocks of a page, runs the extractor and
// looks whether each marker survives in the article's text. Blocks that should go usually stand
// beside a story that should stay, so a pass cannot come from an empty result. The text is
// optional, so it is tested before it is searched. The two tables of class words at the end share
// block_of_class_kept, which builds the page and reduces the outcome to kept, dropped or no text.
TEST(ReadableContent, ClutterAndHiddenBlocksAreLeftOut) {
  // Each kind of clutter has its own marker, so a failure names the rule that let it through.
  // Hiddenword stands in four blocks, hidden by display, by the hidden attribute, by aria-hidden
  // and by visibility; one leak among them is enough to fail.
  const std::string body =
      "<nav><a href=\"/\">Navword home</a> <a href=\"/a\">Navword archive</a></nav>"
      "<div class=\"cookie-banner\"><p>Cookieword: we use cookies, please accept them to go on reading.</p></div>"
      "<article>" + kBody + "<p>" + testing::repeat("More of the story itself, told at length. ", 12) + "</p>" +
      "<p style=\"display: none\">Hiddenword one, a paragraph hidden by its style, long enough to score.</p>"
      "<p hidden>Hiddenword two, a paragraph with the hidden attribute, long enough to score.</p>"
      "<div aria-hidden=\"true\"><p>Hiddenword three, a block hidden from assistive technology as well.</p></div>"
      "<p style=\"visibility:hidden\">Hiddenword four, invisible but taking up its space on the page.</p>"
      "<div class=\"share-buttons\"><p>Shareword: share this story with your friends, family and colleagues.</p></div>"
      "<ul class=\"related-links\"><li><a href=\"/r1\">Relatedword first story</a></li><li><a href=\"/r2\">Relatedword second</a></li></ul>"
      "<div class=\"sidebar-content\"><p>Keptword: a sidebar name that also names content stays in the page.</p></div>"
      "</article>"
      "<section id=\"comments\"><p>Commentword: I disagree with the council, and so do my neighbours, all of them.</p>"
      "<p>Commentword: the ferry was never safe, and the budget will be spent twice over.</p></section>"
      "<aside><p>Asideword: more from the valley, read our other stories about the river.</p></aside>"
      "<footer><p>Footerword: copyright the courier, all rights reserved, since 1901.</p></footer>"
      "<script>document.write('Scriptword')</script><style>p{color:red}</style>";
  const ReadableArticle a = run(page("<title>Clutter test page</title>", body));
  ASSERT_TRUE(a.text);
  for (const char* word : {"Navword", "Cookieword", "Hiddenword", "Shareword", "Relatedword", "Commentword",
                           "Asideword", "Footerword", "Scriptword", "color:red"}) {
    EXPECT_EQ(a.text->find(word), std::string::npos) << word;
    // The content is searched as well as the text, since a block could be missing from one and
    // still be present in the other.
    EXPECT_EQ(a.content->find(word), std::string::npos) << word;
  }
  // Guards against matching too eagerly: "sidebar-content" contains the name of a furniture block,
  // yet its paragraph must stay.
  EXPECT_NE(a.text->find("Keptword"), std::string::npos);
  EXPECT_NE(a.text->find("The river councils met"), std::string::npos);
}

TEST(ReadableContent, CollapsedPanelsOfThePageStay) {
  // Answers of a question list and tabs other than the first are hidden
  // until clicked; a hidden block that is no panel still goes.
  const struct {
    const char* name;
    // Must open exactly two div elements, because the body built below closes two after the
    // panel's paragraph. A row with another number would shift the end of the article and test a
    // different page.
    const char* open;
    // The last two rows are hidden by the same means as the panels but carry no panel's class or
    // role, so hiding alone must still remove a block.
    bool kept;
  } cases[] = {
      {"accordion answer", "<div class=\"accordion-item\"><div class=\"collapse\" style=\"display:none\">", true},
      {"tab panel", "<div><div role=\"tabpanel\" hidden>", true},
      {"answer hidden from assistive technology", "<div><div class=\"faq-answer\" aria-hidden=\"true\">", true},
      {"hidden block", "<div><div style=\"display: none\">", false},
      {"hidden promotion", "<div><div class=\"promo-box\" hidden>", false},
  };
  for (const auto& c : cases) {
    // The panel sits inside an article that already has plenty of visible text, so it has to be
    // kept for being a panel and not because the page would be empty without it.
    const std::string body = "<article><h2>Questions</h2>" + kBody + "<p>" +
                             testing::repeat("More of the story itself, told at length. ", 12) + "</p>" + c.open +
                             "<p>Panelword: the ferry runs every hour in summer, and twice a day in winter.</p></div></div>"
                             "</article>";
    const ReadableArticle a = run(page("<title>Ferry</title>", body));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_EQ(a.text->find("Panelword") != std::string::npos, c.kept) << c.name;
  }
}

TEST(ReadableContent, ACookieNoticeNeverStandsInForAShortPage) {
  // A short post loses to nothing; the notice's long paragraphs would win
  // the looser tries that keep blocks named like furniture.
  const std::string notice =
      "<div id=\"onetrust-consent-sdk\"><p>" + testing::repeat("Noticeword: we and our partners store cookies on your device. ", 15) +
      "</p></div>";
  // One sentence against the notice's fifteen repeats: by length alone the notice would win, so
  // this page shows that a short result is preferred to a long consent text.
  const std::string post = "<div class=\"post\"><p>Does anyone know what the two small openings under the case are for?</p></div>";
  const ReadableArticle a = run(page("<title>Case question</title>", notice + post));
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("two small openings"), std::string::npos) << *a.text;
  // Finding the post is not enough, as a result holding both blocks would pass that check too.
  EXPECT_EQ(a.text->find("Noticeword"), std::string::npos) << *a.text;
  // A page whose wrapper is named after its cookie banner keeps its heading and text.
  const ReadableArticle wrapped =
      run(page("<title>Ferry</title>", "<div class=\"has-cookie-banner\"><h1>Ferry</h1>" + kBody + "</div>"));
  ASSERT_TRUE(wrapped.text);
  // Here the class with the cookie words is on the element that holds the whole page. Dropping it
  // as a notice would take the story along.
  EXPECT_NE(wrapped.text->find("The river councils met"), std::string::npos);
}

TEST(ReadableContent, PostersCardsSignaturesAndAuthorBiosAreLeftOut) {
  std::string posts;
  for (int i = 0; i < 4; ++i) {
    // Each post has a card with the poster's details, a body and a signature. The three are
    // siblings, so the extractor must take the middle one out of each message without losing the
    // message itself.
    posts += "<div class=\"message\"><div class=\"message-userDetails\"><span>Cardword member</span> <dl><dt>Joined</dt>"
             "<dd>May 2019</dd><dt>Location</dt><dd>Riverside</dd></dl></div><div class=\"message-body\"><p>Reply " +
             std::to_string(i) + ": the ferry was late again this morning, and the timetable at the landing was wrong.</p>"
             "</div><div class=\"signature\">Sigword: rowing since the old bridge closed.</div></div>";
  }
  const std::string article = "<article>" + kBody + "<p>" + testing::repeat("More of the story itself, told at length. ", 8) +
                              "</p><div class=\"author-bio\"><p>Bioword: the writer covers the valley's councils and has "
                              "lived by the river for twenty years.</p></div></article>";
  // Pairs a page with a phrase that must survive. "Reply 3" belongs to the last of the four posts,
  // numbered from 0, so a thread cut short fails; the article's phrase comes from kBody.
  const std::pair<std::string, const char*> cases[] = {{posts, "Reply 3: the ferry"}, {article, "Work on the landings"}};
  for (const auto& [body, kept] : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>", body));
    ASSERT_TRUE(a.text);
    EXPECT_NE(a.text->find(kept), std::string::npos) << *a.text;
    // Both pages are searched for all three markers, though the thread holds just Cardword and
    // Sigword and the article just Bioword.
    for (const char* word : {"Cardword", "Sigword", "Bioword"}) EXPECT_EQ(a.text->find(word), std::string::npos) << word;
  }
}

// Two forms share the page and only their contents set them apart: the one wrapping three articles
// must be read through, the one with a field and a button must go.
TEST(ReadableContent, PostsInsideAFormStay) {
  // Forums wrap their thread in a moderation form; a small form is a control.
  std::string posts;
  for (int i = 0; i < 3; ++i) {
    // Three repeats give each post a paragraph of real length, so the form around them holds far
    // more prose than controls.
    posts += "<article class=\"post\"><p>Postword " + std::to_string(i) + ": " +
             testing::repeat("I replaced the bearing as the manual says and it runs quietly now. ", 3) + "</p></article>";
  }
  const std::string body = "<form action=\"/search\"><input name=q><button>Searchword</button> Searchlabel</form>"
                           "<form action=\"/mod\" method=\"post\">" + posts + "</form>";
  const ReadableArticle a = run(page("<title>Thread about bearings</title>", body));
  ASSERT_TRUE(a.text);
  for (int i = 0; i < 3; ++i) EXPECT_NE(a.text->find("Postword " + std::to_string(i)), std::string::npos) << i;
  // Searchlabel is the loose text of the small form, outside its button, so it disappears only if
  // the form itself is left out.
  EXPECT_EQ(a.text->find("Searchlabel"), std::string::npos) << *a.text;
}

TEST(ReadableContent, TextStreamedIntoHiddenBlocksIsRead) {
  // The page's finished parts wait in hidden blocks for a script to move
  // them; a hidden block beside a visible article stays out.
  const std::string article = "<p>Streamword: " + testing::repeat("The ferry runs again from April, the council says. ", 14) + "</p>";
  // What is visible here is a loading line, and the script's move is defined nowhere in the page,
  // so Streamword can come only from reading the hidden block where it stands.
  const std::string streamed = page("<title>Ferry</title>", "<main><p>Loading the story</p></main><div hidden id=\"S:0\">" +
                                                              article + "</div><script>move('S:0')</script>");
  // The same story is now visible and the hidden block holds something else. With an article to
  // show, the extractor has no reason to open hidden blocks, and Hiddenword must stay out.
  const std::string beside = page("<title>Ferry</title>", "<article>" + article + "</article><div hidden><p>Hiddenword: " +
                                                            testing::repeat("A menu for small screens. ", 3) + "</p></div>");
  const ReadableArticle a = run(streamed);
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("Streamword"), std::string::npos) << *a.text;
  const ReadableArticle b = run(beside);
  ASSERT_TRUE(b.text);
  EXPECT_NE(b.text->find("Streamword"), std::string::npos);
  EXPECT_EQ(b.text->find("Hiddenword"), std::string::npos) << *b.text;
}

// Puts one block of the given class at the end of a long article and tells whether its paragraph
// was kept. The result is empty when the page yields no text, so a failed extraction is not
// mistaken for a dropped block.
std::optional<bool> block_of_class_kept(const char* cls) {
  const std::string body = "<article>" + kBody + "<p>" + testing::repeat("More of the story itself, told at length. ", 12) +
                           "</p><div class=\"" + std::string(cls) +
                           "\"><p>Classword: the ferry runs every hour in summer, and twice a day in winter.</p></div>"
                           "</article>";
  const ReadableArticle a = run(page("<title>Ferry</title>", body));
  if (!a.text) return std::nullopt;
  return a.text->find("Classword") != std::string::npos;
}

// The word must hide the block itself, and at all sizes. "overflow-hidden" and
// "field--label-hidden" speak of something else, "hide-on-print" of paper, while "hidden lg:block"
// and "hide show@medium" show the block again on wider screens, so these stay.
TEST(ReadableContent, OnlyClassWordsThatHideABlockLeaveItOut) {
  const struct {
    const char* cls;
    bool kept;
  } cases[] = {
      {"hidden", false},
      {"elementor-hidden-desktop elementor-hidden-mobile", false},
      {"card overflow-hidden", true},
      {"field--label-hidden", true},
      {"hidden lg:block", true},
      {"strip-notice hide", false},
      {"hide show@medium", true},
      {"hide-on-print", true},
  };
  // An empty optional equals neither true nor false, so a page without text fails the rows that
  // expect a dropped block too.
  for (const auto& c : cases) EXPECT_EQ(block_of_class_kept(c.cls), std::optional<bool>(c.kept)) << c.cls;
}

// The letters "nav" are not enough: "navy-theme" starts with them and "lm_navSource" has them in
// the middle, and both stay. "top-navbar" and "site-navigation" go, so the match must reach past
// the bare word "nav" without accepting every word that begins like it.
TEST(ReadableContent, OnlyWordsThatNameNavigationMakeABlockNavigation) {
  const struct {
    const char* cls;
    bool kept;
  } cases[] = {
      {"nav", false},
      {"top-navbar", false},
      {"site-navigation", false},
      {"lm_navSource", true},
      {"navy-theme", true},
  };
  for (const auto& c : cases) EXPECT_EQ(block_of_class_kept(c.cls), std::optional<bool>(c.kept)) << c.cls;
}

}  // namespace
}  // namespace mirl::reading::readable::prepare_tests
