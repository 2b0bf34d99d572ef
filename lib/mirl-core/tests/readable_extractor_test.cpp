#include "reading/readable/extractor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "mirl/json.hpp"
#include "mirl/reading/wechat.hpp"
#include "support/article_text.hpp"
#include "support/fixture_file.hpp"
#include "support/strings.hpp"
#include "support/token_f1.hpp"

namespace mirl::reading::readable::extractor_tests {
namespace {

constexpr std::string_view kBase = "https://news.example.test/2026/03/story.html";

const std::string& kBody = testing::kArticleBody;

std::string page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

ReadableArticle run(std::string_view html, const ReadableOptions& options = {}) {
  return extract_readable(html, kBase, options);
}

std::string text_of(const ReadableArticle& a) { return a.text.value_or(""); }

TEST(ReadableMetadata, TitleBylineSiteAndExcerptByPrecedence) {
  const std::string ld_article =
      R"(<script type="application/ld+json">{"@context":"https://schema.org","@type":"NewsArticle",)"
      R"("headline":"Headline from JSON-LD","author":{"@type":"Person","name":"Ld Author"},)"
      R"("publisher":{"@type":"Organization","name":"Ld Publisher"},"description":"Ld description.",)"
      R"("image":{"@type":"ImageObject","url":"https://img.example.test/ld.jpg"}}</script>)";
  const std::string og = R"(<meta property="og:title" content="Title from og"><meta property="og:site_name" content="Og Site">)"
                         R"(<meta property="og:description" content="Og description."><meta name="author" content="Meta Author">)";
  struct Case {
    const char* name;
    std::string html;
    std::optional<std::string> title, byline, site_name, excerpt;
  };
  const Case cases[] = {
      {"JSON-LD over og over title", page(ld_article + og + "<title>Title element here | Site</title>", kBody),
       "Headline from JSON-LD", "Ld Author", "Ld Publisher", "Ld description."},
      {"og over title", page(og + "<title>Title element here | Site</title>", kBody), "Title from og", "Meta Author",
       "Og Site", "Og description."},
      {"site part cut when three words stay", page("<title>A big story | Site</title>", kBody), "A big story",
       std::nullopt, std::nullopt, "The river councils met on Tuesday night, and after a long debate they approved the "
                                   "shared budget for the crossing that had been closed for nearly thirty years."},
      {"too short to cut", page("<title>A - B</title>", kBody), "A - B", std::nullopt, std::nullopt, std::nullopt},
      {"the leading part when three words stay", page("<title>One two three \u2014 Section :: Site</title>", kBody),
       "One two three", std::nullopt, std::nullopt, std::nullopt},
      {"CJK characters count as words", page("<title>城市夜景 - 晨报网</title>", kBody), "城市夜景", std::nullopt,
       std::nullopt, std::nullopt},
      {"two CJK characters stay whole", page("<title>夜景 - 晨报网</title>", kBody), "夜景 - 晨报网", std::nullopt,
       std::nullopt, std::nullopt},
      {"first h1 last", page("", "<h1>Heading of the page</h1>" + kBody), "Heading of the page", std::nullopt,
       std::nullopt, std::nullopt},
      {"invalid JSON-LD ignored",
       page(R"(<script type="application/ld+json">{"@type":"NewsArticle","headline":"Broken",</script>)"
            R"(<meta property="og:title" content="Title from og">)",
            kBody),
       "Title from og", std::nullopt, std::nullopt, std::nullopt},
      {"JSON-LD of another type ignored",
       page(R"(<script type="application/ld+json">{"@type":"Recipe","name":"Soup","author":"Cook"}</script>)"
            "<title>Plain title of it</title>",
            kBody),
       "Plain title of it", std::nullopt, std::nullopt, std::nullopt},
      {"JSON-LD in a graph, authors listed",
       page(R"(<script type="application/ld+json">{"@graph":[{"@type":"WebSite","name":"W"},)"
            R"({"@type":["BlogPosting"],"headline":"Graph headline","author":[{"name":"A One"},"B Two"]}]}</script>)",
            kBody),
       "Graph headline", "A One, B Two", std::nullopt, std::nullopt},
      {"rel=author byline",
       page("<title>x</title>", "<article><p class=\"by\">By <a rel=\"author\" href=\"/p\">Rel Author</a></p>" +
                                    kBody + "</article>"),
       "x", "Rel Author", std::nullopt, std::nullopt},
      {"byline class", page("", "<div class=\"byline\">  Class   Author </div>" + kBody), std::nullopt, "Class Author",
       std::nullopt, std::nullopt},
      {"the link inside a byline block",
       page("", "<div class=\"post-author\"><a href=\"/u/x\">Linked Name</a> <span>Joined 2021</span></div>" + kBody),
       std::nullopt, "Linked Name", std::nullopt, std::nullopt},
      {"the author element inside a byline block",
       page("", "<p class=\"byline\">By <a href=\"/\">Home</a> <span itemprop=\"author\">Item Author</span></p>" +
                    kBody),
       std::nullopt, "Item Author", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ReadableArticle a = run(c.html);
    ASSERT_TRUE(a.content) << c.name;
    EXPECT_EQ(a.title, c.title) << c.name;
    EXPECT_EQ(a.byline, c.byline) << c.name;
    EXPECT_EQ(a.site_name, c.site_name) << c.name;
    if (c.excerpt) {
      EXPECT_EQ(a.excerpt, c.excerpt) << c.name;
    }
  }
}

TEST(ReadableMetadata, ByLineElementLeavesTheContentOnlyWhenUsed) {
  const std::string body = "<p class=\"byline\">By Someone Else</p>" + kBody;
  const ReadableArticle from_element = run(page("", body));
  EXPECT_EQ(from_element.byline, "Someone Else");
  EXPECT_EQ(text_of(from_element).find("Someone"), std::string::npos);
  const ReadableArticle from_meta = run(page("<meta name=\"author\" content=\"Meta Name\">", body));
  EXPECT_EQ(from_meta.byline, "Meta Name");
  EXPECT_NE(text_of(from_meta).find("Someone"), std::string::npos);
}

TEST(ReadableMetadata, BylineGivesTheName) {
  const struct {
    const char* byline;
    std::optional<std::string> name;
  } cases[] = {
      {"By Corwin Halloway", "Corwin Halloway"},
      {"ByOrla Brannagh", "Orla Brannagh"},
      {"Written byQRS Ferry Editor, PLT", "QRS Ferry Editor, PLT"},
      {"Author: Teodor Vasquell", "Teodor Vasquell"},
      {"By Idris MarrowfieldPublished on July 18, 2025", "Idris Marrowfield"},
      {"ByAutumn Greaves-June 12, 2025", "Autumn Greaves"},
      {"TideWorks- 2025/4/29", "TideWorks"},
      {"Byron Katie", "Byron Katie"},
      {"Authority Desk", "Authority Desk"},
      {"Anna Lee | The Texas Newsroom", "Anna Lee | The Texas Newsroom"},
      {"Anna Lee | Mayo Clinic", "Anna Lee | Mayo Clinic"},
      {"Anna Lee | May 5, 2025", "Anna Lee"},
      {"By", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string body = std::string("<div class=\"byline\">") + c.byline + "</div>" + kBody;
    EXPECT_EQ(run(page("", body)).byline, c.name) << c.byline;
  }
}

TEST(ReadableContent, PagesWithoutAnArticleGiveNothing) {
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
  for (const auto& c : cases) {
    const ReadableArticle a = run(c.html);
    EXPECT_FALSE(a.content) << c.name;
    EXPECT_FALSE(a.title) << c.name;
    EXPECT_FALSE(a.text) << c.name;
    EXPECT_FALSE(a.markdown) << c.name;
  }
}

TEST(ReadableContent, ClutterAndHiddenBlocksAreLeftOut) {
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
    EXPECT_EQ(a.content->find(word), std::string::npos) << word;
  }
  EXPECT_NE(a.text->find("Keptword"), std::string::npos);
  EXPECT_NE(a.text->find("The river councils met"), std::string::npos);
}

TEST(ReadableContent, CollapsedPanelsOfThePageStay) {
  // Answers of a question list and tabs other than the first are hidden
  // until clicked; a hidden block that is no panel still goes.
  const struct {
    const char* name;
    const char* open;
    bool kept;
  } cases[] = {
      {"accordion answer", "<div class=\"accordion-item\"><div class=\"collapse\" style=\"display:none\">", true},
      {"tab panel", "<div><div role=\"tabpanel\" hidden>", true},
      {"answer hidden from assistive technology", "<div><div class=\"faq-answer\" aria-hidden=\"true\">", true},
      {"hidden block", "<div><div style=\"display: none\">", false},
      {"hidden promotion", "<div><div class=\"promo-box\" hidden>", false},
  };
  for (const auto& c : cases) {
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
  const std::string post = "<div class=\"post\"><p>Does anyone know what the two small openings under the case are for?</p></div>";
  const ReadableArticle a = run(page("<title>Case question</title>", notice + post));
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("two small openings"), std::string::npos) << *a.text;
  EXPECT_EQ(a.text->find("Noticeword"), std::string::npos) << *a.text;
  // A page whose wrapper is named after its cookie banner keeps its heading and text.
  const ReadableArticle wrapped =
      run(page("<title>Ferry</title>", "<div class=\"has-cookie-banner\"><h1>Ferry</h1>" + kBody + "</div>"));
  ASSERT_TRUE(wrapped.text);
  EXPECT_NE(wrapped.text->find("The river councils met"), std::string::npos);
}

TEST(ReadableContent, PostersCardsSignaturesAndAuthorBiosAreLeftOut) {
  std::string posts;
  for (int i = 0; i < 4; ++i) {
    posts += "<div class=\"message\"><div class=\"message-userDetails\"><span>Cardword member</span> <dl><dt>Joined</dt>"
             "<dd>May 2019</dd><dt>Location</dt><dd>Riverside</dd></dl></div><div class=\"message-body\"><p>Reply " +
             std::to_string(i) + ": the ferry was late again this morning, and the timetable at the landing was wrong.</p>"
             "</div><div class=\"signature\">Sigword: rowing since the old bridge closed.</div></div>";
  }
  const std::string article = "<article>" + kBody + "<p>" + testing::repeat("More of the story itself, told at length. ", 8) +
                              "</p><div class=\"author-bio\"><p>Bioword: the writer covers the valley's councils and has "
                              "lived by the river for twenty years.</p></div></article>";
  const std::pair<std::string, const char*> cases[] = {{posts, "Reply 3: the ferry"}, {article, "Work on the landings"}};
  for (const auto& [body, kept] : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>", body));
    ASSERT_TRUE(a.text);
    EXPECT_NE(a.text->find(kept), std::string::npos) << *a.text;
    for (const char* word : {"Cardword", "Sigword", "Bioword"}) EXPECT_EQ(a.text->find(word), std::string::npos) << word;
  }
}

TEST(ReadableContent, PostsInsideAFormStay) {
  // Forums wrap their thread in a moderation form; a small form is a control.
  std::string posts;
  for (int i = 0; i < 3; ++i) {
    posts += "<article class=\"post\"><p>Postword " + std::to_string(i) + ": " +
             testing::repeat("I replaced the bearing as the manual says and it runs quietly now. ", 3) + "</p></article>";
  }
  const std::string body = "<form action=\"/search\"><input name=q><button>Searchword</button> Searchlabel</form>"
                           "<form action=\"/mod\" method=\"post\">" + posts + "</form>";
  const ReadableArticle a = run(page("<title>Thread about bearings</title>", body));
  ASSERT_TRUE(a.text);
  for (int i = 0; i < 3; ++i) EXPECT_NE(a.text->find("Postword " + std::to_string(i)), std::string::npos) << i;
  EXPECT_EQ(a.text->find("Searchlabel"), std::string::npos) << *a.text;
}

TEST(ReadableContent, ADiscussionKeepsItsComments) {
  // The same thread, once as an article with comments below it and once
  // declared a discussion by its structured data or its microdata.
  std::string replies = "<div id=\"comments\" class=\"comment-list\">";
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
  const ReadableArticle article = run(as_article);
  ASSERT_TRUE(article.text);
  EXPECT_NE(article.text->find("Questionword"), std::string::npos);
  EXPECT_EQ(article.text->find("Replyword"), std::string::npos) << *article.text;
  for (const std::string* html : {&with_ld, &with_microdata}) {
    const ReadableArticle a = run(*html);
    ASSERT_TRUE(a.text);
    EXPECT_NE(a.text->find("Questionword"), std::string::npos) << *a.text;
    for (int i = 0; i < 4; ++i) EXPECT_NE(a.text->find("Replyword " + std::to_string(i)), std::string::npos) << *a.text;
  }
}

TEST(ReadableContent, TextStreamedIntoHiddenBlocksIsRead) {
  // The page's finished parts wait in hidden blocks for a script to move
  // them; a hidden block beside a visible article stays out.
  const std::string article = "<p>Streamword: " + testing::repeat("The ferry runs again from April, the council says. ", 14) + "</p>";
  const std::string streamed = page("<title>Ferry</title>", "<main><p>Loading the story</p></main><div hidden id=\"S:0\">" +
                                                              article + "</div><script>move('S:0')</script>");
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

TEST(ReadableContent, ABoardOfLinksWithWordsAroundThemIsKept) {
  // Each row a linked title and a line about it; more link text than
  // other text, so no block counts as an article.
  std::string rows = "<table>";
  for (int i = 0; i < 12; ++i) {
    rows += "<tr><td><a href=\"/item" + std::to_string(i) + "\">Boardword " + std::to_string(i) +
            ": a linked title of a story that runs to some length here</a></td></tr>"
            "<tr><td>" + std::to_string(i + 40) + " points by someone " + std::to_string(i) + " hours ago</td></tr>";
  }
  rows += "</table>";
  const ReadableArticle a = run(page("<title>Board</title>", rows));
  ASSERT_TRUE(a.text);
  for (int i = 0; i < 12; ++i) EXPECT_NE(a.text->find("Boardword " + std::to_string(i)), std::string::npos) << i;
}

TEST(ReadableContent, AListingIsKeptWholeRatherThanItsOneParagraph) {
  // Each item a linked title and a date: the only scored block is the
  // short notice above the list, a scrap of what the page shows.
  std::string items = "<ul class=\"stories\">";
  for (int i = 0; i < 30; ++i) {
    items += "<li><a href=\"/s" + std::to_string(i) + "\">Itemword " + std::to_string(i) +
             ": the council approves another crossing of the river</a> <span>" + std::to_string(i + 1) +
             " hours ago</span></li>";
  }
  items += "</ul>";
  const std::string body = "<h1>Latest stories</h1><p>Stories from the valley, newest first, updated through the day.</p>" +
                           items;
  const ReadableArticle a = run(page("<title>Latest</title>", body));
  ASSERT_TRUE(a.text);
  for (int i = 0; i < 30; ++i) EXPECT_NE(a.text->find("Itemword " + std::to_string(i) + ":"), std::string::npos) << i;
  // An article of its own length keeps its related links out.
  const ReadableArticle story = run(page("<title>Story</title>", "<article>" + kBody + "<p>" +
                                                                     testing::repeat("More of the story itself, told at length. ", 30) +
                                                                     "</p></article>" + items));
  ASSERT_TRUE(story.text);
  EXPECT_EQ(story.text->find("Itemword"), std::string::npos);
}

TEST(ReadableContent, AListOfHeadedCardsIsKeptWhole) {
  // A front page: every card one link around its headline and summary, no
  // heading of the page's own; the only text outside links is a short line.
  std::string cards;
  for (int i = 0; i < 12; ++i) {
    cards += "<div class=\"card\"><a href=\"/n" + std::to_string(i) + "\"><h3>Cardword " + std::to_string(i) +
             ": the ferry service returns to the river</h3><p>The councils agreed the budget after a long debate.</p></a></div>";
  }
  const ReadableArticle a = run(page("<title>News</title>", "<p>Updated every few minutes through the day.</p>" + cards));
  ASSERT_TRUE(a.text);
  for (int i = 0; i < 12; ++i) EXPECT_NE(a.text->find("Cardword " + std::to_string(i) + ":"), std::string::npos) << i;
}

TEST(ReadableContent, ASectionRepeatedWordForWordIsKeptOnce) {
  const std::string section =
      "<section><h2>Crossings</h2><p>Repeatword: the ferry runs every hour in summer, and twice a day in winter, "
      "from the landing below the old mill.</p></section>";
  const auto count = [](const std::string& text, std::string_view word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  };
  const struct {
    const char* name;
    std::string body;
    std::size_t copies;
  } cases[] = {
      {"a mobile copy of a section", "<div class=\"desktop\">" + section + "</div><div class=\"mobile\">" + section + "</div>", 1},
      {"a wrapper around its only block", "<div><div>" + section + "</div></div>", 1},
      {"code shown twice", "<pre>Repeatword = fetch_timetable(\"mill landing\", season=\"summer\", every=\"hour\", days=7)</pre>"
                           "<p>and again below.</p><pre>Repeatword = fetch_timetable(\"mill landing\", season=\"summer\", "
                           "every=\"hour\", days=7)</pre>", 2},
      {"one panel per tab", "<div role=\"tabpanel\">" + section + "</div><div role=\"tabpanel\">" + section + "</div>", 2},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>", "<article>" + kBody + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_EQ(count(*a.text, "Repeatword"), c.copies) << c.name << "\n" << *a.text;
    ASSERT_TRUE(a.content) << c.name;
    EXPECT_EQ(count(*a.content, "Repeatword"), c.copies) << c.name;
  }
}

TEST(ReadableContent, ContentSpreadOverManyBlocksIsKeptWhole) {
  // A landing page: short sections side by side, none of them the article
  // alone, with the site's menu and a footer of links around them.
  std::string sections;
  const char* topics[] = {"Planning", "Packing", "Moving day", "Storage", "Insurance", "Cleaning"};
  for (const char* topic : topics) {
    sections += std::string("<section class=\"band\"><div class=\"wrap\"><div class=\"card\"><h3>") + topic +
                "</h3><p>" + topic +
                " word: our crew handles it for you, from the first call to the last box, at a fixed price.</p>"
                "</div></div></section>";
  }
  std::string menu = "<div class=\"top\"><ul>";
  for (int i = 0; i < 8; ++i) menu += "<li><a href=\"/m" + std::to_string(i) + "\">Menuword " + std::to_string(i) + "</a></li>";
  menu += "</ul></div>";
  const std::string body = menu + "<h1>Moving services</h1>" + sections +
                           "<div class=\"bottom\"><ul><li><a href=\"/a\">Linkword about us</a></li>"
                           "<li><a href=\"/c\">Linkword careers</a></li></ul></div>";
  const ReadableArticle a = run(page("<title>Moving services</title>", body));
  ASSERT_TRUE(a.text);
  for (const char* topic : topics) EXPECT_NE(a.text->find(std::string(topic) + " word"), std::string::npos) << topic;
  EXPECT_EQ(a.text->find("Menuword"), std::string::npos) << *a.text;
  EXPECT_EQ(a.text->find("Linkword"), std::string::npos) << *a.text;
}

TEST(ReadableContent, AWrapperNamedLikeFurnitureKeepsTheContentItHolds) {
  // Page builders name the block around the whole page after the sticky
  // menu or the footer it also holds; what the wrapper holds is the page.
  std::string sections;
  const char* topics[] = {"Planning", "Packing", "Moving day", "Storage", "Insurance", "Cleaning"};
  for (const char* topic : topics) {
    sections += std::string("<section class=\"band\"><h3>") + topic + "</h3><p>" + topic +
                " word: our crew handles it for you, from the first call to the last box, at a fixed price.</p></section>";
  }
  const std::string menu = "<nav><a href=\"/a\">Menuword about</a> <a href=\"/b\">Menuword prices</a></nav>";
  std::string links = "<div class=\"bottom\"><ul>";
  for (int i = 0; i < 30; ++i) links += "<li><a href=\"/l" + std::to_string(i) + "\">Footerword place " + std::to_string(i) + "</a></li>";
  links += "</ul></div>";
  const std::string footer_text =
      "<p>" + testing::repeat("Footerword: the company is registered in the valley, office hours are nine to five. ", 12) +
      "</p>";
  const struct {
    const char* name;
    std::string body;
    bool kept;
  } cases[] = {
      {"nav wrapper holding most of the text", "<div class=\"secondary-sticky-nav\">" + menu + "<h1>Moving</h1>" + sections + "</div>",
       true},
      {"footer wrapper holding the heading",
       "<div class=\"page-with-footer\">" + menu + "<h1>Moving</h1>" + sections + "<footer>" + footer_text + "</footer></div>",
       true},
      {"banner wrapper holding the main region",
       "<div class=\"hero-banner\"><main><h1>Moving</h1>" + sections + "</main></div>" + links, true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Moving</title>", c.body));
    ASSERT_TRUE(a.text) << c.name;
    for (const char* topic : topics) {
      EXPECT_EQ(a.text->find(std::string(topic) + " word") != std::string::npos, c.kept) << c.name << ": " << topic;
    }
    EXPECT_EQ(a.text->find("Menuword"), std::string::npos) << c.name;
    EXPECT_EQ(a.text->find("Footerword"), std::string::npos) << c.name;
  }
  // A footer full of text but without the page's heading is still the footer.
  const ReadableArticle a = run(page("<title>Story</title>", "<article>" + kBody + "<p>" + testing::repeat("More of the story itself, told at length. ", 12) + "</p></article><div class=\"site-footer\">" +
                                                                  footer_text + "</div>"));
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("The river councils met"), std::string::npos);
  EXPECT_EQ(a.text->find("Footerword"), std::string::npos);
}

// Whether a paragraph inside a block of this class stays in a long article;
// nothing when the article itself was lost.
std::optional<bool> block_of_class_kept(const char* cls) {
  const std::string body = "<article>" + kBody + "<p>" + testing::repeat("More of the story itself, told at length. ", 12) +
                           "</p><div class=\"" + std::string(cls) +
                           "\"><p>Classword: the ferry runs every hour in summer, and twice a day in winter.</p></div>"
                           "</article>";
  const ReadableArticle a = run(page("<title>Ferry</title>", body));
  if (!a.text) return std::nullopt;
  return a.text->find("Classword") != std::string::npos;
}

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
  };
  for (const auto& c : cases) EXPECT_EQ(block_of_class_kept(c.cls), std::optional<bool>(c.kept)) << c.cls;
}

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

TEST(ReadableMetadata, TitleIsTheHeadingThePageShows) {
  struct Case {
    const char* name;
    std::string head, body;
    std::string title;
  };
  const Case cases[] = {
      {"a headline that summarises loses to the heading the titles start with",
       "<title>New Zealand - Encyclopedia</title>"
       R"(<script type="application/ld+json">{"@type":"Article","headline":"constitutional monarchy in Oceania"}</script>)",
       "<h1>New Zealand</h1>", "New Zealand"},
      {"the site's name after a separator goes",
       R"(<meta property="og:title" content="10 Tips to Finish Online Courses &#8211; Journey Site">)"
       R"(<meta property="og:site_name" content="Journey Site">)",
       "<h1>Unrelated banner words</h1>", "10 Tips to Finish Online Courses"},
      {"entities decoded in structured data",
       R"(<script type="application/ld+json">{"@type":"BlogPosting","headline":"Tools &amp; Tips &#8211; Ten Benefits"}</script>)",
       "", "Tools & Tips \u2013 Ten Benefits"},
      {"the heading when the title only names the site",
       R"(<meta property="og:title" content="River Courier"><meta property="og:site_name" content="River Courier">)",
       "<h1>Ferry crossing opens again</h1>", "Ferry crossing opens again"},
      {"a heading in the page's header is the logo",
       "<title>Ferry crossing opens again after thirty years</title>",
       "<header><h1>River Courier</h1></header>", "Ferry crossing opens again after thirty years"},
  };
  for (const Case& c : cases) {
    const ReadableArticle a = run(page(c.head, c.body + kBody));
    EXPECT_EQ(a.title, c.title) << c.name;
  }
}

TEST(ReadableContent, ShortArticleRetriesWithLooserRules) {
  // The only text sits in a block the first try strips as unlikely.
  const std::string body = "<div class=\"comment-list\"><p>" + testing::repeat("A sentence of the only text. ", 4) +
                           "</p></div>";
  const ReadableArticle a = run(page("<title>Only comments</title>", body));
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("A sentence of the only text."), std::string::npos);
}

TEST(ReadableContent, AddressesStyleAndImage) {
  const std::string body =
      "<article><p style=\"color: red\">A paragraph with a <a href=\"../other.html\">relative link</a>, a "
      "<a href=\"#note\">note link</a> and a <a href=\"javascript:alert(1)\">script link</a>, with enough text.</p>"
      "<p><img src=\"/icons/pixel.gif\" width=\"1\" height=\"1\"><img src=\"img/photo.jpg\" "
      "srcset=\"img/photo-600.jpg 600w, img/photo-1200.jpg 1200w\" width=\"800\"></p>" + kBody + "</article>";
  const ReadableArticle a = run(page("<title>Addresses of things</title>", body));
  ASSERT_TRUE(a.content);
  const std::string& html = *a.content;
  EXPECT_NE(html.find("href=\"https://news.example.test/2026/other.html\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"#note\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"javascript:alert(1)\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"https://news.example.test/2026/03/img/photo.jpg\""), std::string::npos) << html;
  EXPECT_NE(html.find("https://news.example.test/2026/03/img/photo-600.jpg 600w, "
                      "https://news.example.test/2026/03/img/photo-1200.jpg 1200w"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("style="), std::string::npos) << html;
  // The first image of real size, as written.
  EXPECT_EQ(a.image, "img/photo.jpg");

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
  EXPECT_FALSE(run(page("", body)).markdown);
  ReadableOptions md;
  md.markdown = true;
  md.markdown_link_filter = true;
  const ReadableArticle a = run(page("", body), md);
  ASSERT_TRUE(a.markdown);
  EXPECT_EQ(a.markdown->find("javascript"), std::string::npos) << *a.markdown;
  EXPECT_NE(a.markdown->find("the script link"), std::string::npos) << *a.markdown;
  EXPECT_NE(a.markdown->find("[the safe link](https://news.example.test/safe)"), std::string::npos) << *a.markdown;
}

TEST(ReadableContent, BaseUrlThatDoesNotParseGivesNothing) {
  const std::string html = page("<title>A title of three</title>", kBody);
  for (const char* base : {"", "not a url", "ftp://example.test/x", "file:///tmp/a.html"}) {
    const ReadableArticle a = extract_readable(html, base);
    EXPECT_FALSE(a.content) << base;
    EXPECT_FALSE(a.title) << base;
  }
}

TEST(ReadableContent, ShelfOfLinkedProductsKeepsItsText) {
  // Every name on the shelf is a link and there is little else but the
  // page's heading: it keeps what it shows instead of coming out empty.
  std::string shelf = "<h1>Projectors</h1><ol>";
  for (const char* name : {"Lumen Pro 4K", "Cinema Lite", "Beam Mini", "Studio Max", "Ultra Short Throw 3000",
                           "Home Theatre Laser", "Outdoor Movie Night Kit", "Portable Pocket Beam"}) {
    shelf += std::string("<li><a href=\"/p/") + name + "\">" + name + "</a> <a href=\"/r\">4.5 stars</a></li>";
  }
  shelf += "</ol>";
  const ReadableArticle a = run(page("<title>Projectors</title>", shelf));
  ASSERT_TRUE(a.text) << "no text kept";
  for (const char* kept : {"Lumen Pro 4K", "Cinema Lite", "Beam Mini", "Studio Max"}) {
    EXPECT_NE(a.text->find(kept), std::string::npos) << kept << "\n" << *a.text;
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
  EXPECT_GT(b.text->size(), 20000u * 40);
  const std::string unclosed = page("", testing::repeat("<p>", 100000));
  EXPECT_FALSE(run(unclosed).content);
}

// ---- fixtures ----

std::optional<std::string> json_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

TEST(ReadableFixtures, MetadataAndTextMatchTheKnownAnswers) {
  const char* names[] = {"news", "blog", "forum", "docs-libffi-closure-api", "docs-libffi-primitive-types",
                         "docs-libffi-simple-example", "zh-news", "wechat", "no-article"};
  for (const char* name : names) {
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
    const double f1 = testing::token_f1(text_of(a), testing::fixture_text(base + ".txt"));
    const bool strict = std::string_view(name) == "news" || std::string_view(name).starts_with("docs-");
    EXPECT_GE(f1, strict ? 0.9 : 0.75) << name << "\n" << text_of(a);
  }
}

TEST(ReadableFixtures, NewsPageWithoutNavigationFooterAndRelatedLinks) {
  const ReadableArticle a = run(testing::fixture_text("extract/news.html"));
  ASSERT_TRUE(a.text && a.content);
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
  EXPECT_NE(a.text->find("ffi_call(&cif, puts, &rc, values);"), std::string::npos) << *a.text;
}

}  // namespace
}  // namespace mirl::reading::readable::extractor_tests
