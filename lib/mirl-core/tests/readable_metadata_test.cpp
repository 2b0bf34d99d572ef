// What the page says about itself, read while it is prepared: the structured
// data and meta elements, their precedence, and the heading a reader sees.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "reading/readable/extractor.hpp"
#include "support/readable_story.hpp"

namespace mirl::reading::readable::metadata_tests {
namespace {

using namespace testing::story;

// Builds small pages from a head and a body, runs the extractor over them and compares fields of
// the returned article with hand-written expectations. The pages share kBody, the story from the
// support header, so there is an article to find while the head or the opening block varies. Three
// of the tests walk a table and print the case's name or byline on failure; the one about removing
// the byline block compares two pages with the same body instead. No state passes between the
// tests.
TEST(ReadableMetadata, TitleBylineSiteAndExcerptByPrecedence) {
  // Each value differs from its counterpart in og below, so the expected string tells which source
  // won. The raw literals join into one script element; the image is carried along, but no
  // expectation looks at it.
  const std::string ld_article =
      R"(<script type="application/ld+json">{"@context":"https://schema.org","@type":"NewsArticle",)"
      R"("headline":"Headline from JSON-LD","author":{"@type":"Person","name":"Ld Author"},)"
      R"("publisher":{"@type":"Organization","name":"Ld Publisher"},"description":"Ld description.",)"
      R"("image":{"@type":"ImageObject","url":"https://img.example.test/ld.jpg"}}</script>)";
  // Gives the same four facts through meta elements, the author by a plain name attribute and the
  // rest as og properties. Beside ld_article these must lose on all four fields; without it the og
  // title must still beat the title element.
  const std::string og = R"(<meta property="og:title" content="Title from og"><meta property="og:site_name" content="Og Site">)"
                         R"(<meta property="og:description" content="Og description."><meta name="author" content="Meta Author">)";
  struct Case {
    const char* name;
    std::string html;
    // An empty title, byline or site_name means the article must have none, while an empty excerpt
    // means it is not compared at all.
    std::optional<std::string> title, byline, site_name, excerpt;
  };
  // Cutting a title turns on what is left before the separator: "A big story | Site" leaves three
  // words and is cut, "A - B" would leave one and stays whole. Chinese characters count singly, so
  // 城市夜景 with four is enough and 夜景 with two is not. Broken JSON and a Recipe type must fall
  // through to the next source instead of costing the page its title.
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
    // Comparing optionals checks absence too: a byline found where the row has std::nullopt fails
    // just as a wrong name does.
    EXPECT_EQ(a.byline, c.byline) << c.name;
    EXPECT_EQ(a.site_name, c.site_name) << c.name;
    // Without this guard a row that leaves the excerpt open would demand that there be none, yet
    // the story's opening can serve as one, as the "A big story" row shows.
    if (c.excerpt) {
      EXPECT_EQ(a.excerpt, c.excerpt) << c.name;
    }
  }
}

// The same body is run without and with a meta author, so the source of the byline is the one
// difference. A block that supplied the byline must leave the text, or its words would appear
// twice; a block that was not used must stay, or they would be lost.
TEST(ReadableMetadata, ByLineElementLeavesTheContentOnlyWhenUsed) {
  const std::string body = "<p class=\"byline\">By Someone Else</p>" + kBody;
  const ReadableArticle from_element = run(page("", body));
  EXPECT_EQ(from_element.byline, "Someone Else");
  EXPECT_EQ(text_of(from_element).find("Someone"), std::string::npos);
  const ReadableArticle from_meta = run(page("<meta name=\"author\" content=\"Meta Name\">", body));
  EXPECT_EQ(from_meta.byline, "Meta Name");
  // The name here came from the meta element, so the block counts as ordinary text and its words
  // must still be found.
  EXPECT_NE(text_of(from_meta).find("Someone"), std::string::npos);
}

TEST(ReadableMetadata, BylineGivesTheName) {
  // The pairs mark out borders. "ByOrla" loses its prefix though no space follows, while "Byron"
  // and "Authority" stay whole. After a bar, "May 5, 2025" goes as a date but "Mayo Clinic" stays,
  // so the first letters of a month are not enough to cut.
  const struct {
    const char* byline;
    // Empty when nothing is left once the lead-in is gone, as for a lone "By".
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
    // The explicit std::string has to start the chain, since a literal and a character pointer
    // cannot be added to each other.
    const std::string body = std::string("<div class=\"byline\">") + c.byline + "</div>" + kBody;
    EXPECT_EQ(run(page("", body)).byline, c.name) << c.byline;
  }
}

TEST(ReadableMetadata, TitleIsTheHeadingThePageShows) {
  struct Case {
    const char* name;
    std::string head, body;
    // A plain string, because each of these pages must yield a title; a missing one compares
    // unequal to any string and fails.
    std::string title;
  };
  // HTML does not decode character references inside a script element, so the JSON-LD headline
  // reaches the extractor with them still in place, and the expected title shows them as an
  // ampersand and U+2013. The heading wins where the og title is just the site's name, but loses
  // where it shares nothing with the title or sits in the page's header.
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

}  // namespace
}  // namespace mirl::reading::readable::metadata_tests
