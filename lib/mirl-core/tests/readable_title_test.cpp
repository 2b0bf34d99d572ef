// The title and author that the extractor reads from a page's head and
// headings, on small hand-written pages.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reading/readable/extractor.hpp"
#include "support/article_text.hpp"

namespace mirl::reading::readable::title_tests {
namespace {

const std::string& kBody = testing::kArticleBody;

std::string page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + kBody +
         "</body></html>";
}

std::optional<std::string> title_of(std::string_view head, std::string_view body) {
  return extract_readable(page(head, body), "https://pages.example.test/a/b.html").title;
}

struct Case {
  const char* name;
  std::string head, body;
  std::string title;
};

void expect_titles(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(title_of(c.head, c.body), c.title) << c.name;
}

TEST(ReadableTitle, PermalinkMarkIsNoPartOfTheHeading) {
  expect_titles({
      {"pilcrow link", "<title>Models | Django documentation | Django</title>",
       "<h1>Models<a class=\"headerlink\" href=\"#models\">\u00b6</a></h1>", "Models"},
      {"hash link after a space", "<title>Logging HOWTO \u2014 Python documentation</title>",
       "<h1>Logging HOWTO <a href=\"#top\">#</a></h1>", "Logging HOWTO"},
      {"a hash that ends a word stays", "<title>Learn C# from the start</title>", "<h1>Learn C#</h1>", "Learn C#"},
  });
}

TEST(ReadableTitle, HeadingThatNamesTheSiteIsTheLogo) {
  expect_titles({
      {"the title's last part",
       "<title>What happened with Arch Linux ISO in 2024 / Arch Discussion / Arch Linux Forums</title>",
       "<h1>Arch Linux</h1>", "What happened with Arch Linux ISO in 2024"},
      {"the title's last part whole",
       "<title>Discuss the VirtualBox 7.1.0 release here - virtualbox.org</title>", "<h1>virtualbox.org</h1>",
       "Discuss the VirtualBox 7.1.0 release here"},
      {"a site's name leading the title", "<title>Leadfeeder | State of SEO in 2026</title>",
       "<h1>State of SEO in 2026</h1>", "State of SEO in 2026"},
      // A heading that is a middle part is the page's own.
      {"a middle part is no site", "<title>Products - Air Purifiers - Home Appliances Co</title>",
       "<h1>Air Purifiers</h1>", "Air Purifiers"},
  });
}

TEST(ReadableTitle, SitePagesTakeTheTitleOverASlogan) {
  const std::string title = "<title>Business Text Messaging | Twilio</title>";
  const std::string h1 = "<h1>Business messaging that scales without slowing you down</h1>";
  expect_titles({
      {"a website page", title + "<meta property=\"og:type\" content=\"website\">", h1, "Business Text Messaging"},
      {"an article keeps its heading", title + "<meta property=\"og:type\" content=\"article\">", h1,
       "Business messaging that scales without slowing you down"},
      {"a dated page keeps its heading",
       title + "<meta property=\"og:type\" content=\"website\">"
               "<meta property=\"article:published_time\" content=\"2025-02-20T14:19:26+00:00\">",
       h1, "Business messaging that scales without slowing you down"},
      {"structured data of an article keeps its heading",
       title + "<meta property=\"og:type\" content=\"website\">"
               R"(<script type="application/ld+json">{"@type":"BlogPosting","author":"Ann"}</script>)",
       h1, "Business messaging that scales without slowing you down"},
  });
}

TEST(ReadableTitle, ComposedPartsLeaveTheLead) {
  expect_titles({
      {"title parts after the site's name went",
       "<title>Cloudflare CDN | Content Delivery Network | Cloudflare</title>"
       "<meta property=\"og:site_name\" content=\"Cloudflare\">",
       "", "Cloudflare CDN"},
      {"a heading that copies the title",
       "<title>Best Residential Movers in NYC 2025 | Top 19 Companies | Supermove</title>",
       "<h1>Best Residential Movers in NYC 2025 | Top 19 Companies</h1>", "Best Residential Movers in NYC 2025"},
      {"a lead of one word is more often a name", "<title>Leadfeeder | State of SEO in 2026</title>", "",
       "Leadfeeder | State of SEO in 2026"},
      {"a spaced hyphen after three words", "<title>Tips from a first time Japan visitor - Japan Forum</title>",
       "<h1>Tips from a first time Japan visitor - Japan Forum</h1>", "Tips from a first time Japan visitor"},
      {"a spaced hyphen after two words stays", "<title>Python 3 - What is new</title>",
       "<h1>Python 3 - What is new</h1>", "Python 3 - What is new"},
  });
}

TEST(ReadableTitle, HeadingThatTheTitleStartsWithBeforeAColon) {
  expect_titles({
      {"in the page's header",
       "<title>Hiking Boots: Shop Boots for Hiking &amp; Backpacking | Outdoor Co-op</title>",
       "<header><h1>Hiking Boots</h1></header>", "Hiking Boots"},
  });
}

TEST(ReadableTitle, SiteNameCutWhereTheTitleIsWrittenTypographically) {
  // Folding the curly apostrophe and the dash shortens the text; the cut
  // still falls between whole characters of the title as written.
  expect_titles({
      {"trailing",
       R"(<meta property="og:title" content="Spotify’s official technology blog – Spotify Engineering">)"
       R"(<meta property="og:site_name" content="Spotify Engineering">)",
       "", "Spotify\u2019s official technology blog"},
      {"leading", R"(<meta property="og:title" content="Product Hunt – The best new products in tech.">)"
                  R"(<meta property="og:site_name" content="Product Hunt">)",
       "", "The best new products in tech."},
  });
}

TEST(ReadableStructuredData, ImageAddressGivenAsTextIsDecodedLikeTheRest) {
  const std::string ld = R"(<script type="application/ld+json">{"@type":"NewsArticle","headline":"Ferry &amp; port",)"
                         R"("image":"https://img.example.test/a.jpg?w=1&amp;h=2"}</script>)";
  const ReadableArticle a = extract_readable(page(ld, ""), "https://pages.example.test/a/b.html");
  EXPECT_EQ(a.title, "Ferry & port");
  EXPECT_EQ(a.image, "https://img.example.test/a.jpg?w=1&h=2");
}

std::optional<std::string> byline_of(std::string_view head, std::string_view body) {
  return extract_readable(page(head, body), "https://pages.example.test/a/b.html").byline;
}

TEST(ReadableAuthor, NameWithoutWhatTheMarkupGluedToIt) {
  struct Byline {
    const char* shown;
    std::optional<std::string> name;
  };
  const Byline cases[] = {
      {"Luke KimDecember 17, 2025", "Luke Kim"},
      {"Jason Bates June 3, 2021", "Jason Bates"},
      {"Dr. Vahid Osman - Mar 27, 2024", "Dr. Vahid Osman"},
      {"Andrew Gerrand 4 August 2010", "Andrew Gerrand"},
      {"Nick van Mead2022", "Nick van Mead"},
      {"Dec 17, 2025Julian K. Arni", "Julian K. Arni"},
      {"Haley Hoekstra \u2022 March 12, 2025", "Haley Hoekstra"},
      {"Harry RabinowitzTech Reporter", "Harry Rabinowitz"},
      {"Mateusz HabernyFounder at Oakywood", "Mateusz Haberny"},
      {"Shelby Loos, DVM. Reviewed by Molly Price, DVM", "Shelby Loos, DVM"},
      {"&quot;David Kim&quot;", "David Kim"},
      {"Feb 11, 2019", std::nullopt},
      // Names that only look like it.
      {"Mark SubbaRao and Jonas Jaegermeyer", "Mark SubbaRao and Jonas Jaegermeyer"},
      {"Team SimplyThrilled", "Team SimplyThrilled"},
      {"Genevieve Carlton, Ph.D.", "Genevieve Carlton, Ph.D."},
      {"April Mayfield", "April Mayfield"},
      {"Rachel M.", "Rachel M."},
  };
  for (const Byline& c : cases) {
    EXPECT_EQ(byline_of("", std::string("<div class=\"byline\">") + c.shown + "</div>"), c.name) << c.shown;
  }
}

TEST(ReadableAuthor, ForumPosterByTheUserNameClass) {
  // Forum engines mark the poster's name with a user-name class, the thread
  // starter's first.
  const std::string thread = "<p class=\"starter\">Thread starter <a class=\"username u-concealed\" "
                             "href=\"/members/felixen.304082/\">felixen</a></p>"
                             "<div class=\"message\"><a class=\"username\" href=\"/members/other.1/\">other</a></div>";
  EXPECT_EQ(byline_of("", thread), "felixen");
}

TEST(ReadableAuthor, MetadataThatNamesTheWriter) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<std::string> byline;
  };
  const Case cases[] = {
      {"a labelled card field",
       R"(<meta name="twitter:label1" content="Written by"><meta name="twitter:data1" content="Tyler Brown">)",
       "Tyler Brown"},
      {"the second card field",
       R"(<meta name="twitter:label1" content="Est. reading time"><meta name="twitter:data1" content="3 minutes">)"
       R"(<meta name="twitter:label2" content="Written by"><meta name="twitter:data2" content="Ann Lee">)",
       "Ann Lee"},
      {"a card field about something else",
       R"(<meta name="twitter:label1" content="Est. reading time"><meta name="twitter:data1" content="3 minutes">)",
       std::nullopt},
      {"a newsletter tool's author field", R"(<meta name="sailthru.author" content="Emmet White">)", "Emmet White"},
      {"an author given as a reference to a node of the graph",
       R"(<script type="application/ld+json">{"@graph":[)"
       R"({"@type":"BlogPosting","headline":"x","author":{"@id":"https://pages.example.test/#ann"}},)"
       R"({"@type":"Person","@id":"https://pages.example.test/#ann","name":"Shivkumar M"}]}</script>)",
       "Shivkumar M"},
      {"the site's account", R"(<meta name="author" content="admin">)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(byline_of(c.head, ""), c.byline) << c.name;
}

}  // namespace
}  // namespace mirl::reading::readable::title_tests
