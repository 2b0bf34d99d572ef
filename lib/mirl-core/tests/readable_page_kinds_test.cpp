// The extractor on kinds of pages beyond the plain article: question pages,
// threads made of comments, landing pages built of banners and cards, pages
// that show their text only once a script has run.
#include <gtest/gtest.h>

#include <string>

#include "reading/readable/extractor.hpp"
#include "support/article_text.hpp"
#include "support/strings.hpp"

namespace mirl::reading::readable::page_kind_tests {
namespace {

constexpr std::string_view kBase = "https://pages.example.test/2026/04/page.html";

std::string page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

std::string text_of(std::string_view html) {
  const ReadableArticle a = extract_readable(html, kBase);
  return a.text.value_or("");
}

bool has(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

std::string menu() {
  std::string out = "<nav><ul>";
  for (int i = 0; i < 8; ++i) out += "<li><a href=\"/m" + std::to_string(i) + "\">Menuword " + std::to_string(i) + "</a></li>";
  return out + "</ul></nav>";
}

// A question and two answers, each post with its votes, its poster's card
// and a comment under it; `page_type` is the microdata type of the page.
std::string question_page(std::string_view page_type) {
  const auto post = [](std::string_view type, std::string_view word, std::string_view words) {
    return "<div itemscope itemtype=\"https://schema.org/" + std::string(type) + "\"><div class=\"votes\">Voteword 12</div>"
           "<div itemprop=\"text\"><p>" + std::string(word) + ": " + std::string(words) + "</p></div>"
           "<div class=\"poster\"><a href=\"/u/1\">Posterword</a> answered 3 hours ago</div>"
           "<ul class=\"remarks\"><li itemscope itemtype=\"https://schema.org/Comment\"><span itemprop=\"text\">"
           "Remarkword: thanks, that was it, and it took me five minutes.</span></li></ul></div>";
  };
  return "<div itemscope itemtype=\"https://schema.org/" + std::string(page_type) + "\"><h1>Why does the pump hum?</h1>" +
         post("Question", "Askword",
              testing::repeat("The pump in the cellar hums loudly whenever the tank is nearly empty. ", 4)) +
         post("Answer", "Firstword", testing::repeat("The float switch is stuck, so the pump runs dry until it cools. ", 4)) +
         post("Answer", "Secondword", testing::repeat("Check the inlet screen too, a blocked one starves the pump. ", 4)) +
         "</div>";
}

TEST(ReadablePageKinds, AQuestionPageKeepsTheBodiesOfItsPosts) {
  const struct {
    const char* name;
    const char* page_type;
    bool bodies_only;  // votes, posters and the comments on the posts left out
  } cases[] = {
      {"a question page", "QAPage", true},
      // Questions and answers of a page's FAQ are its sections, not posts.
      {"a page of frequent questions", "FAQPage", false},
  };
  for (const auto& c : cases) {
    const std::string text = text_of(page("<title>Why does the pump hum?</title>", menu() + question_page(c.page_type)));
    for (const char* word : {"Askword", "Firstword", "Secondword"}) EXPECT_TRUE(has(text, word)) << c.name << ": " << word;
    for (const char* word : {"Voteword", "Posterword", "Remarkword"}) {
      EXPECT_EQ(has(text, word), !c.bodies_only) << c.name << ": " << word << "\n" << text;
    }
    EXPECT_FALSE(has(text, "Menuword")) << c.name;
  }
}

TEST(ReadablePageKinds, AQuestionPageWithOneMarkedBodyIsReadAsUsual) {
  // One body is no thread to gather: the page goes through the usual scoring.
  const std::string body =
      "<div itemscope itemtype=\"https://schema.org/QAPage\"><div itemscope itemtype=\"https://schema.org/Question\">"
      "<div itemprop=\"text\"><p>Askword: " + testing::repeat("The pump in the cellar hums when the tank is low. ", 4) +
      "</p></div></div><div class=\"answer\"><p>Plainword: " +
      testing::repeat("The float switch is stuck, so the pump runs dry until it cools down. ", 5) + "</p></div></div>";
  const std::string text = text_of(page("<title>Pump</title>", body));
  EXPECT_TRUE(has(text, "Plainword")) << text;
}

// A story of a few lines and a list of `comments` comments under it.
std::string story_with_comments(int comments) {
  std::string out = "<div class=\"story\"><h1>Kernel moves to a new language</h1><p>Storyword: " +
                    testing::repeat("A long thread on the mailing list asks whether the kernel should change. ", 8) +
                    "</p></div><ol class=\"comments\">";
  for (int i = 0; i < comments; ++i) {
    out += "<li class=\"comment\"><div class=\"comment_text\" role=\"heading\"><p>Replyword " + std::to_string(i) + ": " +
           testing::repeat("I have maintained drivers for years and the old tools still serve us well. ", 3) +
           "</p></div></li>";
  }
  return out + "</ol>";
}

TEST(ReadablePageKinds, APageMadeOfCommentsIsAThread) {
  const struct {
    const char* name;
    std::string body;
    bool replies;
  } cases[] = {
      {"comments with many times the story's words", story_with_comments(80), true},
      {"a story as long as a few of its comments", story_with_comments(3), false},
      {"a story with a score of comments under it", story_with_comments(20), false},
      {"comments in the page's footer", "<article>" + testing::kArticleBody + "<p>" +
                                            testing::repeat("More of the story itself, told at length. ", 12) +
                                            "</p></article><footer>" + story_with_comments(80) + "</footer>",
       false},
  };
  for (const auto& c : cases) {
    const std::string text = text_of(page("<title>Kernel</title>", c.body));
    EXPECT_EQ(has(text, "Replyword 0:"), c.replies) << c.name << "\n" << text;
    if (c.replies) {
      EXPECT_TRUE(has(text, "Replyword 79:")) << c.name;
    }
  }
}

TEST(ReadablePageKinds, ALandingPagesLeadBlockStays) {
  // The hero of a landing page is often called a banner too; a banner
  // without the word is still an advertisement.
  const struct {
    const char* cls;
    bool kept;
  } cases[] = {
      {"hero", true},
      {"page-hero hero--dark", true},
      {"o-pageHeroBanner", true},
      {"hero-banner", true},
      {"banner", false},
      {"promo-banner", false},
  };
  for (const auto& c : cases) {
    const std::string body = "<article>" + testing::kArticleBody + "<div class=\"" + std::string(c.cls) +
                             "\"><p>Leadword: we turn the data you hold into decisions you can act on today.</p></div>"
                             "<p>" + testing::repeat("More of the page itself, told at length. ", 12) + "</p></article>";
    EXPECT_EQ(has(text_of(page("<title>Data services</title>", body)), "Leadword"), c.kept) << c.cls;
  }
}

TEST(ReadablePageKinds, ALinkHeavyWrapperOfProseIsNotFurniture) {
  // A landing page's main element: a lead of two paragraphs, a list of what
  // the firm offers and many linked cards, all in one wrapper whose links
  // outweigh its other text. The wrapper is no menu: its cards go, the lead
  // and the list stay.
  std::string body = "<main><div class=\"layout\"><section class=\"lead\">";
  for (int i = 0; i < 3; ++i) {
    body += "<p>Leadword " + std::to_string(i) + ": " +
            testing::repeat("We help firms protect and use their data, from the first plan to the last audit. ", 5) + "</p>";
  }
  body += "</section><section class=\"offer\"><h2>What we bring</h2><ul>";
  for (int i = 0; i < 12; ++i) body += "<li>Valueword " + std::to_string(i) + ": teams who know your trade and its rules</li>";
  body += "</ul></section>";
  for (int i = 0; i < 28; ++i) {
    body += "<div class=\"card\"><h3><a href=\"/s" + std::to_string(i) + "\">Cardword " + std::to_string(i) +
            " services for finance, retail, health and public bodies</a></h3><a href=\"/s" + std::to_string(i) +
            "\">Find out more about this offer today</a></div>";
  }
  body += "</div></main>";
  const std::string text = text_of(page("<title>Services</title>", menu() + body));
  EXPECT_TRUE(has(text, "Leadword 2")) << text;
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(has(text, "Valueword " + std::to_string(i) + ":")) << i << "\n" << text;
  EXPECT_FALSE(has(text, "Cardword")) << text;
  EXPECT_FALSE(has(text, "Menuword")) << text;
}

TEST(ReadablePageKinds, ADataTableOfLinksIsNotFurniture) {
  // The names in a table of winners are links to their pages; a bare list
  // of links beside it is the region's furniture.
  std::string table = "<table><caption>Winners</caption><tr><th>Year</th><th>Names</th></tr>";
  for (int i = 0; i < 12; ++i) {
    table += "<tr><td>" + std::to_string(1990 + i) + "</td><td><ul><li><a href=\"/w" + std::to_string(i) + "a\">Winnerword " +
             std::to_string(i) + " Anna Lindqvist</a></li><li><a href=\"/w" + std::to_string(i) + "b\">Jonas Berg</a></li></ul></td></tr>";
  }
  table += "</table>";
  std::string links = "<ul>";
  for (int i = 0; i < 12; ++i) links += "<li><a href=\"/o" + std::to_string(i) + "\">Otherword prize " + std::to_string(i) + "</a></li>";
  links += "</ul>";
  std::string sections;
  for (int i = 0; i < 5; ++i) {
    sections += "<div class=\"part\"><p>Partword " + std::to_string(i) + ": " +
                testing::repeat("The prize is given each year by the academy in the old town hall. ", 2) + "</p></div>";
  }
  const std::string text = text_of(page("<title>Winners</title>", "<main>" + sections + table + links + "</main>"));
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(has(text, "Winnerword " + std::to_string(i) + " ")) << i << "\n" << text;
  EXPECT_FALSE(has(text, "Otherword")) << text;
}

TEST(ReadablePageKinds, APromotionThatHoldsThePageStays) {
  // The offers of a service page sit in blocks named like promotions; when
  // such a block holds more than all the page shows besides, it is the
  // page's own (the footer's text, never content, does not count against
  // it). A sidebar or a trail of breadcrumbs never is.
  const struct {
    const char* cls;
    bool kept;
  } cases[] = {
      {"promo-container", true},
      {"cta-banner", true},
      {"sidebar", false},
      {"breadcrumb-trail", false},
  };
  std::string offers;
  for (int i = 0; i < 5; ++i) {
    offers += "<div><h3>Offerword " + std::to_string(i) + "</h3><p>" +
              testing::repeat("Our people audit your controls and report in plain words. ", 3) + "</p></div>";
  }
  for (const auto& c : cases) {
    const std::string body = "<div class=\"intro\"><h1>Audit services</h1><p>" +
                             testing::repeat("We audit the books of firms large and small across the valley. ", 9) +
                             "</p></div><div class=\"" +
                             std::string(c.cls) + "\">" + offers + "</div><footer><p>" +
                             testing::repeat("Registered in the valley; offices open nine to five on weekdays. ", 24) +
                             "</p></footer>";
    const std::string text = text_of(page("<title>Audit services</title>", body));
    EXPECT_EQ(has(text, "Offerword 4"), c.kept) << c.cls << "\n" << text;
  }
}

TEST(ReadablePageKinds, PartsHiddenAtTheTopWaitForTheirScript) {
  const std::string story = "<p>Streamword: " + testing::repeat("The ferry runs again from April, the council says. ", 14) + "</p>";
  const struct {
    const char* name;
    std::string body;
    bool read;
  } cases[] = {
      {"a hidden part of the body", "<p>Loading</p><div style=\"display: none\">" + story + "</div>", true},
      {"a hidden part of the main region", "<main><p>Access denied</p><div style=\"display:none\">" + story + "</div></main>",
       true},
      {"a hidden block beside a shown article", "<article>" + testing::kArticleBody + "<p>" +
                                                    testing::repeat("More of the story itself, told at length. ", 12) +
                                                    "</p></article><div style=\"display:none\">" + story + "</div>",
       false},
      {"a hidden block deep in the page", "<p>Loading</p><div><div><div style=\"display:none\">" + story + "</div></div></div>",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has(text_of(page("<title>Ferry</title>", c.body)), "Streamword"), c.read) << c.name;
  }
}

}  // namespace
}  // namespace mirl::reading::readable::page_kind_tests
