// Scoring and choosing: which try wins, when the main region replaces the
// scored block, and when a page of links is kept whole.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reading/readable/extractor.hpp"
#include "support/readable_story.hpp"
#include "support/strings.hpp"

namespace mirl::reading::readable::choose_tests {
namespace {

using namespace testing::story;

// A story page of many short posts (a live blog) whose address names one
// post by its number or its fragment gives that post; a thread whose
// address names a reply, or a post with no others like it, gives the page.
TEST(ReadableContent, TheOnePostTheAddressNames) {
  const auto feed = [](std::string_view head) {
    std::string body = "<h1>Harbour storm: live updates</h1><div class=\"feed\">";
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(48210 + i);
      body += "<article class=\"post\" id=\"post-" + n + "\"><h2>Update " + n + "</h2><p>Postword" + n +
              ": the wind rose again after noon and the harbour master closed the outer pier, telling the boats "
              "that had not yet come in to wait in the lee of the island until the tide turned at six.</p></article>";
    }
    return page("<title>Harbour storm</title><meta property=\"article:published_time\" content=\"2026-03-04\">" +
                    std::string(head),
                body + "</div>");
  };
  const std::string thread = R"(<script type="application/ld+json">{"@type":"DiscussionForumPosting"}</script>)";
  const struct {
    const char* name;
    std::string html, address;
    std::vector<std::string> shown, left;
  } cases[] = {
      {"named by its number", feed(""), "https://news.example.test/live/harbour-storm/48212",
       {"Postword48212"}, {"Postword48210", "Postword48211", "Postword48213"}},
      {"named by the fragment", feed(""), "https://news.example.test/live/harbour-storm#post-48211",
       {"Postword48211"}, {"Postword48210", "Postword48212"}},
      {"an address that names none", feed(""), "https://news.example.test/live/harbour-storm",
       {"Postword48210", "Postword48213"}, {}},
      {"a thread naming one reply", feed(thread), "https://news.example.test/live/harbour-storm/48212",
       {"Postword48210", "Postword48212"}, {}},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = extract_readable(c.html, c.address);
    ASSERT_TRUE(a.text) << c.name;
    for (const std::string& s : c.shown) EXPECT_NE(a.text->find(s), std::string::npos) << c.name << ": " << s;
    for (const std::string& s : c.left) EXPECT_EQ(a.text->find(s), std::string::npos) << c.name << ": " << s;
  }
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

TEST(ReadableContent, ShortArticleRetriesWithLooserRules) {
  // The only text sits in a block the first try strips as unlikely.
  const std::string body = "<div class=\"comment-list\"><p>" + testing::repeat("A sentence of the only text. ", 4) +
                           "</p></div>";
  const ReadableArticle a = run(page("<title>Only comments</title>", body));
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("A sentence of the only text."), std::string::npos);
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

TEST(ReadableContent, AGridOfCardsEachOneLinkIsKeptWhole) {
  // A page of courses: every card one link around its name and a sentence
  // about it, no headings; outside the links only a short line.
  std::string cards = "<div class=\"grid\">";
  for (int i = 0; i < 10; ++i) {
    cards += "<a class=\"card\" href=\"/course" + std::to_string(i) + "\"><div>Cardword course " + std::to_string(i) +
             "</div><div>Learn to plan the valley's water supply over twelve weeks of evening classes and field "
             "visits.</div></a>";
  }
  cards += "</div>";
  std::string menu = "<div class=\"menu\">";
  for (int i = 0; i < 60; ++i) menu += "<a href=\"/m" + std::to_string(i) + "\">Menuword " + std::to_string(i) + "</a> ";
  menu += "</div>";
  const std::string intro = "<p>Courses for the coming year, taught in the evening.</p>";
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  const struct {
    const char* name;
    std::string head, body;
    bool whole;
  } cases[] = {
      {"a grid of linked cards", "", intro + cards, true},
      // Kept to its paragraph: a menu of short links, and a story's page.
      {"a menu of short links", "", intro + menu, false},
      {"a story's page", dated, intro + cards, false},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Courses</title>" + c.head, c.body));
    // A story's page too short to read may come out with nothing; never with the cards.
    if (!a.text && std::string_view(c.name) == "a story's page") continue;
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_NE(a.text->find("taught in the evening"), std::string::npos) << c.name << "\n" << *a.text;
    for (int i : {0, 9}) {
      EXPECT_EQ(a.text->find("Cardword course " + std::to_string(i)) != std::string::npos, c.whole)
          << c.name << "\n" << *a.text;
    }
    EXPECT_EQ(a.text->find("Menuword"), std::string::npos) << c.name << "\n" << *a.text;
  }
}

}  // namespace
}  // namespace mirl::reading::readable::choose_tests
