// Sections a shop or a board sets beside what the page is read for, known
// by their headings: its customers' reviews and rails of other things.
#include <gtest/gtest.h>

#include <string>

#include "reading/readable/extractor.hpp"
#include "reading/readable/site_sections.hpp"
#include "support/strings.hpp"

namespace mirl::reading::readable::site_section_tests {
namespace {

// Runs small hand-built pages through extract_readable and looks in the text for marker words that
// tell which block survived. Builders such as product, shelf and thread return a body, page wraps
// it in a document, and each table holds what should be found. Two rules, site_section_heading and
// cookie_notice, are also called directly on single lines. A published date in the head makes a
// page a story, which several tables use to show the same block staying.
constexpr std::string_view kShop = "https://shop.example.test/kettles/stovetop-kettle";

// Both arguments go in unescaped, so a caller that wants an ampersand in the text writes the
// entity itself, as the ratings case does.
std::string page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head><title>Stovetop kettle</title>" + std::string(head) + "</head><body>" +
         std::string(body) + "</body></html>";
}

// The product's own text, under its heading, then a section after the one under test.
std::string product(std::string_view section) {
  // The section stands between two h2 sections of the product's own, so a removal that runs too
  // far takes Afterword with it and one that starts too early takes Ownword. It goes in unwrapped,
  // so unless it brings its own block only the Delivery heading marks its end.
  return "<main><h1>Stovetop kettle</h1><h2>About this kettle</h2><p>Ownword: " +
         testing::repeat("The kettle is pressed from one sheet of steel, so its spout never leaks, ", 6) +
         "and it whistles once the water boils.</p><p>Ownword: " +
         testing::repeat("The handle stays cool because a ring of air sits under its wooden grip. ", 4) + "</p>" +
         std::string(section) + "<h2>Delivery</h2><p>Afterword: " +
         testing::repeat("Orders leave the workshop within two days, packed in paper. ", 3) + "</p></main>";
}

// Each review has an h3 under the section's h2, so a removal that stopped at the next heading of
// any level would leave Sideword behind. With n at 20 the reviews hold more text than the product
// built above.
std::string reviews(std::string_view heading, int n = 3) {
  std::string out = "<h2>" + std::string(heading) + "</h2>";
  for (int i = 0; i < n; ++i) {
    out += "<div class=\"item\"><h3>Sideword title " + std::to_string(i) + "</h3><p>Sideword: bought the kettle in week " + std::to_string(i) +
           ", it boils fast and looks lovely on the hob, and it still whistles loudly every single morning.</p></div>";
  }
  return out;
}

// The heading sits in a block of its own and the list is that block's sibling, so nothing follows
// the h2 inside its parent. The removal has to reach out to the block that holds both.
std::string rail(std::string_view heading) {
  std::string out = "<div class=\"rail\"><div class=\"rail-head\"><h2>" + std::string(heading) + "</h2></div><ul>";
  for (int i = 0; i < 4; ++i) {
    out += "<li><a href=\"/kettles/other-" + std::to_string(i) + "\">Sideword enamel kettle " + std::to_string(i) +
           "</a> <span>$" + std::to_string(30 + i) + ".00</span></li>";
  }
  return out + "</ul></div>";
}

// The heading alone does not decide. The same twenty reviews go when the page describes a product
// at length and stay when one short line introduces them, because there they are what the page is
// read for.
TEST(ReadableSiteSections, ReviewsAndRailsLeaveAShopsPage) {
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  const struct {
    const char* name;
    std::string head, body;
    bool side_kept;
  } cases[] = {
      {"customers' reviews with a count", "", product(reviews("Customer reviews (3)")), false},
      {"top reviews from a country", "", product(reviews("Top reviews from the United States")), false},
      {"a rail in a block of its own", "", product(rail("Customers also viewed")), false},
      {"a rail of similar items", "", product(rail("Similar items")), false},
      {"reviews wrapped with their heading", "",
       product("<section class=\"box\"><div class=\"box-head\">" + reviews("Ratings &amp; reviews") + "</div></section>"),
       false},
      // Kept: a topic named by the word, the site's own pitch, a story, a page of reviews.
      {"code reviews are a topic", "", product(reviews("Code reviews")), true},
      {"what our guests say is the site's pitch", "", product(reviews("Reviews from our guests")), true},
      {"a story is left to the story's rules", dated, product(reviews("Customer reviews")), true},
      {"reviews that outweigh the product under them", "", product(reviews("Customer reviews", 20)), false},
      {"a heading known by its first line", "",
       product(reviews("Reviews<span> 3 reviews with an average rating of 4.5 out of 5 stars</span>")), false},
      {"a page of reviews", "",
       "<main><h1>Stovetop kettle</h1><p>Ownword: what buyers wrote.</p>" + reviews("Customer reviews", 20) +
           "<h2>Delivery</h2><p>Afterword: orders leave in two days.</p></main>",
       true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = extract_readable(page(c.head, c.body), kShop);
    // A missing text ends the whole test, not just this case, because the next line dereferences
    // it.
    ASSERT_TRUE(a.text) << c.name;
    const std::string& text = *a.text;
    EXPECT_NE(text.find("Ownword"), std::string::npos) << c.name;
    EXPECT_NE(text.find("Afterword"), std::string::npos) << c.name << ": the next section stays\n" << text;
    // One check covers both outcomes. Sideword is in each review's title and paragraph and in each
    // link of a rail, so where the section should go, a single leftover item fails the case.
    EXPECT_EQ(text.find("Sideword") != std::string::npos, c.side_kept) << c.name << "\n" << text;
  }
}

// The whole line decides, not the word reviews in it. A count may stand before or after, as in 51
// reviews and Customer Reviews (76), but another topic before the word or a long sentence around
// it makes the heading the page's own.
TEST(ReadableSiteSections, HeadingsThatNameTheSitesSections) {
  const struct {
    const char* text;
    bool site;
  } cases[] = {
      {"Reviews", true},
      {"Customer Reviews (76)", true},
      {"51 reviews", true},
      {"Be the first to review this item", true},
      {"People who viewed this item also viewed", true},
      {"Frequently bought together", true},
      {"Related discussions", true},
      {"You may also like", true},
      {"Book reviews", false},
      {"What our customers say about our reviews", false},
      {"3. Read reviews before you hire", false},
      {"How we test the kettles and the reviews that follow it from one season to the next", false},
      {"Delivery", false},
  };
  for (const auto& c : cases) EXPECT_EQ(site_section_heading(c.text), c.site) << c.text;
}

// A shelf of cards, each with its name, its price and the shop's controls.
std::string shelf(std::string_view controls) {
  std::string out = "<main><h1>Kettles</h1><p>Ownword: " +
                    testing::repeat("Kettles pressed from one sheet of steel, made in the valley workshop. ", 3) +
                    "</p><ul class=\"grid\">";
  for (int i = 0; i < 6; ++i) {
    // The controls stand between a card's name and its price, so removing them must spare both
    // neighbours. They are repeated in all six cards, whose prices run from $40.00 to $45.00.
    out += "<li><div class=\"card\"><h3>Ownword kettle number " + std::to_string(i) + "</h3>" + std::string(controls) +
           "<span>$" + std::to_string(40 + i) + ".00</span><p>Ownword: a stovetop kettle of " + std::to_string(i + 1) +
           " litres with a wooden grip and a whistle that sings when the water boils.</p></div></li>";
  }
  return out + "</ul></main>";
}

// A control goes when it is a line of its own and stays when its word is part of a sentence:
// Compare is dropped as a div but kept in "Compare it with the enamel kettle".
TEST(ReadableSiteSections, AShopsControlsLeaveItsCards) {
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  const struct {
    const char* name;
    std::string head, controls;
    bool kept;
  } cases[] = {
      {"buttons and labels, each a line", "",
       "<div><span>Regular price</span></div><button>Quick view</button><div><a href=\"#\">Add to wishlist</a></div>"
       "<div>Compare</div><div>Loading\u2026</div>",
       false},
      {"a label with its colon", "", "<p>Sort by:</p>", false},
      {"badges, a count of reviews and the price struck through", "",
       "<div>Top Rated</div><div>(128 reviews)</div><div>Compared to $59.00</div>", false},
      // Kept: the words inside a sentence, and a story's own lines.
      {"the words in a sentence", "", "<p>Compare it with the enamel kettle before you add to cart.</p>", true},
      {"a story's lines", dated, "<div>Compare</div>", true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = extract_readable(page(c.head, shelf(c.controls)), kShop);
    ASSERT_TRUE(a.text) << c.name;
    const std::string& text = *a.text;
    // The last card has index 5, and 40 + 5 gives its price, so finding both shows that the shelf
    // was read to its end.
    EXPECT_NE(text.find("Ownword kettle number 5"), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find("$45.00"), std::string::npos) << c.name << "\n" << text;
    // Words match by case and inside longer ones, so Compare also finds "Compared to $59.00".
    // Nothing else on the shelf's page holds any of these eight. A new case needs its words added
    // here, or the loop checks nothing for it.
    for (const std::string_view control : {"Regular price", "Quick view", "wishlist", "Compare", "Loading", "Sort by", "Top Rated", "reviews"}) {
      // Without this skip a kept case would demand words its page never had. The dated case holds
      // only Compare, so the other seven are passed over.
      if (c.controls.find(control) == std::string::npos) continue;
      EXPECT_EQ(text.find(control) != std::string::npos, c.kept) << c.name << ": " << control << "\n" << text;
    }
  }
}

// A thread of three posts; the third answers the first, quoting it in `quote`.
std::string thread(std::string_view quote) {
  const auto post = [](int i, std::string_view body) {
    return "<div class=\"message\"><div class=\"who\">Poster " + std::to_string(i) + "</div><div class=\"body\">" +
           std::string(body) + "</div></div>";
  };
  // The two paragraphs of post 1 are what the test below quotes. They must stay word for word the
  // same as its rattles and steel strings, or those quotes would no longer repeat anything said
  // above.
  return "<main><h1>Which kettle for a gas hob?</h1>" +
         post(1, "<p>Firstword: my old kettle rattles on the gas ring and the handle gets far too hot to hold.</p>"
                 "<p>Firstword: is a steel one better than an enamel one for a hob like mine?</p>") +
         post(2, "<p>Secondword: " + testing::repeat("Steel takes the heat evenly and never chips on the grate. ", 3) +
                     "</p>") +
         post(3, std::string(quote) + "<p>Thirdword: " +
                     testing::repeat("Mine has a wooden grip, which stays cool however long it sits there. ", 3) + "</p>") +
         "</main>";
}

// What counts is how much of the quote was already said higher up. In the mostly new case 15 of
// its 38 words repeat post 1 and 23 do not, so it is kept.
TEST(ReadableSiteSections, AQuoteOfAPostAboveLeavesTheReply) {
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  const std::string rattles = "Firstword: my old kettle rattles on the gas ring and the handle gets far too hot to hold.";
  const std::string steel = "Firstword: is a steel one better than an enamel one for a hob like mine?";
  const struct {
    const char* name;
    std::string head, quote;
    bool quote_kept;
  } cases[] = {
      {"a quote with its attribution", "", "<blockquote><div>Poster 1 said:</div><p>" + rattles + "</p></blockquote>",
       false},
      {"a quote box named so", "", "<div class=\"bbcode-quote\"><p>" + steel + "</p></div>", false},
      // Kept: words not said above, a quote mostly its own, a story's quotes.
      {"a quote of a source", "",
       "<blockquote><p>Quoteword: a kettle should sit flat on its ring, the makers say, or it will rattle.</p></blockquote>",
       true},
      {"a quote mostly new", "",
       "<blockquote><p>" + steel + "</p><p>Quoteword: and what of copper kettles, which my neighbour swears by for "
       "their looks and for their speed on a big gas ring?</p></blockquote>",
       true},
      {"a story's quote", dated, "<blockquote><p>" + rattles + "</p><p>Quoteword.</p></blockquote>", true},
  };
  const auto count = [](const std::string& text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (const auto& c : cases) {
    const ReadableArticle a = extract_readable(page(c.head, thread(c.quote)), kShop);
    ASSERT_TRUE(a.text) << c.name;
    const std::string& text = *a.text;
    // Dropping a quote must not take the post that said the words first, nor the reply that
    // carries it.
    for (const std::string_view own : {"Firstword", "Secondword", "Thirdword"}) {
      EXPECT_NE(text.find(own), std::string::npos) << c.name << ": " << own << "\n" << text;
    }
    // A kept quote leaves at least one of four traces. Quoteword and "said:" appear only in
    // quotes, so one hit is enough. The other two phrases are already in post 1, so one copy means
    // the quote is gone and two mean it is still there.
    const bool kept = count(text, "Quoteword") > 0 || count(text, "said:") > 0 || count(text, "far too hot") == 2 ||
                      count(text, "a hob like mine") == 2;
    EXPECT_EQ(kept, c.quote_kept) << c.name << "\n" << text;
  }
}

// A question with its answers (a thread by its structured data), each post
// under its number and the board's lines.
std::string answered(std::string_view marks, std::string_view said = "") {
  // The number and the marks go before the element marked as the post's text, while said goes
  // inside it, so a test can set a board's line around a post or within it. Both are repeated in
  // all three posts.
  const auto post = [&](int i, std::string_view type, std::string_view body) {
    return "<div itemscope itemtype=\"https://schema.org/" + std::string(type) + "\"><div class=\"meta\"><span>#" +
           std::to_string(i) + "</span>" + std::string(marks) + "</div><div itemprop=\"text\"><p>" + std::string(body) +
           "</p>" + std::string(said) + "</div></div>";
  };
  return "<div itemscope itemtype=\"https://schema.org/QAPage\"><h1>Why does the kettle rattle?</h1>" +
         post(1, "Question", "Ownword: " + testing::repeat("The kettle rattles on the gas ring every morning. ", 4)) +
         post(2, "Answer", "Ownword: " + testing::repeat("Its base has warped, so it rocks on the grate. ", 4)) +
         post(3, "Answer", "Ownword: " + testing::repeat("A heat diffuser under it stops the rocking. ", 4)) + "</div>";
}

TEST(ReadableSiteSections, ABoardsLinesAroundEachPostLeaveTheThread) {
  const std::string marks =
      "<span>Posts: 1,204</span><span>Joined: Mar 2019</span><span>14 likes</span><a href=\"/r\">Reply</a>"
      "<a href=\"/q\">Quote</a>";
  const ReadableArticle a = extract_readable(page("", answered(marks)), kShop);
  ASSERT_TRUE(a.text);
  const std::string& text = *a.text;
  // The word is only in the first answer, so this shows that answers are kept along with the
  // question.
  EXPECT_NE(text.find("warped"), std::string::npos) << text;
  for (const std::string_view mark : {"#2", "Posts:", "Joined:", "14 likes", "Reply", "Quote"}) {
    EXPECT_EQ(text.find(mark), std::string::npos) << mark << "\n" << text;
  }
  // In a sentence they are the post's own words; alone in the post, the board's.
  const ReadableArticle said =
      extract_readable(page("", answered("", "<p>Reply</p><p>14 likes</p><p>Reply to the first post: the kettle with 14 likes is mine.</p>")), kShop);
  ASSERT_TRUE(said.text);
  EXPECT_NE(said.text->find("14 likes is mine"), std::string::npos) << *said.text;
  // The line end tells the two apart. In the sentence "14 likes" is followed by a space, so with a
  // line end after it the words can only be the paragraph that stood alone.
  EXPECT_EQ(said.text->find("14 likes\n"), std::string::npos) << *said.text;
}

// A shelf of kettles with a panel beside the grid, named `name`, holding `panel`.
std::string filtered_shelf(std::string_view name, std::string_view panel) {
  // The panel comes before the grid under the same parent, so only its class and its content can
  // tell it from the page's own text. The cards are those of shelf, without controls.
  std::string out = "<main><h1>Kettles</h1><div class=\"" + std::string(name) + "\">" + std::string(panel) +
                    "</div><ul class=\"grid\">";
  for (int i = 0; i < 6; ++i) {
    out += "<li><div class=\"card\"><h3>Ownword kettle number " + std::to_string(i) + "</h3><span>$" +
           std::to_string(40 + i) + ".00</span><p>Ownword: a stovetop kettle of " + std::to_string(i + 1) +
           " litres with a wooden grip and a whistle that sings when the water boils.</p></div></li>";
  }
  return out + "</ul></main>";
}

// Name and content must both fit before a panel goes. The same options leave under plp-facets and
// stay under filter-item, and prose stays even in a block named filters.
TEST(ReadableSiteSections, APanelOfFiltersLeavesTheGrid) {
  const std::string options =
      "<h3>Price</h3><ul><li><label><input type=\"checkbox\"> Under $30</label></li>"
      "<li><label><input type=\"checkbox\"> $30 to $60</label></li></ul>"
      "<h3>Finish</h3><ul><li><a href=\"?finish=steel\">Sideword steel (4)</a></li>"
      "<li><a href=\"?finish=enamel\">Enamel (2)</a></li><li><a href=\"?finish=copper\">Copper (1)</a></li></ul>";
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  const struct {
    const char* name;
    std::string head, panel_name, panel;
    bool kept;
  } cases[] = {
      {"facets", "", "plp-facets", options, false},
      {"a panel of filters", "", "search-filters sticky", options, false},
      {"refinements", "", "refinements", options, false},
      // Kept: a block of prose so named, items a gallery filters, a story's panel.
      {"prose in a filter box", "", "filters",
       "<p>Sideword: every kettle here is pressed from one sheet of steel in the valley workshop and tested by hand.</p>",
       true},
      {"items a gallery filters", "", "filter-item", options, true},
      {"a story's panel", dated, "filters", options, true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = extract_readable(page(c.head, filtered_shelf(c.panel_name, c.panel)), kShop);
    ASSERT_TRUE(a.text) << c.name;
    const std::string& text = *a.text;
    EXPECT_NE(text.find("Ownword kettle number 5"), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find("$45.00"), std::string::npos) << c.name << "\n" << text;
    // Each panel is looked for by words it really holds, since the prose has no "Under $30".
    const std::string_view mark = c.panel == options ? "Under $30" : "Sideword";
    EXPECT_EQ(text.find(mark) != std::string::npos, c.kept) << c.name << "\n" << text;
  }
}

// The link goes in between the description and Delivery, so it has to be known by its words and
// not by standing first on the page.
TEST(ReadableSiteSections, ASkipLinkLeavesThePage) {
  const struct {
    const char* name;
    std::string link;
    bool kept;
  } cases[] = {
      {"to the content", "<div><a href=\"#main\">Skip to main content</a></div>", false},
      {"to the results", "<a class=\"visually-hidden\" href=\"#grid\">Skip to search results</a>", false},
      {"past the navigation", "<p><a href=\"#top\">Skip navigation</a></p>", false},
      // Kept: the words inside a sentence.
      {"in a sentence", "<p>Skip to the third kettle if you cook on <a href=\"#gas\">gas</a> and want a loud whistle.</p>",
       true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = extract_readable(page("", product(c.link)), kShop);
    ASSERT_TRUE(a.text) << c.name;
    const std::string& text = *a.text;
    EXPECT_NE(text.find("whistles once the water boils"), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find("Afterword"), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(text.find("Skip") != std::string::npos, c.kept) << c.name << "\n" << text;
  }
}

// The word cookies is not enough, as the oat cookies show. Single lines test the rule alone, then
// a whole notice is set in a page to see that its box goes too.
TEST(ReadableSiteSections, TheSitesCookieNoticeLeavesThePage) {
  const struct {
    const char* text;
    bool notice;
  } lines[] = {
      {"Kettleworks uses cookies to remember your basket and to count visits.", true},
      {"We and our partners use cookies and similar methods to know you again.", true},
      {"This video is not shown because of your cookie preferences.", true},
      {"Accept all cookies", true},
      // Kept: cookies as the page's subject, or named late in a long sentence.
      {"Bake the oat cookies for twelve minutes, then let them cool on the tray.", false},
      {"Our kettle whistles when the water boils, and the shop that sells it this spring says it uses cookies.", false},
  };
  for (const auto& c : lines) EXPECT_EQ(cookie_notice(c.text), c.notice) << c.text;

  const std::string notice =
      "<div class=\"note\"><p>Kettleworks uses cookies to remember your basket and to count visits.</p>"
      "<span>Accept</span><span>Decline</span></div>";
  const ReadableArticle a = extract_readable(page("", product(notice)), kShop);
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("whistles once the water boils"), std::string::npos) << *a.text;
  EXPECT_NE(a.text->find("Afterword"), std::string::npos) << *a.text;
  EXPECT_EQ(a.text->find("uses cookies"), std::string::npos) << *a.text;
  // Decline says nothing of cookies, so its absence shows that the removal went beyond the
  // sentence that gave the notice away.
  EXPECT_EQ(a.text->find("Decline"), std::string::npos) << *a.text;
}

}  // namespace
}  // namespace mirl::reading::readable::site_section_tests
