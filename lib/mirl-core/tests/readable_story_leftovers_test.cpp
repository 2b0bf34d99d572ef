// What a page that calls itself an article keeps of its site around the
// story's text: pictures' captions, the affiliate notice, placeholders.
#include <gtest/gtest.h>

#include <string>

#include "reading/readable/extractor.hpp"
#include "support/readable_story.hpp"
#include "support/strings.hpp"

namespace mirl::reading::readable::story_leftover_tests {
namespace {

using namespace testing::story;

const std::string kDated = "<meta property=\"article:published_time\" content=\"2026-03-02\">";

std::string story_around(const std::string& inside) {
  const std::string story =
      "<p>" + testing::repeat("The crossing reopened after thirty years of waiting for a new landing. ", 8) + "</p>";
  return "<article>" + kBody + story + inside + story + "</article>";
}

struct Case {
  const char* name;
  std::string inside;
  bool gone;
};

void expect_cases(const Case* begin, const Case* end, const std::string& head = kDated) {
  for (const Case* c = begin; c != end; ++c) {
    const ReadableArticle a = run(page("<title>Ferry</title>" + head, story_around(c->inside)));
    ASSERT_TRUE(a.text) << c->name;
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c->name;
    EXPECT_EQ(a.text->find("Leftword") == std::string::npos, c->gone) << c->name << "\n" << *a.text;
  }
}

// A picture's caption and credit leave a story; a caption the text points
// to by number, a quote's attribution, a card's text and the title of a
// figure without a picture stay.
TEST(ReadableStoryLeftovers, APicturesCaptionLeavesTheStory) {
  const std::string img = "<img src=\"https://news.example.test/i/landing.jpg\" alt=\"\" width=\"800\" height=\"500\">";
  const Case cases[] = {
      {"a picture's caption",
       "<figure>" + img + "<figcaption>Leftword: the old landing at dawn. Photo: Ida Markword</figcaption></figure>",
       true},
      {"a caption inside a link to the full picture",
       "<figure><a href=\"https://news.example.test/i/landing-full.jpg\">" + img +
           "</a><figcaption><p>Leftword: the ferry at the north pier</p></figcaption></figure>",
       true},
      {"a numbered figure", "<figure>" + img + "<figcaption>Figure 2. Leftword crossings per month</figcaption></figure>",
       false},
      {"a quote's attribution",
       "<figure><blockquote>We waited long enough.</blockquote><figcaption>Leftword Ossel, ferryman</figcaption></figure>",
       false},
      {"a card whose picture links to another page",
       "<figure><a href=\"/offers/season-pass\">" + img + "</a><figcaption>Leftword: expires in May</figcaption></figure>",
       false},
      {"a figure without a picture",
       "<figure><pre>depart 06:10 arrive 06:55</pre><figcaption>Leftword timetable</figcaption></figure>", false},
  };
  expect_cases(std::begin(cases), std::end(cases));
  // A page that does not call itself an article keeps its captions.
  const ReadableArticle undeclared = run(page("<title>Ferry</title>", story_around(cases[0].inside)));
  ASSERT_TRUE(undeclared.text);
  EXPECT_NE(undeclared.text->find("Leftword"), std::string::npos) << *undeclared.text;
}

// The site's notice that it earns from the story's links leaves it; a
// sentence of the story about commissions, and a list of a shop's
// affiliate features, stay.
TEST(ReadableStoryLeftovers, TheAffiliateNoticeLeavesTheStory) {
  const Case cases[] = {
      {"the site's notice", "<p>Leftword: products are picked by our editors. We may earn a commission when you buy "
                            "through our links.</p>",
       true},
      {"the writer's notice in a box",
       "<div class=\"note\"><em>Leftword disclosure: this post contains affiliate links, and I earn from qualifying "
       "purchases at no extra cost to you.</em></div>",
       true},
      {"a sentence about an agent's commission",
       "<p>Leftword: travel agents are paid a commission by the ferry line, so ask them which crossing they "
       "recommend.</p>",
       false},
      {"a list of a shop's features",
       "<ul><li>Leftword affiliates: partners earn a commission on every purchase through their link, so we may earn "
       "more.</li><li>Gift cards</li></ul>",
       false},
      {"a long paragraph", "<p>Leftword: " +
                               testing::repeat("the landing office sells tickets and maps for the crossing, ", 8) +
                               "and we may earn a commission when you buy a map through our links.</p>",
       false},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

// A picture's credit on a line of its own leaves the story; a sentence
// that starts the same way stays.
TEST(ReadableStoryLeftovers, APicturesCreditLineLeavesTheStory) {
  const Case cases[] = {
      {"who took it", "<p>Image by Ida Leftword</p>", true},
      {"where it came from", "<div><span>Photo courtesy of the Leftword ferry line</span></div>", true},
      {"the maker's", "<p>Courtesy of Leftword</p>", true},
      {"a sentence about pictures", "<p>Image by image, Leftword rebuilt the old landing from the archive.</p>", false},
      {"a long line", "<p>Image by Leftword: " + testing::repeat("the pier and the mill and the meadow, ", 4) + "</p>",
       false},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

// A placeholder a script never filled leaves the story; a sentence that
// starts with the same word stays.
TEST(ReadableStoryLeftovers, APlaceholderLeftEmptyLeavesTheStory) {
  const Case cases[] = {
      {"a paragraph's placeholder", "<div><div>Loading Leftword...</div></div>", true},
      {"prices still to come", "<div>Loading Leftword prices for you\u2026</div>", true},
      {"a sentence", "<p>Loading Leftword crates onto the ferry takes an hour...</p>", false},
      {"a line without the dots", "<div>Loading Leftword</div>", false},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

// A story streamed in parts reads each part where its stand-in stood, and
// the stand-in goes; a part without its marker, and the parts of a page
// that does not call itself an article, are not read.
TEST(ReadableStreamedParts, AStorysPartsTakeTheirStandInsPlaces) {
  const std::string lead =
      "<p>" + testing::repeat("The crossing reopened after thirty years of waiting for a new landing. ", 8) + "</p>";
  const std::string part = "<div hidden id=\"S:1f\"><p>Partword: the first ferry left the north pier at ten past six "
                           "with forty passengers and two bicycles on board.</p></div>";
  const std::string end = "<p>Endword: the council will review the timetable in autumn.</p>";
  const struct {
    const char* name;
    std::string head, marker, tail;
    bool read;
  } cases[] = {
      {"a marker and the element after it", kDated, "<template id=\"B:1f\"></template><div>Loading paragraph...</div>",
       part, true},
      {"a marker between its comments", kDated,
       "<!--$?--><template id=\"B:1f\"></template><div>Loading</div><span>paragraph...</span><!--/$-->", part, true},
      {"a marker written with single quotes", kDated,
       "<template id='B:1f'></template><div>Loading paragraph...</div>", part, true},
      {"a part without its marker", kDated, "<div>Loading paragraph...</div>", part, false},
      {"a page that is not a story", "", "<template id=\"B:1f\"></template><div>Loading paragraph...</div>", part,
       false},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>" + c.head, "<article>" + kBody + lead + c.marker + end +
                                                                          "</article>" + c.tail));
    ASSERT_TRUE(a.text) << c.name;
    const std::size_t at = a.text->find("Partword");
    EXPECT_EQ(at != std::string::npos, c.read) << c.name << "\n" << *a.text;
    if (!c.read) continue;
    // In the place of its stand-in: after the lead, before the end.
    EXPECT_LT(a.text->find("thirty years"), at) << c.name;
    EXPECT_LT(at, a.text->find("Endword")) << c.name;
    EXPECT_EQ(a.text->find("Loading"), std::string::npos) << c.name << "\n" << *a.text;
    EXPECT_EQ(a.text->find("paragraph..."), std::string::npos) << c.name << "\n" << *a.text;
  }
}

}  // namespace
}  // namespace mirl::reading::readable::story_leftover_tests
