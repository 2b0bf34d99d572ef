// Where a story ends on a page that does not call itself one: a line only a
// story has under it ends it, unless the story's own prose goes on after it.
#include <gtest/gtest.h>

#include <string>

#include "reading/readable/extractor.hpp"
#include "support/readable_story.hpp"
#include "support/strings.hpp"

namespace mirl::reading::readable::story_ends_tests {
namespace {

using namespace testing::story;

// Puts a closing line and some site text after an article's prose and checks by the word Siteword
// whether the text was cut there. In the table the same heading may cut or not, depending on what
// follows it and where it stands. The other two tests guard the edges: a closing heading with
// nothing after it, and code whose call looks like a button. Only the code test gives its page a
// published date.
TEST(ReadableStoryEnds, APlainPageEndsAtALineOnlyAStoryHasUnderIt) {
  // Fourteen repeats make the story long enough that a heading set before it falls in its first
  // third.
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  const std::string site = "<p>Siteword: the ferry company sells season passes at the landing office.</p>"
                           "<ul><li><a href=\"/a\">Siteword timetable</a></li><li><a href=\"/b\">Siteword fares</a></li></ul>";
  // Related articles cuts when the short site text follows it, but not when two of these
  // paragraphs do. Length alone does not save them: under a dated sign-off three still go.
  const std::string prose =
      "<p>" + testing::repeat("Siteword: the pier was rebuilt in stone by the town's own masons. ", 5) + "</p>";
  const struct {
    const char* name;
    // The loop wraps this in an article and a div. The sign-off cases close that div and open
    // another, so the tags still balance and what follows the sign-off stands in its own block.
    std::string body;
    bool site_kept;
  } cases[] = {
      {"other stories", story + kBody + "<div><h3>Related articles</h3>" + site + "</div>", false},
      {"what to read next", story + kBody + "<h3>Read Next</h3>" + site, false},
      {"stories picked for the reader", story + kBody + "<h3>Recommended stories</h3>" + site, false},
      {"a closed comment box's notice, last on the page",
       story + kBody + "<div>Comments are closed for this post, but Siteword readers may write to the desk.</div>", false},
      {"a paper's notes", story + kBody + "<h2>Footnotes</h2>" + site, false},
      {"where its facts come from", story + kBody + "<h3>Sources</h3>" + site, false},
      {"a paper's citation box",
       story + kBody + "<table><tr><td>Cite as:</td><td>Siteword 2026.0412</td></tr><tr><td>Siteword</td></tr></table>" +
           site,
       false},
      {"a paper's history", story + kBody + "<h3>Submission history</h3>" + site, false},
      {"the site's other guides", story + kBody + "<h3>Explore other crossings</h3>" + site, false},
      {"a paywall", story + kBody + "<div><p>To read the full story, subscribe</p></div>" + site, false},
      {"a paywall's longer call",
       story + kBody + "<p><strong>Become a <a href=\"/join\">paid subscriber</a> to the Valley Post to unlock this piece:</strong></p>" + site,
       false},
      {"a post's sign-off with long comments under it",
       story + kBody + "<span>Posted by Ada at May 2, 2026 9:10 AM<br></span></div><div>" + prose + prose + prose,
       false},
      {"a box set inside the story, its prose going on", story + kBody + "<h3>Related articles</h3>" + prose + prose,
       true},
      {"a line in the story's first third", "<h3>Related articles</h3>" + story + kBody + site, true},
      {"a line any page may have", story + kBody + "<h4>Share this</h4>" + site, true},
      {"a sign-off without a date", story + kBody + "<span>Posted by Ada<br></span></div><div>" + prose + prose, true},
      {"the words inside a sentence",
       story + kBody + "<p>The notes were posted by the harbour master at noon on 2 May.</p>" + site, true},
  };
  for (const auto& c : cases) {
    const ReadableArticle a = run(page("<title>Ferry</title>", "<article><div>" + c.body + "</div></article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_NE(a.text->find("thirty years"), std::string::npos) << c.name;
    // The closed comments notice holds Siteword itself, so there the line must go too, not only
    // what comes after it.
    EXPECT_EQ(a.text->find("Siteword") != std::string::npos, c.site_kept) << c.name << "\n" << *a.text;
  }
}

// Footnotes cuts in the table above, where the site's text follows it. Here it ends the article,
// so there is nothing to cut off.
TEST(ReadableStoryEnds, AHeadingWithNothingUnderItStays) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  const ReadableArticle a =
      run(page("<title>Ferry</title>", "<article>" + story + kBody + "<h3>Footnotes</h3></article>"));
  ASSERT_TRUE(a.text);
  EXPECT_NE(a.text->find("Footnotes"), std::string::npos) << *a.text;
}

// Code is never one of the lines a site sets around a story: a "print" in
// it is a call, not a button.
TEST(ReadableStoryEnds, AStorysCodeKeepsItsCalls) {
  const std::string story = "<p>" + testing::repeat("The crossing reopened after thirty years of waiting. ", 14) + "</p>";
  const std::string head = "<meta property=\"article:published_time\" content=\"2026-03-02\">";
  const ReadableArticle a = run(page("<title>Ferry</title>" + head,
                                     "<article>" + story + kBody +
                                         "<pre><code><span>print</span>(fares)</code></pre><p>" +
                                         testing::repeat("The fares were printed on the landing's board. ", 6) +
                                         "</p></article>"));
  ASSERT_TRUE(a.text);
  // Finding the call in one piece shows that the word stayed and that no space or line break came
  // between the span and the bracket.
  EXPECT_NE(a.text->find("print(fares)"), std::string::npos) << *a.text;
}

}  // namespace
}  // namespace mirl::reading::readable::story_ends_tests
