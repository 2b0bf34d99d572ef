// Who wrote the page: the byline element and the metadata that name the
// writer, and the name read out of what the page glued to it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "reading/readable/extractor.hpp"
#include "support/readable_story.hpp"

namespace mirl::reading::readable::byline_tests {
namespace {

using testing::story::page;

// The case's body goes ahead of the shared article text, so the byline under test comes before the
// story in document order and the extractor still has a story to find. The address is fixed, which
// leaves head and body as the inputs that can change the result.
std::optional<std::string> byline_of(std::string_view head, std::string_view body) {
  const std::string html = page(head, std::string(body) + testing::kArticleBody);
  return extract_readable(html, "https://pages.example.test/a/b.html").byline;
}

TEST(ReadableAuthor, NameWithoutWhatTheMarkupGluedToIt) {
  struct Byline {
    // Goes into the page as raw markup, so a quote entity in a row is already a quote mark by the
    // time the name is read, and the expected name has the marks taken off.
    const char* shown;
    // nullopt asks for no byline and does not equal an optional holding an empty string, so a row
    // that shows just a date fails if an empty name comes back.
    std::optional<std::string> name;
  };
  // Rows pull against each other. "ParrDecember" has to split where a small letter meets a
  // capital, while "VeluRam" and "BrightlyBaked" have the same shape and stay whole. "DVM.
  // Reviewed by" ends the name at the full stop, yet "Ph.D." and "Odette V." keep theirs. "April
  // Thornbury" opens with a month and is still a person.
  const Byline cases[] = {
      {"Owen ParrDecember 17, 2025", "Owen Parr"},
      {"Marla Quist June 3, 2021", "Marla Quist"},
      {"Dr. Farid Olnes - Mar 27, 2024", "Dr. Farid Olnes"},
      {"Tobias Wrenfield 4 August 2010", "Tobias Wrenfield"},
      {"Bram van Dellen2022", "Bram van Dellen"},
      {"Dec 17, 2025Corin T. Vaske", "Corin T. Vaske"},
      {"Maren Oosterlaak \u2022 March 12, 2025", "Maren Oosterlaak"},
      {"Silas FerncombeTech Reporter", "Silas Ferncombe"},
      {"Tomasz WielgoszFounder at Timberloft", "Tomasz Wielgosz"},
      {"Corinne Vale, DVM. Reviewed by Petra Lunde, DVM", "Corinne Vale, DVM"},
      {"&quot;Ivo Brandl&quot;", "Ivo Brandl"},
      {"Nils HavardLast update", "Nils Havard"},
      {"Ana RuizReviewed 06/08/2024", "Ana Ruiz"},
      {"Pella Moor \u2192", "Pella Moor"},
      {"Feb 11, 2019", std::nullopt},
      // Names that only look like it.
      {"Anil VeluRam and Henrik Oldenstam", "Anil VeluRam and Henrik Oldenstam"},
      {"Team BrightlyBaked", "Team BrightlyBaked"},
      {"Rosalind Ferrer, Ph.D.", "Rosalind Ferrer, Ph.D."},
      {"April Thornbury", "April Thornbury"},
      {"Odette V.", "Odette V."},
  };
  for (const Byline& c : cases) {
    EXPECT_EQ(byline_of("", std::string("<div class=\"byline\">") + c.shown + "</div>"), c.name) << c.shown;
  }
}

TEST(ReadableAuthor, ForumPosterByTheUserNameClass) {
  // Forum engines mark the poster's name with a user-name class, the thread
  // starter's first.
  const std::string thread = "<p class=\"starter\">Thread starter <a class=\"username u-concealed\" "
                             "href=\"/members/quillmoth.518233/\">quillmoth</a></p>"
                             "<div class=\"message\"><a class=\"username\" href=\"/members/other.1/\">other</a></div>";
  // Both links carry the username class, the first with another class after it. Comparing the
  // whole attribute with "username" would pass over quillmoth and return "other".
  EXPECT_EQ(byline_of("", thread), "quillmoth");
}

TEST(ReadableAuthor, MetadataThatNamesTheWriter) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<std::string> byline;
  };
  // Card fields pair by their number: in the second row label1 is about reading time, so data1 ("3
  // minutes") is passed over and label2 leads to data2, Ann Voss. In the graph row the author
  // holds just an @id, and the name comes from the Person node with the same @id.
  const Case cases[] = {
      {"a labelled card field",
       R"(<meta name="twitter:label1" content="Written by"><meta name="twitter:data1" content="Nadia Kessler">)",
       "Nadia Kessler"},
      {"the second card field",
       R"(<meta name="twitter:label1" content="Est. reading time"><meta name="twitter:data1" content="3 minutes">)"
       R"(<meta name="twitter:label2" content="Written by"><meta name="twitter:data2" content="Ann Voss">)",
       "Ann Voss"},
      {"a card field about something else",
       R"(<meta name="twitter:label1" content="Est. reading time"><meta name="twitter:data1" content="3 minutes">)",
       std::nullopt},
      {"a newsletter tool's author field", R"(<meta name="sailthru.author" content="Lorcan Pryde">)", "Lorcan Pryde"},
      {"an author given as a reference to a node of the graph",
       R"(<script type="application/ld+json">{"@graph":[)"
       R"({"@type":"BlogPosting","headline":"x","author":{"@id":"https://pages.example.test/#ann"}},)"
       R"({"@type":"Person","@id":"https://pages.example.test/#ann","name":"Devika R"}]}</script>)",
       "Devika R"},
      {"the site's account", R"(<meta name="author" content="admin">)", std::nullopt},
  };
  // The body is empty, so an expected name has to come out of the head.
  for (const Case& c : cases) EXPECT_EQ(byline_of(c.head, ""), c.byline) << c.name;
}

// The byline that goes with the article: its own (in it, beside it, or in
// its metadata) before a related story's; never a contact line; the site's
// own name only when the page names no one else.
TEST(ReadableAuthor, TheArticlesOwnBylineBeforeNamesElsewhere) {
  const std::string story = testing::kArticleBody + "<p>The ferry will carry bicycles free of charge in its first "
                            "season, and the landing cafe opens again in May.</p>";
  // Unlike byline_of, this adds no article text of its own: where the byline stands relative to
  // the article is what the rows vary, so each row builds its whole body.
  const auto byline = [](std::string_view head, std::string_view body) {
    return extract_readable(page(head, body), "https://pages.example.test/a/b.html").byline;
  };
  // Rows put this ahead of the article, so taking the first byline in document order would give
  // Ola Brenn where Mira Okonta is expected.
  const std::string rail = "<div class=\"top-stories\"><div class=\"story\"><h3><a href=\"/other\">Gulls return to "
                           "the pier</a></h3><span class=\"byline\">By Ola Brenn</span></div></div>";
  // Tells the extractor what the site is called. Without it nothing in the page would mark
  // "Harbour Gazette" as the site's name and not a writer's.
  const std::string site = "<meta property=\"og:site_name\" content=\"Harbour Gazette\">";
  struct Case {
    const char* name;
    std::string head, body;
    std::optional<std::string> byline;
  };
  // A byline with an e-mail address is dropped whole, not trimmed to the name before it, hence
  // nullopt. An address in the metadata is passed over in the same way, but there the search goes
  // on to the byline in the article.
  const Case cases[] = {
      {"in the article", "", "<article><p class=\"byline\">By Mira Okonta</p>" + story + "</article>", "Mira Okonta"},
      {"in the article, a related story's first on the page", "",
       rail + "<article><p class=\"byline\">By Mira Okonta</p>" + story + "</article>", "Mira Okonta"},
      {"beside the article's body, a related story's first on the page", "",
       rail + "<div class=\"story-page\"><header><h1>The crossing reopens</h1><div class=\"author\">By Mira "
              "Okonta</div></header><div class=\"story-body\">" + story + "</div></div>",
       "Mira Okonta"},
      {"in the metadata only", R"(<meta name="author" content="Mira Okonta">)", rail + "<article>" + story + "</article>",
       "Mira Okonta"},
      {"a related story's alone", "", rail + "<article>" + story + "</article>", "Ola Brenn"},
      {"an e-mail address in the byline", "",
       "<article><div class=\"author\">\u2709 Mira Okonta mira.okonta@gazette.test</div>" + story + "</article>",
       std::nullopt},
      {"an e-mail address in the metadata", R"(<meta name="author" content="desk@gazette.test">)",
       "<article><p class=\"byline\">By Mira Okonta</p>" + story + "</article>", "Mira Okonta"},
      {"the site's name in the metadata", site + R"(<meta name="author" content="Harbour Gazette">)",
       "<article><p class=\"byline\">By Mira Okonta</p>" + story + "</article>", "Mira Okonta"},
      {"the site's name in the byline, the writer's beside it", site,
       "<div class=\"story-page\"><div class=\"byline\">By Harbour Gazette</div><div class=\"author\">Mira "
       "Okonta</div>" + story + "</div>",
       "Mira Okonta"},
      {"the site's name when no one else is named", site + R"(<meta name="author" content="Harbour Gazette">)",
       "<article>" + story + "</article>", "Harbour Gazette"},
  };
  for (const Case& c : cases) EXPECT_EQ(byline(c.head, c.body), c.byline) << c.name;
}

}  // namespace
}  // namespace mirl::reading::readable::byline_tests
