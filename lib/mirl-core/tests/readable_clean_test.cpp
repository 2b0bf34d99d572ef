// The chosen content copied and cleaned: clutter below the chosen blocks
// and blocks repeated word for word leave it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "reading/readable/extractor.hpp"
#include "support/readable_story.hpp"
#include "support/strings.hpp"

namespace mirl::reading::readable::clean_tests {
namespace {

using namespace testing::story;

TEST(ReadableContent, ASectionRepeatedWordForWordIsKeptOnce) {
  // Holds the probe word once, so the number of times the word is found equals the number of
  // copies that survived.
  const std::string section =
      "<section><h2>Crossings</h2><p>Repeatword: the ferry runs every hour in summer, and twice a day in winter, "
      "from the landing below the old mill.</p></section>";
  // Searching again from at + 1 steps past the hit just counted; searching from at would find the
  // same hit for ever.
  const auto count = [](const std::string& text, std::string_view word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  };
  // The wrapper row guards against folding too much: both divs and the section have the same text,
  // and treating the inner block as a repeat of the outer would leave 0 copies where 1 is
  // expected. Code blocks and tab panels are the exceptions to folding, so their two copies stay.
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
    // The case stands after kBody inside one article, so the story is what gets chosen and the
    // repeats are judged as part of its content.
    const ReadableArticle a = run(page("<title>Ferry</title>", "<article>" + kBody + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_EQ(count(*a.text, "Repeatword"), c.copies) << c.name << "\n" << *a.text;
    // content is an optional of its own, apart from text, so it needs its own check before it is
    // read. Counting in both makes sure a fold reaches the two results alike.
    ASSERT_TRUE(a.content) << c.name;
    EXPECT_EQ(count(*a.content, "Repeatword"), c.copies) << c.name;
  }
}

// A paragraph that comes back in the article's own flow is the article's;
// a gallery's caption drawn once per view and a teaser shown twice fold to one.
TEST(ReadableContent, RepeatsInTheArticlesFlowStayAndGalleryCaptionsFold) {
  // Three of these in a row must stay, while three of the captions below, also in a row, fold to
  // one. Being adjacent and identical is therefore not enough to fold a plain paragraph.
  const std::string filler = "<p>Repeatword lorem dolor sit amet, the placeholder words of a page still waiting for its "
                             "writer to send the real text.</p>";
  const std::string chorus = "<p>Repeatword: row on, row on, the river takes us home,<br>past the mill and the "
                             "meadow where the herons roam.</p>";
  // Wrapped in a div, so a repeated block, and not just a bare paragraph, is shown to survive when
  // the steps stand between its two copies.
  const std::string warning = "<div class=\"note\"><p>Repeatword warning: switch the pump off at the wall and wait "
                              "ten minutes before you open the filter housing.</p></div>";
  const std::string steps = "<p>Then loosen the four screws of the cover and lift it straight up.</p><p>Check the "
                            "seal for cracks and fit a new one when in doubt.</p>";
  const std::string code = "<pre><code>Repeatword = open_valve(\"north basin\", rate=\"slow\", minutes=15, "
                           "log=True)</code></pre>";
  // The slide-caption class, and the gallery div the rows put around it, are what set this apart
  // from the filler paragraph, which stays however often it comes back.
  const std::string caption = "<p class=\"slide-caption\">Repeatword: the ferry leaves the landing at dawn, seen "
                              "from the old mill's upper window on a cold morning in March.</p>";
  // The number changes just the picture's address. The slides read the same but differ in markup,
  // so comparing their HTML would not see them as repeats.
  const auto slide = [&](int i) {
    return "<div class=\"slide\"><img src=\"/ferry" + std::to_string(i) + ".jpg\" alt=\"\">" + caption +
           "<a href=\"#less\">less</a> <a href=\"#more\">more</a><span>Photo: Ines Varo</span></div>";
  };
  // The probe word is in the linked heading and not in the line under it, so one teaser counts as
  // one copy.
  const std::string teaser = "<div class=\"teaser\"><h3><a href=\"/story/9\">Repeatword: the harbour gets a new "
                             "crane</a></h3><p>After years of patching the old one, the port ordered a crane that "
                             "lifts twice the load.</p></div>";
  const auto count = [](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find("Repeatword"); at != std::string::npos; at = text.find("Repeatword", at + 1)) ++n;
    return n;
  };
  // Expected copies: 3 fillers in give 3 out, 2 choruses give 2, but 3 captions give 1 and 2
  // teasers give 1. A rule that folded by text alone would break the first four rows, and one that
  // never folded would break the last three.
  const struct {
    const char* name;
    std::string body;
    std::size_t copies;
  } cases[] = {
      {"placeholder text three times", filler + filler + filler, 3},
      {"a song's chorus", "<p>The first verse, of the ferryman and his boat.</p>" + chorus +
                              "<p>The second verse, of the storm that came at night.</p>" + chorus,
       2},
      {"a warning given again", warning + steps + warning, 2},
      {"a code line in two examples", "<section><h3>First example</h3>" + code +
                                          "<p>Opens the valve slowly.</p></section><section><h3>Second "
                                          "example</h3>" + code + "<p>Then closes it again.</p></section>",
       2},
      {"a gallery's caption in each view", "<div class=\"gallery\">" + slide(1) + slide(2) + slide(3) + "</div>", 1},
      {"a gallery's captions side by side", "<div class=\"gallery\">" + caption + caption + caption + "</div>", 1},
      {"a teaser shown in two lists", "<div class=\"top\">" + teaser + "</div><div class=\"latest\">" + teaser + "</div>",
       1},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>", "<article>" + kBody + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_EQ(count(*a.text), c.copies) << c.name << "\n" << *a.text;
    ASSERT_TRUE(a.content) << c.name;
    EXPECT_EQ(count(*a.content), c.copies) << c.name;
  }
}

// Teaser cards, each a heading that links to another story and a line under it.
std::string teasers(std::string_view tag, int n, std::string_view heading_tag = "h3",
                    std::string_view address = "/story/") {
  // The list's own heading leaves out the probe word, so finding Teaserword means that a card
  // stayed, in its headline or in its line.
  std::string out = "<" + std::string(tag) + " class=\"more-stories\"><h2>Elsewhere in the valley</h2>";
  for (int i = 0; i < n; ++i) {
    // The card's number is added to the address: the default gives /story/0, /story/1 and so on,
    // links to other pages, while "#part-" gives #part-0, a link within the same page.
    out += "<div class=\"card\"><" + std::string(heading_tag) + "><a href=\"" + std::string(address) + std::to_string(i) +
           "\">Teaserword headline number " + std::to_string(i) + " about the mill</a></" + std::string(heading_tag) +
           "><p>Teaserword: " + testing::repeat("a few lines on what the other story tells, ", 5) + "</p></div>";
  }
  return out + "</" + std::string(tag) + ">";
}

TEST(ReadableContent, TeasersAfterTheStoryLeaveIt) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  // Publication metadata is one of the signs that make the page an article. Rows that leave it out
  // test what happens without it.
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  // Three or four cards leave and two stay, so a list starts at three. The cards must also come
  // last, lead to other pages and weigh less than the story. With an empty head, a byline in the
  // body is still enough to make the page a story; without one the cards stay.
  const struct {
    const char* name;
    std::string head, body;
    bool teasers_kept;
  } cases[] = {
      {"related cards after a dated story", dated, story + kBody + teasers("section", 4), false},
      {"a story that calls itself an article", "<meta property=\"og:type\" content=\"article\">",
       story + kBody + teasers("div", 3), false},
      {"the story goes on after them", dated, story + teasers("section", 4) + kBody, true},
      {"two cards are no list", dated, story + kBody + teasers("section", 2), true},
      {"headings that link within the page", dated,
       story + kBody + teasers("section", 4, "h3", "#part-"),
       true},
      {"a page that is not an article", "", story + kBody + teasers("section", 4), true},
      {"a page that only names its writer", "<meta name=\"author\" content=\"Mira Okonta\">",
       story + kBody + teasers("section", 4), false},
      {"a byline in the page but no article's metadata", "",
       "<p class=\"byline\">By Mira Okonta</p>" + story + kBody + teasers("div", 3), false},
      {"teasers that outweigh the story", dated, kBody + teasers("section", 4) + teasers("section", 4), true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>" + c.head, "<article>" + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    // Guards against passing by losing the story along with the cards. The last row leaves out the
    // long paragraph, so there the words have to come from kBody.
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.name;
    EXPECT_EQ(a.text->find("Teaserword") != std::string::npos, c.teasers_kept) << c.name << "\n" << *a.text;
  }
}

// A page filed where a site keeps its stories reads as one though it neither
// calls itself an article nor names its writer: the teasers and the site's
// part after its end line leave it. The folder alone is a list.
TEST(ReadableContent, APageAtAStorysAddressLosesTheSiteAfterIt) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  // One plain paragraph with no link, so it can leave only by way of the "Written by" line above
  // it, not as a teaser.
  const std::string site = "<p>Siteword: season passes are sold at the landing office every day.</p>";
  // Neither page has metadata or a byline with a name, so the address alone decides whether it
  // reads as a story. The two pages test two separate removals: the list of cards, and what
  // follows an end line.
  const struct {
    const char* probe;
    std::string html;
  } pages[] = {
      {"Teaserword", page("<title>Ferry</title>", "<article>" + story + kBody + teasers("section", 4) + "</article>")},
      {"Siteword", page("<title>Ferry</title>",
                        "<article>" + story + kBody + "<div><p><strong>Written by</strong></p>" + site + "</div></article>")},
  };
  // A page under blog, articles or a year and month counts as a story. The bare /blog/ folder does
  // not, and neither does a page under /ferry/, although its file name is the same as in the rows
  // above. The flag covers both probes, the site's paragraph as well as the teasers.
  const struct {
    const char* address;
    bool teasers_kept;
  } cases[] = {
      {"https://news.example.test/blog/the-ferry-returns", false},
      {"https://news.example.test/articles/ferry/the-ferry-returns.html", false},
      {"https://news.example.test/2026/03/the-ferry-returns.html", false},
      {"https://news.example.test/blog/", true},
      {"https://news.example.test/ferry/the-ferry-returns.html", true},
      {"https://news.example.test/", true},
  };
  for (const auto& p : pages) {
    for (const auto& c : cases) {
      // Calls the extractor directly because run takes no address, and here the address is the
      // input under test. Two pages at six addresses make twelve runs.
      const ReadableArticle a = extract_readable(p.html, c.address);
      ASSERT_TRUE(a.text) << c.address;
      EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.address;
      EXPECT_EQ(a.text->find(p.probe) != std::string::npos, c.teasers_kept) << p.probe << " " << c.address << "\n"
                                                                              << *a.text;
    }
  }
}

// Other stories as short dated items, or with their ledes cut short, after
// the story: they leave it with their heading.
TEST(ReadableContent, OtherStoriesAfterTheStoryLeaveIt) {
  // Repeated 24 times, about 1,270 characters, so that four or five short items stay well below
  // the story's weight. The row about outweighing leaves this paragraph out.
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 24) + "</p>";
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  // The switches build the signs one at a time: date adds a line such as "March 1, 2026", end
  // closes the lede with a full stop or cuts it short, and link set to false drops the headline,
  // leaving an item with nothing that leads to another story.
  const auto items = [](std::string_view tag, int n, bool date, std::string_view end, bool link = true) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += "<" + std::string(tag) + ">";
      if (link) out += "<a href=\"/story/" + std::to_string(i) + "\">Otherword headline " + std::to_string(i) + "</a>";
      if (date) out += "<span>March " + std::to_string(i + 1) + ", 2026</span>";
      out += "<div>Otherword: the harbour board met again and agreed on the new fares for the winter" +
             std::string(end) + "</div></" + std::string(tag) + ">";
    }
    return out;
  };
  // Either sign is enough for linked items: the first row has dates and whole sentences, the
  // second has no dates but ledes ending in an ellipsis. Dates without links are not enough, as in
  // a timeline the story tells itself, and neither are two items.
  const struct {
    const char* name;
    std::string head, body;
    bool kept;
  } cases[] = {
      {"latest stories, dated", dated,
       story + kBody + "<h3>Latestword news</h3><div>" + items("article", 4, true, ".") + "</div>", false},
      {"a rail of headlines with ledes cut short", dated,
       story + kBody + "<ul>" + items("li", 5, false, "\u2026") + "</ul>", false},
      {"two items are no list", dated, story + kBody + "<div>" + items("article", 2, true, ".") + "</div>", true},
      {"dated lines without links, pictures or headings", dated,
       story + kBody + "<div>" + items("div", 4, true, ".", false) + "</div>", true},
      {"items that outweigh the story", dated, kBody + "<div>" + items("article", 9, true, "...") + "</div>", true},
      {"a page that is not an article", "", story + kBody + "<div>" + items("article", 4, true, ".") + "</div>", true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>" + c.head, "<article>" + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    // "council" stands in kBody and in neither the long paragraph nor the items, so it shows that
    // the story survived in the row without the long paragraph too.
    EXPECT_NE(a.text->find("council"), std::string::npos) << c.name;
    EXPECT_EQ(a.text->find("Otherword") != std::string::npos, c.kept) << c.name << "\n" << *a.text;
    // A heading left behind with nothing under it would be clutter of its own, so it has to go
    // together with its items. The first row is the one that has such a heading.
    if (!c.kept) {
      EXPECT_EQ(a.text->find("Latestword"), std::string::npos) << c.name;
    }
  }
}

// Other stories after the story, each in a block of its own among the
// story's paragraphs (a heading linking to another page of the site, or a
// title that links on a line of its own, a lede beside it, rules between
// them): they leave it with their heading. Blocks
// that name other sites, that the story goes on after or that fill the page
// stay.
TEST(ReadableContent, OtherStoriesEachInABlockOfTheirOwnLeaveTheStory) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 24) + "</p>";
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  // site is put before the path: empty gives /2026/02/other-0.html, a page of the same site, and a
  // full address in front gives the same path on that host. Nothing else in the block changes, so
  // the host alone separates the rows that name other sites.
  const auto blocks = [](int n, std::string_view site) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += "<hr><div><figure><img src=\"/pic" + std::to_string(i) + ".jpg\" alt=\"\"></figure><h3><a href=\"" +
             std::string(site) + "/2026/02/other-" + std::to_string(i) + ".html\">Otherword headline " +
             std::to_string(i) + "</a></h3>";
      // The day number makes each paragraph differ. Blocks with the same words could be folded as
      // repeats, and the test would then no longer be about runs of other stories.
      out += "<p>The harbour board met again on day " + std::to_string(i + 2) +
             " and agreed on the new winter fares for the boats, which rise by a tenth from November.</p>";
      out += "</div>";
    }
    return out;
  };
  // Cards without headings: the title a link of a line of its own, or a link
  // opening a sentence of the story.
  const auto cards = [](int n, bool own_line) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      // The probe word is inside the link, so a title that stays behind is noticed even if the
      // lede beside it has gone.
      const std::string link = "<a href=\"/2026/02/other-" + std::to_string(i) + ".html\">Otherword landing " +
                               std::to_string(i) + "</a>";
      // Both forms have the same words. With own_line the link fills a paragraph and the lede
      // starts the next; without it, link and lede run on as one sentence, which is how a story
      // mentions a place.
      out += own_line ? "<div><p>" + link + "</p><p>" : "<div><p>" + link + " ";
      out += "was repainted on day " + std::to_string(i + 2) +
             ", the harbour board said, ahead of the winter fares and the long closure of the upper landings.</p></div>";
    }
    return out;
  };
  const std::string heading = "<h4>Elsewhere on the river</h4>";
  // Three or four blocks make a run and two do not. The host with www in front still counts as the
  // site's own. The page of runs has twelve blocks in three groups split by one-word paragraphs;
  // there the blocks are the page, so they stay.
  const struct {
    const char* name;
    std::string head, body;
    bool kept;
  } cases[] = {
      {"other stories of the site", dated, story + kBody + heading + blocks(4, ""), false},
      {"other stories at the site's full address", dated,
       story + kBody + heading + blocks(3, "https://www.news.example.test"), false},
      {"makers on other sites that the story names", dated,
       story + kBody + heading + blocks(4, "https://boatyard.example.org"), true},
      {"two blocks are no run", dated, story + kBody + heading + blocks(2, ""), true},
      {"the story goes on after them", dated, kBody + heading + blocks(4, "") + story, true},
      {"a page of such runs", dated,
       kBody + blocks(4, "") + "<p>Spring</p>" + blocks(4, "") + "<p>Summer</p>" + blocks(4, ""), true},
      {"a page that is not an article", "", story + kBody + heading + blocks(4, ""), true},
      {"cards whose titles link", dated, story + kBody + heading + cards(4, true), false},
      {"the story's sentences that open with a link", dated, story + kBody + heading + cards(4, false), true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>" + c.head, "<article>" + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_NE(a.text->find("council"), std::string::npos) << c.name;
    EXPECT_EQ(a.text->find("Otherword") != std::string::npos, c.kept) << c.name << "\n" << *a.text;
    // The heading has no probe word, so the check above would not notice if it stayed behind
    // without its blocks.
    if (!c.kept) {
      EXPECT_EQ(a.text->find("Elsewhere"), std::string::npos) << c.name << "\n" << *a.text;
    }
  }
}

// More lines that end a story: other stories named for a part of the site,
// a heading with its closing mark, the notes under a paper, the site's pitch
// and its publisher's message, its sign-in box, its accessibility tools and
// its questions to the reader.
// A part's name as long as a sentence, the words inside a sentence, or a
// line in the story's first third do not end it.
TEST(ReadableContent, TheSiteAfterAPartsHeadingOrSignInBoxLeavesIt) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  // The probe word is in the paragraph and in both links, so a cut that took the heading and the
  // first block but left the list would still be caught.
  const std::string site = "<p>Siteword: the ferry company sells season passes at the landing office.</p>"
                           "<ul><li><a href=\"/a\">Siteword timetable</a></li><li><a href=\"/b\">Siteword fares</a></li></ul>";
  // The rows that keep the site show the limits. "Trending stories in river travel" ends the story
  // as a heading, but not when the sentence goes on with "were few". A message needs its sender's
  // role: "founder of the Valley Post" ends the story, "from the harbour" does not. A twelve-word
  // heading is too long to be a label.
  const struct {
    const char* name;
    std::string body;
    bool site_kept;
  } cases[] = {
      {"trending stories in a part of the site", story + kBody + "<h3>Trending stories in river travel</h3>" + site, false},
      {"related articles from the site's blog", story + kBody + "<div><h4>Related articles from the landing blog</h4>" +
                                                    site + "</div>", false},
      {"a heading with its closing mark", story + kBody + "<h3>Explore more articles.</h3>" + site, false},
      {"the site's question", story + kBody + "<section><h3>Have any questions?</h3>" + site + "</section>", false},
      {"the notes under a paper", story + kBody + "<h2>Footnotes</h2>" + site, false},
      {"a paper's back matter", story + kBody + "<h2>Conflicts of Interest</h2>" + site, false},
      {"the site's sign-in box", story + kBody + "<div><p>Already have an account? <a href=\"/login\">Log in</a></p>" +
                                     site + "</div>", false},
      {"the site's social box", story + kBody + "<h3>Stay connected</h3>" + site, false},
      {"the site's pitch", story + kBody + "<h3>Who we are</h3>" + site, false},
      {"the site's quote form", story + kBody + "<h3>Get a free quote today.</h3>" + site, false},
      {"the box asking what the reader thought", story + kBody + "<div><h4>Was this article helpful?</h4>" + site +
                                                     "</div>", false},
      {"the reader's rating", story + kBody + "<p>Rate this article</p>" + site, false},
      {"the site's call for the reader's story", story + kBody + "<h3>Share your story</h3>" + site, false},
      {"the site's accessibility tools", story + kBody + "<div><p>Accessibility Toolbar</p>" + site + "</div>", false},
      {"the publisher's message", story + kBody + "<p><strong>A message from Ada Varo, founder of the Valley "
                                                  "Post:</strong></p>" + site, false},
      {"a message without its sender's role", story + kBody + "<h3>A message from the harbour</h3>" + site, true},
      {"a part's name as long as a sentence",
       story + kBody + "<h3>Latest news from the ferry landings all along the upper river valley</h3>" + site, true},
      {"the words inside a sentence",
       story + kBody + "<p>Trending stories in river travel were few, the council said.</p>" + site, true},
      {"a line in the story's first third", "<h3>Footnotes</h3>" + story + kBody + site, true},
  };
  for (const auto& c : cases) {
    // Every row has the publication date, so the line after the story is what decides the result,
    // not whether the page counts as an article.
    const ReadableArticle a = run(page("<title>Ferry</title>" + dated, "<article>" + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.name;
    // The comparison gives true when the site's part is still there, so one line checks both
    // directions: rows with false fail if a trace remains, rows with true fail if the cut went too
    // far.
    EXPECT_EQ(a.text->find("Siteword") != std::string::npos, c.site_kept) << c.name << "\n" << *a.text;
  }
}

// The lines a site sets around a story leave it: its date and reading time,
// a picture's credit, a pointer to another story, a contents label, and the
// writer's bio at its end; the story's own sentences with the same words stay.
TEST(ReadableContent, TheSitesLinesAroundAStoryLeaveIt) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  // The author's name matters as much as the date here: the bio rows depend on the extractor
  // knowing that Mira Okonta wrote the story, so that a bio of Ola Brenn can be told apart and
  // kept.
  const std::string head = "<meta property=\"article:published_time\" content=\"2026-03-02\">"
                           "<meta name=\"author\" content=\"Mira Okonta\">";
  const struct {
    const char* name;
    // before goes ahead of the story and after behind kBody, since some lines are expected at the
    // top of a page and others at its end.
    std::string before, after;
    bool gone;
    // A default for rows whose line has room for the marker. Lines made up of fixed words, such as
    // a share button, name one of their own words instead. The search is case-sensitive, so
    // "Share" does not match "share the oars".
    const char* probe = "Markword";
  } cases[] = {
      {"when it was updated", "<div class=\"when\"><span>Updated March 3, 2026 by Markword</span></div>", "", true},
      {"how long it reads", "<p>Markword 6 min read</p>", "", true},
      {"a picture's credit", "<figure><img src=\"/pier.jpg\" alt=\"\"><span>Photo: Markword Varo / Getty "
                             "Images</span></figure>", "", true},
      {"a pointer to another story", "", "<p><strong>Related:</strong> <a href=\"/other\">Markword gulls return to "
                                         "the pier</a></p>", true},
      {"a contents label", "<h2>Table of contents</h2><p>Markword begins here, with the first of the "
                           "landings and the long wait for the boat.</p>", "", false},
      {"a share row", "<div class=\"tools\"><a href=\"/s/fb\">Facebook</a> <a href=\"/s/tw\">Twitter</a> "
                      "<a href=\"/s/wa\">Whatsapp</a></div>", "", true, "Whatsapp"},
      {"a share button alone", "<div><a href=\"/share\">Share</a></div>", "", true, "Share"},
      {"the account bar", "<div><a href=\"/login\">Login</a> <a href=\"/logout\">Log Out</a> <span>Menu</span></div>",
       "", true, "Log Out"},
      {"a gallery's buttons", "<figure><img src=\"/pier.jpg\" alt=\"\"><div><span>less</span> <span>more</span> "
                              "<span>Caption Close</span></div></figure>", "", true, "Caption"},
      {"a read-more link", "", "<p><a href=\"/more\">Read more \u00bb</a></p>", true, "Read more"},
      {"a skip link", "<a href=\"#story\">Skip to content</a>", "", true, "Skip"},
      {"a back-to-top link", "", "<p><a href=\"/ferry#top\">Back to top</a></p>", true, "Back to"},
      {"the words of a link inside a sentence", "", "<p>Markword: <a href=\"/minutes\">read more</a> in the council's "
                                                    "minutes, which ran to forty pages.</p>", false},
      {"a newsletter's sign-up box", "",
       "<div><h3>Subscribe to the Valley Weekly newsletter</h3><p>Ferry news every Friday, straight to you.</p>"
       "<form><input type=\"email\"><button>Go</button></form><p>By subscribing you agree to our terms.</p></div>",
       true, "Friday"},
      {"a sentence about a newsletter", "", "<p>Markword: the ferry company's newsletter said the crossing would "
                                            "reopen in May.</p>", false},
      {"the publisher's rights line", "", "<p>Copyright 2026 Markword Media Ltd. All rights reserved.</p>", true},
      {"the writer's bio", "", "<p>Mira Okonta is a Markword reporter who covers the river towns and their "
                                "councils.</p>", true},
      {"the writer's bio by first name", "", "<p>Mira joined the Markword desk in 2019 after ten years on the "
                                             "coast.</p>", true},
      {"a link to the writer's other posts", "", "<p><a href=\"/by/mira\">View all posts by Mira Okonta</a></p>", true,
       "View all"},
      {"the writer's first name as the story's subject", "", "<p>Mira is the Markword ferry's name, painted on its "
                                                             "bow in 1990.</p>", false},
      {"the link to the next post", "", "<p><a href=\"/p/3\">Next Post \u2192</a></p>", true, "Post"},
      {"an advertisement's label", "", "<div><span>Advertisement</span></div>", true, "Advertisement"},
      {"a note that the story goes on past an ad", "<p>Story continues below advertisement</p>", "", true,
       "continues below"},
      {"the story's words about an advertisement", "", "<p>Advertisements for the Markword ferry ran in every "
                                                       "paper along the coast that spring.</p>", false},
      {"the story's words that name controls", "<p>Markword: share the oars, close the hatch, and more.</p>", "", false},
      {"a sentence that says when", "<p>Markword: the timetable was updated in March, when the river rose.</p>", "",
       false},
      {"a pointer label before prose", "", "<p>Related: Markword the council also voted to repair the old slipway "
                                            "before the summer, at a cost it did not give.</p>", false},
      {"someone else's bio", "", "<p>Ola Brenn is a Markword ferry captain who has sailed the river for ten "
                                  "years.</p>", false},
  };
  // Many rows come in pairs that share their words. "Related:" before a link goes, but before a
  // council's decision it stays. "Mira joined the Markword desk" is a bio, while "Mira is the
  // Markword ferry's name" is the story's own sentence. "Read more" goes as a line of its own and
  // stays inside a sentence.
  for (const auto& c : cases) {
    const ReadableArticle a =
        run(page("<title>Ferry</title>" + head, "<article>" + c.before + story + kBody + c.after + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.name;
    // Here true means that the probe is absent, the reverse of the flags named kept in the tests
    // above. Keep this in mind when copying rows from one table to another.
    EXPECT_EQ(a.text->find(c.probe) == std::string::npos, c.gone) << c.name << "\n" << *a.text;
  }
  // The contents label goes, its section stays.
  const ReadableArticle contents = run(page("<title>Ferry</title>" + head,
                                            "<article><h2>Table of contents</h2>" + story + kBody + "</article>"));
  ASSERT_TRUE(contents.text);
  // The row in the table looks for a word in the paragraph under the label and so proves that the
  // section stays; that the label itself goes is checked here.
  EXPECT_EQ(contents.text->find("Table of contents"), std::string::npos) << *contents.text;
  // A page that is not an article keeps its lines.
  const ReadableArticle plain = run(page("<title>Ferry</title>", "<article><p>Markword 6 min read</p>" + story + kBody +
                                                                  "</article>"));
  ASSERT_TRUE(plain.text);
  // The same reading-time line leaves the dated page in the table above. With no date and no
  // author in the head it stays, so the lines are cleaned from stories alone.
  EXPECT_NE(plain.text->find("Markword"), std::string::npos);
  // A page that names its writer reads as a story without calling itself one.
  const ReadableArticle signed_page = run(page("<title>Ferry</title><meta name=\"author\" content=\"Mira Okonta\">",
                                               "<article><p>Markword 6 min read</p>" + story + kBody + "</article>"));
  ASSERT_TRUE(signed_page.text);
  EXPECT_EQ(signed_page.text->find("Markword"), std::string::npos) << *signed_page.text;
  // With a writer's name and no date the line goes, and this makes sure that the story did not go
  // with it.
  EXPECT_NE(signed_page.text->find("thirty years"), std::string::npos);
}

// The writer's bio at the story's end leaves it in a box of its own as in a
// paragraph, and when it opens with the first name and a writer's trade or
// a bio's verb, and so do the link to the writer's other articles and the
// call to follow the writer or the site elsewhere; the story's own sentences
// about someone of that name stay.
TEST(ReadableContent, TheWritersBioInABoxOrByTradeLeavesTheStory) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  const std::string head = "<meta property=\"article:published_time\" content=\"2026-03-02\">"
                           "<meta name=\"author\" content=\"Mira Okonta\">";
  // The first name alone proves little: "Mira is a freelance Markword writer" goes, "Mira is a
  // Markword ferry" stays, and a trade named in the next sentence does not count for the first.
  // Place matters too, since the full bio that leaves at the end is kept when it stands above the
  // story.
  const struct {
    const char* name;
    std::string before, after;
    bool gone;
  } cases[] = {
      {"the bio in a box", "", "<div><div>Mira Okonta is a Markword reporter who covers the river towns.</div></div>",
       true},
      {"the first name and a writer's trade", "",
       "<p>Mira is a freelance Markword writer with ten years on the coast papers.</p>", true},
      {"the first name and an editor's trade", "", "<div>Mira is an editor at the Markword desk.</div>", true},
      {"the first name and a start", "", "<p>Mira started the Markword newsletter in 2015 as a side project.</p>",
       true},
      {"the first name and what she has written", "", "<p>Mira has written for the Markword paper since 2019.</p>",
       true},
      {"the first name and no trade", "", "<p>Mira is a Markword ferry, painted blue in 1990 and still sailing.</p>",
       false},
      {"a trade in a later sentence", "", "<p>Mira is a Markword ferry. The writer of its history lives aboard.</p>",
       false},
      {"a box whose text starts in a heading", "",
       "<div><h4>Mira Okonta</h4> is a Markword name painted on the old landing's sign.</div>", false},
      {"the bio near the story's top", "<div>Mira Okonta is a Markword reporter who covers the river towns.</div>", "",
       false},
      {"the link to the writer's other articles", "",
       "<p><a href=\"/by/mira\">View all articles by Mira Okonta, Markword desk</a></p>", true},
      {"the writer's call to follow her", "", "<p>Follow me on Instagram: @markword_ferries</p>", true},
      {"the site's call to follow it", "", "<p>Follow us on Telegram and Facebook for Markword news.</p>", true},
      {"the story's words about following", "", "<p>Follow us on the Markword path, the ranger said, and the "
                                                 "landing is an hour away.</p>", false},
  };
  for (const auto& c : cases) {
    // before and after stand around the same story, so the first row and the row near the top have
    // the same bio sentence and differ in its place and in one wrapping div.
    const ReadableArticle a =
        run(page("<title>Ferry</title>" + head, "<article>" + c.before + story + kBody + c.after + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.name;
    // For "Follow us on", what comes next decides: Telegram and Facebook make it the site's call,
    // which goes, while "the Markword path" is a direction in the story and stays.
    EXPECT_EQ(a.text->find("Markword") == std::string::npos, c.gone) << c.name << "\n" << *a.text;
  }
}

// A sign-up box leaves the story by the terms under its form or its thanks,
// whatever it signs up for (texts, deals); a sentence of the story that opens
// the same way stays.
TEST(ReadableContent, ASignUpBoxLeavesTheStory) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  // In the rows that go, the probe word stands in the line above the terms or the thanks. The
  // sign-up words are found further down, so the box has to leave as a whole and not just the line
  // that gave it away.
  const struct {
    const char* name;
    std::string box;
    bool gone;
  } cases[] = {
      {"the terms of a form for texts",
       "<div><h4>Markword deals, texted to you</h4><form><input type=\"tel\"></form><p>By signing up, you agree to "
       "receive recurring texts at the number given.</p></div>",
       true},
      {"the thanks after a form", "<div><p>Markword deals every week.</p><p>Thanks for signing up!</p></div>", true},
      {"a sentence that opens the same way",
       "<p>By signing up early, Markword passengers saved a tenth of the fare, the council said.</p>", false},
  };
  for (const auto& c : cases) {
    // The box stands between two parts of the story, so cutting off everything after it would not
    // do: the box has to be lifted out while the text on both sides stays.
    const ReadableArticle a =
        run(page("<title>Ferry</title>" + dated, "<article>" + story + c.box + kBody + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.name;
    EXPECT_EQ(a.text->find("Markword") == std::string::npos, c.gone) << c.name << "\n" << *a.text;
  }
}

// The box of credits at a story's head, its labels and what they label in
// pieces apart ("By", a name, "Updated", a date), leaves it whole, and so
// does its date alone; a box holding a sentence, or one further down the
// story, stays.
TEST(ReadableContent, TheCreditsBoxAtAStorysHeadLeavesIt) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  // The probe is in the value and not in the label: a name after "Reviewed by", or a word between
  // "4" and "minutes". Taking out the labels alone would leave it behind and fail the row.
  const struct {
    const char* name;
    // The row further down puts another copy of the story after its box, so the box has story on
    // both sides and is not at the head.
    std::string before, after;
    bool gone;
  } cases[] = {
      {"who reviewed it, and when",
       "<div><div><span>Reviewed by</span> <span>Ida Markword</span></div><span>Updated</span> <span>March 3, "
       "2026</span></div>",
       "", true},
      {"how long it reads", "<div><span>Estimated reading time:</span> <span>4 Markword minutes</span></div>", "",
       true},
      {"a box that holds a sentence",
       "<div><span>Updated</span> <span>Markword: the timetable changed in March, after the river rose and the "
       "landings flooded.</span></div>",
       "", false},
      {"a box further down the story", "",
       "<div><span>Published</span> <span>Markword Press</span></div>" + story, false},
  };
  // The story's date alone in its box above it goes; a date in a sentence,
  // or alone further down (a timeline's), stays.
  const struct {
    const char* name;
    // The whole body, story included, because these rows differ in where the date stands: above
    // the story in three of them, after its first paragraph in the last.
    std::string body;
    // For the date in a sentence the probe is "ferry came", words after the date, so the row fails
    // if the sentence is lost and not just if the date is.
    const char* probe;
    bool gone;
  } dates[] = {
      {"the date above the story", "<div><span>March 3, 2026</span></div>" + story + kBody, "March 3", true},
      {"the date with its weekday and a bullet", "<p>\u2022 Tuesday March 3, 2026</p>" + story + kBody, "Tuesday March",
       true},
      {"a date in a sentence", "<p>March 3, 2026 was the day the ferry came back.</p>" + story + kBody, "ferry came",
       false},
      {"a date further down", story + "<p>March 3, 2026</p>" + kBody, "March 3", false},
  };
  // The row with a bullet and a weekday shows that the date need not be bare to count as alone.
  // The same date followed by "was the day the ferry came back" is a sentence and stays.
  for (const auto& c : dates) {
    const ReadableArticle a = run(page("<title>Ferry</title>" + dated, "<article>" + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_EQ(a.text->find(c.probe) == std::string::npos, c.gone) << c.name << "\n" << *a.text;
  }
  for (const auto& c : cases) {
    // The boxes that go all stand directly before the story, where a reader would look for
    // credits; a box with a full sentence in the same place is kept, so position alone does not
    // decide.
    const ReadableArticle a =
        run(page("<title>Ferry</title>" + dated, "<article>" + c.before + story + kBody + c.after + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.name;
    EXPECT_EQ(a.text->find("Markword") == std::string::npos, c.gone) << c.name << "\n" << *a.text;
  }
}

// What a story's end line starts (share row, the writer's box, more from
// the site) leaves with it; the words inside a sentence, or a line in the
// story's first half, do not end it.
TEST(ReadableContent, TheSiteAfterAStorysEndLineLeavesIt) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  const std::string dated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  // Has text and links, all with the probe word, so what follows the end line must go to its last
  // item for a row to pass with false.
  const std::string site = "<p>Siteword: the ferry company sells season passes at the landing office.</p>"
                           "<ul><li><a href=\"/a\">Siteword timetable</a></li><li><a href=\"/b\">Siteword fares</a></li></ul>";
  // The site's part can outweigh a short story.
  const std::string long_site =
      "<p>" + testing::repeat("Siteword: the ferry company sells season passes at the landing office. ", 20) + "</p>";
  // Where the line stands counts. In the first-third row about 740 characters come before "Share
  // this" and at least 2,840 after it, so the line is no more than a fifth of the way in and does
  // not end the story. The paywall row differs: its line comes about a third of the way in and
  // still ends the story, because the text after it is the publisher's.
  const struct {
    const char* name;
    std::string head, body;
    bool site_kept;
  } cases[] = {
      {"the latest news, longer than the story", dated,
       story + kBody + "<section><h3>Latest news</h3>" + long_site + "</section>", false},
      {"a line in the story's first third", dated, story + "<h4>Share this</h4>" + kBody + long_site + long_site, true},
      {"a share row", dated, story + kBody + "<div class=\"row\"><h4>Share this article:</h4></div>" + site, false},
      {"who wrote it, in a box", dated, story + kBody + "<div><p><strong>Written by</strong></p>" + site + "</div>", false},
      {"more from the site", dated, story + kBody + "<section><h3>More from Valley Ferries</h3>" + site + "</section>",
       false},
      {"other stories", dated, story + kBody + "<div><h3>You may also like</h3>" + site + "</div>", false},
      {"the writer's box", dated, story + kBody + "<div><h3>About the author</h3>" + site + "</div>", false},
      {"more to read, with a mark", dated, story + kBody + "<h3>You might also be interested in\u2026</h3>" + site,
       false},
      {"the site's recent posts", dated, story + kBody + "<div><h3>Recent Posts</h3>" + site + "</div>", false},
      {"more like this", dated, story + kBody + "<div><h2>More like this</h2>" + site + "</div>", false},
      {"the site's contact box", dated, story + kBody + "<div><h3>Contact us</h3>" + site + "</div>", false},
      {"the comment form", dated, story + kBody + "<div><h3>Leave a Reply</h3>" + site + "</div>", false},
      {"the latest news", dated, story + kBody + "<section><h3>Latest news</h3>" + site + "</section>", false},
      {"a rail of breaking news", dated, story + kBody + "<div><h4>Breaking News</h4>" + site + "</div>", false},
      {"the readers' comments under a story", dated, story + kBody + "<h3>Comments</h3>" + site, false},
      {"a paywall after the standfirst", dated,
       story + "<div><p>To read the full story <a href=\"/subscribe\">Subscribe</a> <a href=\"/login\">Sign "
               "In</a></p></div>" + site + "<p>" + testing::repeat("Siteword: the publisher prints forty papers. ", 30) +
           "</p>",
       false},
      {"a paywall's words inside a sentence", dated,
       story + kBody + "<p>The council said readers would have to subscribe to read the minutes in full, and few "
                       "did.</p>" + site,
       true},
      {"the words inside a sentence", dated,
       story + kBody + "<p>The timetable was written by <a href=\"/c\">the harbour master</a> himself.</p>" + site,
       true},
      {"a line before the story's second half", dated, "<h4>Share this</h4>" + story + kBody + site, true},
      {"a page that is not an article", "", story + kBody + "<h4>Share this</h4>" + site, true},
  };
  for (const auto& c : cases) {
    // c.head is empty in the last row, and there "Share this" after the story ends nothing: end
    // lines count on pages that read as a story.
    const ReadableArticle a = run(page("<title>Ferry</title>" + c.head, "<article>" + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    // The cut must not reach back over its line. The paywall row leaves out kBody, so there the
    // words come from the opening paragraph alone.
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.name;
    EXPECT_EQ(a.text->find("Siteword") != std::string::npos, c.site_kept) << c.name << "\n" << *a.text;
  }
  // On a thread the comments are what the reader came for.
  const ReadableArticle thread =
      run(page("<title>Ferry</title>" + dated, "<article itemscope itemtype=\"https://schema.org/DiscussionForumPosting\">" +
                                                   story + kBody + "<h3>Comments</h3>" + site + "</article>"));
  ASSERT_TRUE(thread.text);
  // The heading "Comments" with the same text after it ends the story in the table above. Here the
  // article's itemtype marks a forum thread, which must win over the publication date in the head,
  // and the text below the heading stays.
  EXPECT_NE(thread.text->find("Siteword"), std::string::npos) << *thread.text;
}

}  // namespace
}  // namespace mirl::reading::readable::clean_tests
