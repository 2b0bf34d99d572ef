// The title and author that the extractor reads from a page's head and
// headings, on small hand-written pages.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reading/readable/extractor.hpp"
#include "support/article_text.hpp"
#include "util/html/dom.hpp"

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

// A page at an address of its own.
struct AddressedCase {
  const char* name;
  const char* url;
  std::string head, body;
  std::string title;
};

void expect_titles_at(std::initializer_list<AddressedCase> cases) {
  for (const AddressedCase& c : cases) {
    EXPECT_EQ(extract_readable(page(c.head, c.body), c.url).title, c.title) << c.name;
  }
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
      {"the month of an edition stays", "<title>The Best Cheap Earbuds under $50 - March 2026</title>",
       "<h1>The Best Cheap Earbuds under $50 - March 2026</h1>", "The Best Cheap Earbuds under $50 - March 2026"},
      {"a year's edition is a part of its own", "<title>Sundara Planar Headphones | 2020 Edition</title>",
       "<h1>Sundara Planar Headphones | 2020 Edition</h1>", "Sundara Planar Headphones"},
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

TEST(ReadableTitle, QuotesAsTheTitleElementWritesThem) {
  expect_titles({
      {"plain in the title element, curly in the heading",
       "<title>Why Hasn't Tutoring Worked Better? | Ed Weekly</title>", "<h1>Why Hasn\u2019t Tutoring Worked Better?</h1>",
       "Why Hasn't Tutoring Worked Better?"},
      {"double quotes too", "<title>The results? \"Sobering\" - Ed Weekly</title>",
       "<h1>The results? \u201cSobering\u201d</h1>", "The results? \"Sobering\""},
      {"curly in both stays curly", "<title>Why Hasn\u2019t Tutoring Worked Better? | Ed Weekly</title>",
       "<h1>Why Hasn\u2019t Tutoring Worked Better?</h1>", "Why Hasn\u2019t Tutoring Worked Better?"},
      {"curly where the title element says other words",
       "<title>Tutoring results, reviewed | Ed Weekly</title>",
       "<h1>Tutoring\u2019s results, reviewed by the district</h1>", "Tutoring\u2019s results, reviewed by the district"},
      {"curly in the only title given", R"(<meta property="og:title" content="A Beginner’s Guide to Skincare">)", "",
       "A Beginner\u2019s Guide to Skincare"},
  });
}

TEST(ReadableTitle, HeadingThatDressesTheTitle) {
  expect_titles({
      {"a label before", "<meta name=\"twitter:title\" content=\"What do you look for in a web host?\">",
       "<h1>Thread: What do you look for in a web host?</h1>", "What do you look for in a web host?"},
      {"a source and a count after",
       "<title>Graduates Find Degrees No Longer Guarantee Jobs - Newsdesk</title>",
       "<h1>Graduates Find Degrees No Longer Guarantee Jobs (times.example) 87</h1>",
       "Graduates Find Degrees No Longer Guarantee Jobs"},
      {"a day's date before", R"(<meta property="og:title" content="Preparing a transition in the archive">)",
       "<h1>Dec 18 2025 Preparing a transition in the archive</h1>", "Preparing a transition in the archive"},
      // A heading that goes on where the title stops is the fuller name.
      {"a subtitle after is the heading's own", "<title>Mobile Interface Design | Studio Notes</title>",
       "<h1>Mobile Interface Design: The Ultimate Guide 2025</h1>", "Mobile Interface Design: The Ultimate Guide 2025"},
      {"a year alone before is part of the heading",
       "<title>Software Development Price Guide | Studio Notes</title>",
       "<h1>2025 Software Development Price Guide</h1>", "2025 Software Development Price Guide"},
      {"a label of many words is no label", "<title>What do you look for in a web host? | Hosting Talk</title>",
       "<h1>Our members asked one another this week: What do you look for in a web host?</h1>",
       "Our members asked one another this week: What do you look for in a web host?"},
  });
}

TEST(ReadableTitle, HeadingsOwnSiteNameGoes) {
  expect_titles({
      {"after a dash", R"(<meta property="og:site_name" content="Artlyst">)"
                       "<title>Critics\u2019 Choice: Best Shows of 2025 \u2013 Artlyst - Artlyst</title>",
       "<h1>Critics\u2019 Choice: Best Shows of 2025 \u2013 Artlyst</h1>", "Critics\u2019 Choice: Best Shows of 2025"},
      {"a dash without the site's name stays",
       "<title>Gym Workouts for Beginners \u2014 Strength Training - Gold Gym</title>",
       "<h1>Gym Workouts for Beginners \u2014 Strength Training</h1>", "Gym Workouts for Beginners \u2014 Strength Training"},
  });
}

TEST(ReadableTitle, LoneHeadingInThePageHeader) {
  const std::string title = "<title>Machine Learning Recruiters - Redfish Staffing</title>";
  const std::string heading = "<header><h1>Machine Learning Recruiters and Executive Search</h1></header>";
  expect_titles({
      {"says what the title says", title, heading, "Machine Learning Recruiters and Executive Search"},
      {"on a website page the title", title + "<meta property=\"og:type\" content=\"website\">", heading,
       "Machine Learning Recruiters"},
      {"other words are a banner", title, "<header><h1>Hiring made human</h1></header>", "Machine Learning Recruiters"},
      {"not alone", title, heading + "<h1>Open roles this month</h1>", "Machine Learning Recruiters"},
  });
}

TEST(ReadableTitle, HostNamesTheSite) {
  expect_titles_at({
      {"the last part spells the host", "https://www.thebushcompanyusa.test/c/outdoor",
       "<title>Outdoor Gear \u2013 The Bush Company USA</title>", "", "Outdoor Gear"},
      {"the last part starts with the host's name", "https://www.nintendo.test/store/lite",
       R"(<meta property="og:title" content="Switch Lite - Coral Refurbished - Nintendo Official Site">)", "",
       "Switch Lite - Coral Refurbished"},
      {"another host leaves it", "https://shop.example.test/store/lite",
       R"(<meta property="og:title" content="Switch Lite - Coral Refurbished - Nintendo Official Site">)", "",
       "Switch Lite - Coral Refurbished - Nintendo Official Site"},
      {"a leading part that names the host stays when nothing else names the page", "https://todoist.test/",
       "<title>Todoist | A To-Do List to Organize Your Work</title>", "",
       "Todoist | A To-Do List to Organize Your Work"},
      {"a title of the site's name and a slogan gives way to the heading",
       "https://www.reddit.test/r/cooking/comments/1/pan/", "<title>Reddit - The heart of the internet</title>",
       "<header><h1>Enameled cast iron pan and metal spoons</h1></header>", "Enameled cast iron pan and metal spoons"},
      {"not on a page that calls itself a website", "https://www.reddit.test/r/cooking/",
       "<title>Reddit - The heart of the internet</title><meta property=\"og:type\" content=\"website\">",
       "<header><h1>Enameled cast iron pan and metal spoons</h1></header>", "Reddit - The heart of the internet"},
      {"not on the site's root", "https://www.reddit.test/?ref=home", "<title>Reddit - The heart of the internet</title>",
       "<header><h1>Enameled cast iron pan and metal spoons</h1></header>", "Reddit - The heart of the internet"},
      {"a heading that is the site's address is its logo", "https://www.riverdesk.test/notes/1",
       R"(<meta property="og:title" content="Riverdesk"><meta property="og:site_name" content="Riverdesk">)",
       "<h1><a href=\"/\">riverdesk.test</a></h1><h1>Ferry timetable changes this spring</h1>",
       "Ferry timetable changes this spring"},
  });
}

TEST(ReadableTitle, PageCalledHomeTakesTheSitesName) {
  expect_titles({
      {"the rest of the title",
       R"(<title>Home - The Harbour Blog</title><meta property="og:title" content="Home">)", "", "The Harbour Blog"},
      {"a repository's front file", "<title>README | trail-guide</title>", "<h1>README</h1>", "trail-guide"},
      {"the site's name when the title says no more",
       R"(<title>Home</title><meta property="og:site_name" content="Harbour Notes">)", "", "Harbour Notes"},
      {"a name that only starts so stays", "<title>Homes for sale in Leeds | Estates North</title>", "",
       "Homes for sale in Leeds"},
      {"a page about the site is a page of its own", "<title>About | Harbour Notes</title>",
       R"(<meta property="og:site_name" content="Harbour Notes">)", "About"},
  });
}

TEST(ReadableTitle, AddressBeforeTheTitleIsTheSite) {
  expect_titles_at({
      {"the host's address", "https://www.davidsmith.test/notes/vibe.html", "<title>davidsmith.test Vibe Coding</title>",
       "", "Vibe Coding"},
      {"another host's address stays", "https://notes.example.test/vibe.html",
       "<title>davidsmith.test Vibe Coding</title>", "", "davidsmith.test Vibe Coding"},
      {"an address that labels the title stays", "https://www.bigstore.test/b/headphones",
       "<title>BigStore.test: Headphones &amp; Earbuds for Every Ear</title>", "",
       "BigStore.test: Headphones & Earbuds for Every Ear"},
  });
}

TEST(ReadableTitle, HeadingThatLeadsTheTitleOfAnotherIsTheSite) {
  const std::string title = "<title>Harbour Data Blog: Small adventures with small models</title>";
  const std::string h1 = "<h1>Harbour Data Blog</h1><h2>Small is the new large</h2>";
  expect_titles({
      {"the other title is the rest", title + R"(<meta property="og:title" content="Small adventures with small models">)",
       h1, "Small adventures with small models"},
      {"no other title", title, h1, "Harbour Data Blog"},
      {"the other title says something else",
       title + R"(<meta property="og:title" content="Harbour Data Blog: small models">)", h1, "Harbour Data Blog"},
  });
}

TEST(ReadableTitle, HeadingsTextIsWhatItShows) {
  expect_titles({
      {"a button in the heading", "<title>tokio - Rust</title>",
       "<h1>Crate tokio<button title=\"Copy item path to clipboard\">Copy item path</button></h1>", "Crate tokio"},
      {"a style in the heading", "<title>Ferry timetable changes | Harbour Notes</title>",
       "<h1><style>.t{font-weight:700}</style><span class=\"t\">Ferry timetable changes</span></h1>",
       "Ferry timetable changes"},
      {"written twice over for two screens", "<title>Harbour News - Breaking stories and more</title>",
       "<h1><span class=\"wide\">News</span> <span class=\"narrow\">News</span></h1>", "News"},
      {"a name that repeats itself stays", "<title>Bora Bora travel guide | Isles</title>", "<h1>Bora Bora</h1>",
       "Bora Bora"},
  });
}

TEST(ReadableTitle, TitleCutShortInsideABracket) {
  const std::string whole = "<title>Fix It Friday: We Help 4 Readers (Including One Trick That Works)</title>";
  expect_titles({
      {"the title element goes on",
       whole + R"(<script type="application/ld+json">{"@type":"BlogPosting","headline":)"
               R"("Fix It Friday: We Help 4 Readers (Including"}</script>)",
       "", "Fix It Friday: We Help 4 Readers (Including One Trick That Works)"},
      {"a closed bracket is whole",
       whole + R"(<script type="application/ld+json">{"@type":"BlogPosting","headline":)"
               R"ld("Fix It Friday: We Help 4 Readers (Again)"}</script>)ld",
       "", "Fix It Friday: We Help 4 Readers (Again)"},
  });
}

TEST(ReadableTitle, TitleThatIsTheHeadingWithABracketedNote) {
  expect_titles({
      {"a note after the heading", "<title>The Fold-and-Cut Problem (Erik Demaine)</title>",
       "<h1>Folding and Unfolding:</h1><h1>The Fold-and-Cut Problem</h1>", "The Fold-and-Cut Problem"},
      {"a note inside a composed title stays",
       "<title>Remote Software Engineer Jobs (March 2026) - Arc Careers</title>",
       "<h1>Openings</h1><h1>Remote Software Engineer Jobs</h1>", "Remote Software Engineer Jobs (March 2026)"},
  });
}

TEST(ReadableTitle, TitleThatStartsWithItsSeparatorNamesOnlyTheSite) {
  expect_titles({
      {"the heading names the page", "<title>| Nuts &amp; Bolts Magazine</title>", "<h1>Electronic Gadgets</h1>",
       "Electronic Gadgets"},
      {"a title of its own stays", "<title>Gadget reviews | Nuts &amp; Bolts Magazine</title>",
       "<h1>Electronic Gadgets</h1>", "Gadget reviews"},
  });
}

TEST(ReadableTitle, HeadingOfAParagraphsLengthIsABlurb) {
  const std::string blurb =
      "<h1>Learn which garden projects pay back the most in 2023? Get expert tips on how to plan, budget and "
      "choose garden projects, and we will help you learn everything you need to know about the value of your "
      "garden project.</h1>";
  expect_titles_at({
      {"the title names the page", "https://www.sprout.test/blog/garden-projects",
       "<title>The 10 Best Garden Projects of 2023 | Sprout</title>", blurb, "The 10 Best Garden Projects of 2023"},
      {"a heading of a few words still leads", "https://www.sprout.test/blog/garden-projects",
       "<title>The 10 Best Garden Projects of 2023 | Sprout</title>", "<h1>Best garden projects of 2023</h1>",
       "Best garden projects of 2023"},
      {"a long headline of one sentence is no blurb", "https://www.sprout.test/news/ferry",
       "<title>渡轮 时刻表 | 港口新闻</title>",
       "<h1>渡轮 市政府今天宣布跨河渡轮将在明年"
       "春天恢复运营并在夏天开始试运行新的班"
       "次</h1>",
       "渡轮 市政府今天宣布跨河渡轮将在明年春"
       "天恢复运营并在夏天开始试运行新的班次"},
      {"kept when the title only names the site", "https://www.sprout.test/r/garden/comments/1/",
       "<title>Sprout - The heart of gardening</title>", "<header>" + blurb + "</header>",
       "Learn which garden projects pay back the most in 2023? Get expert tips on how to plan, budget and choose "
       "garden projects, and we will help you learn everything you need to know about the value of your garden "
       "project."},
  });
}

TEST(ReadableTitle, TitleThatAddsACountOrAYearIsTheFullerName) {
  const std::string ld =
      R"(<script type="application/ld+json">{"@type":"Article","headline":"Recent Trends in Harbour Photography"}</script>)";
  const std::string h1 = "<h1>Recent Trends in Harbour Photography</h1>";
  expect_titles({
      {"a count before", "<title>8 Recent Trends in Harbour Photography - Flatland Studio</title>" + ld, h1,
       "8 Recent Trends in Harbour Photography"},
      {"a year after", "<title>Recent Trends in Harbour Photography 2025</title>" + ld, h1,
       "Recent Trends in Harbour Photography 2025"},
      {"other words added leave the heading", "<title>Recent Trends in Harbour Photography This Year</title>" + ld, h1,
       "Recent Trends in Harbour Photography"},
      {"numbers in another order leave the heading", "<title>Harbour Photography: 8 Recent Trends</title>" + ld, h1,
       "Recent Trends in Harbour Photography"},
  });
}

TEST(ReadableTitle, SharedTitleKeepsAShortLead) {
  const std::string question = "New to Telescopes \u2013 Best First Scope Recommendations?";
  expect_titles({
      {"a lead of three words in a title for sharing",
       R"(<meta property="og:title" content=")" + question + R"(">)", "", question},
      {"a lead of four words in a title for sharing",
       "<meta property=\"og:title\" content=\"New to Backyard Telescopes \u2013 Best First Scope Recommendations?\">",
       "", "New to Backyard Telescopes"},
      {"the title element's lead of three words", "<title>" + question + " - Site Feedback - Astro Forum</title>", "",
       "New to Telescopes"},
  });
}

TEST(ReadableTitle, SitesNameIsTheNameOfItsRoot) {
  const std::string head = R"(<title>Harbour Community</title><meta property="og:site_name" content="Harbour Community">)";
  expect_titles_at({
      {"at the root", "https://www.harbour.test/", head, "<h1>Posts</h1>", "Harbour Community"},
      {"elsewhere the heading", "https://www.harbour.test/t/ferry", head, "<h1>Ferry timetable changes</h1>",
       "Ferry timetable changes"},
  });
}

TEST(ReadableTitle, ForumsLabelForTheKindOfPageGoes) {
  expect_titles({
      {"between the forum and the subject", "<title>Harbour Forum \u2022 View topic - Ferry timetable changes</title>",
       "", "Ferry timetable changes"},
      {"leading", "<title>View thread - Ferry timetable changes this spring - Harbour Forum</title>", "",
       "Ferry timetable changes this spring"},
      {"words that only say it", "<title>How to view topic maps | Atlas Docs</title>", "", "How to view topic maps"},
  });
}

TEST(ReadableContent, PostThatIsItsHeadingAloneKeepsIt) {
  // A link shared with its title: the heading is all there is to read.
  const std::string heading =
      "Regulator to operators abroad: if you restrict our satellite providers, we will restrict yours here, the "
      "chair says as the agency asks the public for comment on market access between the two sides of the ocean";
  const std::string html = "<!DOCTYPE html><html><head><title>Board - Front page</title></head><body><main><article>"
                           "<h1>" + heading + "</h1></article></main></body></html>";
  std::optional<ContentTree> tree;
  const ReadableArticle a = extract_readable(html, "https://www.board.test/r/news/1/", {}, tree);
  ASSERT_TRUE(a.content);
  ASSERT_TRUE(tree);
  EXPECT_EQ(a.title, heading);
  // The content as the library stores it: after the pass that drops a heading repeating the title.
  const std::string text = tree->doc.text_content(tree->container);
  EXPECT_NE(text.find("satellite providers"), std::string::npos) << html::serialize(tree->doc, tree->container);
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
