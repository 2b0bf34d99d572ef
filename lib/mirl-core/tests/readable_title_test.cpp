// The title that the extractor reads from a page's head and
// headings, on small hand-written pages.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reading/readable/extractor.hpp"
#include "support/article_text.hpp"
#include "util/html/dom.hpp"

namespace mirl::reading::readable::title_tests {
namespace {

// page() puts this text after a case's own body, so the headings under test come first and the
// page still has something to read when a case leaves its body empty.
const std::string& kBody = testing::kArticleBody;

// Head and body go in as written, with nothing escaped: a case that wants an ampersand in its text
// writes the entity itself and expects the plain sign back in the title.
std::string page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + kBody +
         "</body></html>";
}

// The address is fixed: a page below the root of a host that none of these titles spells. Cases
// whose outcome turns on the address go through expect_titles_at() instead. An empty result is
// unequal to an expected string, so a page left without a title fails its case.
std::optional<std::string> title_of(std::string_view head, std::string_view body) {
  return extract_readable(page(head, body), "https://pages.example.test/a/b.html").title;
}

// The texts are std::string rather than pointers so that a case can be joined from pieces that
// several cases share, such as a title element followed by a meta element.
struct Case {
  const char* name;
  std::string head, body;
  // Compared whole, so a case also pins the spaces, the kind of quotes and the decoded entities of
  // the result.
  std::string title;
};

// EXPECT_EQ rather than ASSERT_EQ lets the loop go on after a mismatch, so one run reports each
// failing case of the list by its name.
void expect_titles(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(title_of(c.head, c.body), c.title) << c.name;
}

// A page at an address of its own.
struct AddressedCase {
  const char* name;
  // Handed to the extractor next to the page text; the page is built by page(), not fetched from
  // here.
  const char* url;
  std::string head, body;
  std::string title;
};

// Works like expect_titles() but takes the address as an input, for rules where the host or the
// path can change which text is chosen.
void expect_titles_at(std::initializer_list<AddressedCase> cases) {
  for (const AddressedCase& c : cases) {
    EXPECT_EQ(extract_readable(page(c.head, c.body), c.url).title, c.title) << c.name;
  }
}

// The pilcrow and the hash go because each is the text of a link inside the heading that points to
// a fragment, and the space before the hash goes with it. In "Learn C#" the same sign is plain
// heading text, so a rule that cut a trailing hash by its character alone would break that case.
TEST(ReadableTitle, PermalinkMarkIsNoPartOfTheHeading) {
  expect_titles({
      {"pilcrow link", "<title>Fixtures | Quillkit manual | Quillkit</title>",
       "<h1>Fixtures<a class=\"headerlink\" href=\"#fixtures\">\u00b6</a></h1>", "Fixtures"},
      {"hash link after a space", "<title>Tracing HOWTO \u2014 Ferrolang manual</title>",
       "<h1>Tracing HOWTO <a href=\"#top\">#</a></h1>", "Tracing HOWTO"},
      {"a hash that ends a word stays", "<title>Learn C# from the start</title>", "<h1>Learn C#</h1>", "Learn C#"},
  });
}

// The heading is set against the parts between the title's separators. "Dunmore OS" begins the
// last part, "Dunmore OS Forums", so it counts as the logo and the first part becomes the title;
// "boxwright.test" is the whole last part, with the same result. Matching the last part is not
// enough by itself, though: "Rise of Podcasts in 2026" does so too and stays, because there the
// single word in front is the site's name.
TEST(ReadableTitle, HeadingThatNamesTheSiteIsTheLogo) {
  expect_titles({
      {"the title's last part",
       "<title>What became of Dunmore OS images in 2024 / Dunmore Discussion / Dunmore OS Forums</title>",
       "<h1>Dunmore OS</h1>", "What became of Dunmore OS images in 2024"},
      {"the title's last part whole",
       "<title>Discuss the Boxwright 3.2.0 update here - boxwright.test</title>", "<h1>boxwright.test</h1>",
       "Discuss the Boxwright 3.2.0 update here"},
      {"a site's name leading the title", "<title>Brightlead | Rise of Podcasts in 2026</title>",
       "<h1>Rise of Podcasts in 2026</h1>", "Rise of Podcasts in 2026"},
      // A heading that is a middle part is the page's own.
      {"a middle part is no site", "<title>Products - Reading Lamps - Lumen Fixtures Co</title>",
       "<h1>Reading Lamps</h1>", "Reading Lamps"},
  });
}

// A declared type of website lets the first part of the title win over the heading. Signs of an
// article turn this round: the type article, a publication time, or a BlogPosting in structured
// data each keep the heading, the last two even beside a type of website.
TEST(ReadableTitle, SitePagesTakeTheTitleOverASlogan) {
  const std::string title = "<title>Bulk Voice Calling | Callwire</title>";
  const std::string h1 = "<h1>Voice calling that grows without holding you back</h1>";
  expect_titles({
      {"a website page", title + "<meta property=\"og:type\" content=\"website\">", h1, "Bulk Voice Calling"},
      {"an article keeps its heading", title + "<meta property=\"og:type\" content=\"article\">", h1,
       "Voice calling that grows without holding you back"},
      {"a dated page keeps its heading",
       title + "<meta property=\"og:type\" content=\"website\">"
               "<meta property=\"article:published_time\" content=\"2025-02-20T14:19:26+00:00\">",
       h1, "Voice calling that grows without holding you back"},
      {"structured data of an article keeps its heading",
       title + "<meta property=\"og:type\" content=\"website\">"
               R"(<script type="application/ld+json">{"@type":"BlogPosting","author":"Ann"}</script>)",
       h1, "Voice calling that grows without holding you back"},
  });
}

// How much goes depends on the separator and on the words around it. A bar splits after two words,
// as in "Skyvault Storage", but not after the single word "Brightlead". A spaced hyphen needs a
// longer lead: the seven words before "Orkney Board" are enough, the two of "Ferrolang 2" are not.
// The six words before "March 2026" would be, yet a month with its year names the edition and
// stays, while "2020 Edition" behind a bar goes.
TEST(ReadableTitle, ComposedPartsLeaveTheLead) {
  expect_titles({
      {"title parts after the site's name went",
       "<title>Skyvault Storage | Object Storage Service | Skyvault</title>"
       "<meta property=\"og:site_name\" content=\"Skyvault\">",
       "", "Skyvault Storage"},
      {"a heading that copies the title",
       "<title>Best Piano Haulers in Leeds 2025 | Top 12 Firms | Carryhaul</title>",
       "<h1>Best Piano Haulers in Leeds 2025 | Top 12 Firms</h1>", "Best Piano Haulers in Leeds 2025"},
      {"a lead of one word is more often a name", "<title>Brightlead | Rise of Podcasts in 2026</title>", "",
       "Brightlead | Rise of Podcasts in 2026"},
      {"a spaced hyphen after three words", "<title>Advice for a new visitor to Orkney - Orkney Board</title>",
       "<h1>Advice for a new visitor to Orkney - Orkney Board</h1>", "Advice for a new visitor to Orkney"},
      {"a spaced hyphen after two words stays", "<title>Ferrolang 2 - What is new</title>",
       "<h1>Ferrolang 2 - What is new</h1>", "Ferrolang 2 - What is new"},
      {"the month of an edition stays", "<title>The Best Small Kettles under $40 - March 2026</title>",
       "<h1>The Best Small Kettles under $40 - March 2026</h1>", "The Best Small Kettles under $40 - March 2026"},
      {"a year's edition is a part of its own", "<title>Veltrano Open Headphones | 2020 Edition</title>",
       "<h1>Veltrano Open Headphones | 2020 Edition</h1>", "Veltrano Open Headphones"},
  });
}

// The h1 sits inside a header element, where a heading can also be a mere banner. It wins here
// because the title opens with the same two words followed by a colon, so neither the text after
// the colon nor the co-op's name is added.
TEST(ReadableTitle, HeadingThatTheTitleStartsWithBeforeAColon) {
  expect_titles({
      {"in the page's header",
       "<title>Scree Shoes: Shop Shoes for Scree &amp; Scrambling | Scarfell Co-op</title>",
       "<header><h1>Scree Shoes</h1></header>", "Scree Shoes"},
  });
}

// In UTF-8 the curly apostrophe and the en dash take three bytes each, their plain forms one. In
// the trailing case both stand before the site's name, so its offset in folded text is four bytes
// lower than in the title as written; in the leading case the dash alone shifts the rest by two.
// An offset found in one text must not be used on the other as it is.
TEST(ReadableTitle, SiteNameCutWhereTheTitleIsWrittenTypographically) {
  // Folding the curly apostrophe and the dash shortens the text; the cut
  // still falls between whole characters of the title as written.
  expect_titles({
      {"trailing",
       R"(<meta property="og:title" content="Tunewell’s official engineering blog – Tunewell Engineering">)"
       R"(<meta property="og:site_name" content="Tunewell Engineering">)",
       "", "Tunewell\u2019s official engineering blog"},
      {"leading", R"(<meta property="og:title" content="Gadget Parade – The finest fresh gadgets in town.">)"
                  R"(<meta property="og:site_name" content="Gadget Parade">)",
       "", "The finest fresh gadgets in town."},
  });
}

// Where heading and title element say the same words, the title element's quotes are the ones
// returned, so a curly apostrophe in the heading comes out plain. "Mentoring's results, weighed by
// the council" goes beyond the title element's words and therefore keeps its own curly one. With
// og:title alone there is no second spelling to follow.
TEST(ReadableTitle, QuotesAsTheTitleElementWritesThem) {
  expect_titles({
      {"plain in the title element, curly in the heading",
       "<title>Why Hasn't Mentoring Paid Off? | School Ledger</title>", "<h1>Why Hasn\u2019t Mentoring Paid Off?</h1>",
       "Why Hasn't Mentoring Paid Off?"},
      {"double quotes too", "<title>The verdict? \"Mixed\" - School Ledger</title>",
       "<h1>The verdict? \u201cMixed\u201d</h1>", "The verdict? \"Mixed\""},
      {"curly in both stays curly", "<title>Why Hasn\u2019t Mentoring Paid Off? | School Ledger</title>",
       "<h1>Why Hasn\u2019t Mentoring Paid Off?</h1>", "Why Hasn\u2019t Mentoring Paid Off?"},
      {"curly where the title element says other words",
       "<title>Mentoring results, weighed | School Ledger</title>",
       "<h1>Mentoring\u2019s results, weighed by the council</h1>", "Mentoring\u2019s results, weighed by the council"},
      {"curly in the only title given", R"(<meta property="og:title" content="A Newcomer’s Guide to Beekeeping">)", "",
       "A Newcomer\u2019s Guide to Beekeeping"},
  });
}

// What surrounds the title's words inside the heading decides. A one-word label with a colon, a
// bracketed source with a count, and a full date are dropped. A subtitle after a colon stays, and
// so does a year alone in front, unlike "Dec 18 2025". The seven words of "Our riders asked each
// other this week" are too many for a label, so that heading is kept whole.
TEST(ReadableTitle, HeadingThatDressesTheTitle) {
  expect_titles({
      {"a label before", "<meta name=\"twitter:title\" content=\"What do you check for in a bike pump?\">",
       "<h1>Thread: What do you check for in a bike pump?</h1>", "What do you check for in a bike pump?"},
      {"a source and a count after",
       "<title>Commuters Say Night Trains Now Run Late - Wirebrief</title>",
       "<h1>Commuters Say Night Trains Now Run Late (daily.example) 87</h1>",
       "Commuters Say Night Trains Now Run Late"},
      {"a day's date before", R"(<meta property="og:title" content="Planning a migration of the ledgers">)",
       "<h1>Dec 18 2025 Planning a migration of the ledgers</h1>", "Planning a migration of the ledgers"},
      // A heading that goes on where the title stops is the fuller name.
      {"a subtitle after is the heading's own", "<title>Shop Window Lighting | Lantern Studio</title>",
       "<h1>Shop Window Lighting: The Complete Handbook 2025</h1>", "Shop Window Lighting: The Complete Handbook 2025"},
      {"a year alone before is part of the heading",
       "<title>Kitchen Refit Cost Guide | Lantern Studio</title>",
       "<h1>2025 Kitchen Refit Cost Guide</h1>", "2025 Kitchen Refit Cost Guide"},
      {"a label of many words is no label", "<title>What do you check for in a bike pump? | Cycling Talk</title>",
       "<h1>Our riders asked each other this week: What do you check for in a bike pump?</h1>",
       "Our riders asked each other this week: What do you check for in a bike pump?"},
  });
}

// The declared site name is what makes the dash a separator: "Canvasly" stands behind it in the
// heading and is also og:site_name. "Endurance Work" stands behind a dash as well but names no
// site, so cutting at dashes without that check would lose half of the heading.
TEST(ReadableTitle, HeadingsOwnSiteNameGoes) {
  expect_titles({
      {"after a dash", R"(<meta property="og:site_name" content="Canvasly">)"
                       "<title>Reviewers\u2019 Pick: Top Exhibitions of 2025 \u2013 Canvasly - Canvasly</title>",
       "<h1>Reviewers\u2019 Pick: Top Exhibitions of 2025 \u2013 Canvasly</h1>",
       "Reviewers\u2019 Pick: Top Exhibitions of 2025"},
      {"a dash without the site's name stays",
       "<title>Rowing Drills for Novices \u2014 Endurance Work - Oarhouse Club</title>",
       "<h1>Rowing Drills for Novices \u2014 Endurance Work</h1>", "Rowing Drills for Novices \u2014 Endurance Work"},
  });
}

// A lone h1 in the page's header may be the page's name or a banner, and the title element is the
// judge. The first heading shares the words "Data Platform Headhunters" with it and wins; "Talent
// with a heartbeat" does not say what the title says and loses. A type of website or a second h1
// on the page also gives the choice back to the title.
TEST(ReadableTitle, LoneHeadingInThePageHeader) {
  const std::string title = "<title>Data Platform Headhunters - Bluegill Talent</title>";
  // Starts with the title's three words and then goes on, so the result shows which of the two
  // texts was picked.
  const std::string heading = "<header><h1>Data Platform Headhunters and Leadership Search</h1></header>";
  expect_titles({
      {"says what the title says", title, heading, "Data Platform Headhunters and Leadership Search"},
      {"on a website page the title", title + "<meta property=\"og:type\" content=\"website\">", heading,
       "Data Platform Headhunters"},
      {"other words are a banner", title, "<header><h1>Talent with a heartbeat</h1></header>",
       "Data Platform Headhunters"},
      {"not alone", title, heading + "<h1>Vacancies posted this week</h1>", "Data Platform Headhunters"},
  });
}

// Host and title part are compared with spaces and case set aside: "The Fern Company UK" spells
// theferncompanyuk, and "Pixelforge Official Site" only has to start with pixelforge. On
// shop.example.test the same Pixelforge title keeps its last part.
TEST(ReadableTitle, HostNamesTheSite) {
  // The three Threadly cases share title and heading and differ in address or type. Below the root
  // the site's slogan gives way to the heading; with the type website, or at the root, it stays.
  // The address with "?ref=home" still counts as the root, since its path is a single slash
  // whatever the query says. In the Riverdesk case the first h1 is the host itself, so the second
  // one names the page.
  expect_titles_at({
      {"the last part spells the host", "https://www.theferncompanyuk.test/c/garden",
       "<title>Potting Benches \u2013 The Fern Company UK</title>", "", "Potting Benches"},
      {"the last part starts with the host's name", "https://www.pixelforge.test/store/mini",
       R"(<meta property="og:title" content="Handheld Mini - Teal Refurbished - Pixelforge Official Site">)", "",
       "Handheld Mini - Teal Refurbished"},
      {"another host leaves it", "https://shop.example.test/store/mini",
       R"(<meta property="og:title" content="Handheld Mini - Teal Refurbished - Pixelforge Official Site">)", "",
       "Handheld Mini - Teal Refurbished - Pixelforge Official Site"},
      {"a leading part that names the host stays when nothing else names the page", "https://listwise.test/",
       "<title>Listwise | A Chore Planner to Tidy Your Week</title>", "",
       "Listwise | A Chore Planner to Tidy Your Week"},
      {"a title of the site's name and a slogan gives way to the heading",
       "https://www.threadly.test/r/baking/comments/1/tin/",
       "<title>Threadly - Where every topic finds friends</title>",
       "<header><h1>Fluted tart tin and wooden rolling pins</h1></header>", "Fluted tart tin and wooden rolling pins"},
      {"not on a page that calls itself a website", "https://www.threadly.test/r/baking/",
       "<title>Threadly - Where every topic finds friends</title><meta property=\"og:type\" content=\"website\">",
       "<header><h1>Fluted tart tin and wooden rolling pins</h1></header>",
       "Threadly - Where every topic finds friends"},
      {"not on the site's root", "https://www.threadly.test/?ref=home",
       "<title>Threadly - Where every topic finds friends</title>",
       "<header><h1>Fluted tart tin and wooden rolling pins</h1></header>",
       "Threadly - Where every topic finds friends"},
      {"a heading that is the site's address is its logo", "https://www.riverdesk.test/notes/1",
       R"(<meta property="og:title" content="Riverdesk"><meta property="og:site_name" content="Riverdesk">)",
       "<h1><a href=\"/\">riverdesk.test</a></h1><h1>Ferry timetable changes this spring</h1>",
       "Ferry timetable changes this spring"},
  });
}

// "Home" and "README" do not tell what the page is, so the name comes from the rest of the title,
// or from og:site_name when the title has no more. The word must be the whole part: "Homes to let
// around Leeds" merely begins with it. "About" is kept although the site's name is at hand.
TEST(ReadableTitle, PageCalledHomeTakesTheSitesName) {
  expect_titles({
      {"the rest of the title",
       R"(<title>Home - The Harbour Blog</title><meta property="og:title" content="Home">)", "", "The Harbour Blog"},
      {"a repository's front file", "<title>README | trail-guide</title>", "<h1>README</h1>", "trail-guide"},
      {"the site's name when the title says no more",
       R"(<title>Home</title><meta property="og:site_name" content="Harbour Notes">)", "", "Harbour Notes"},
      {"a name that only starts so stays", "<title>Homes to let around Leeds | Estates North</title>", "",
       "Homes to let around Leeds"},
      {"a page about the site is a page of its own", "<title>About | Harbour Notes</title>",
       R"(<meta property="og:site_name" content="Harbour Notes">)", "About"},
  });
}

TEST(ReadableTitle, AddressBeforeTheTitleIsTheSite) {
  expect_titles_at({
      {"the host's address", "https://www.ninaporter.test/notes/slow.html", "<title>ninaporter.test Slow Baking</title>",
       "", "Slow Baking"},
      {"another host's address stays", "https://notes.example.test/slow.html",
       "<title>ninaporter.test Slow Baking</title>", "", "ninaporter.test Slow Baking"},
      {"an address that labels the title stays", "https://www.bigstore.test/b/headphones",
       "<title>BigStore.test: Kettles &amp; Teapots for Every Shelf</title>", "",
       "BigStore.test: Kettles & Teapots for Every Shelf"},
  });
}

// "Harbour Data Blog" can be the page's heading or the site in front of the colon. og:title
// settles it when it equals the text after the colon; with no og:title, or with one that still
// carries the blog's name, the heading stays.
TEST(ReadableTitle, HeadingThatLeadsTheTitleOfAnotherIsTheSite) {
  const std::string title = "<title>Harbour Data Blog: Quiet evenings with tiny robots</title>";
  // The h2 words the subject differently from the title, so none of the expected texts can come
  // from it by accident.
  const std::string h1 = "<h1>Harbour Data Blog</h1><h2>Tiny robots, long nights</h2>";
  expect_titles({
      {"the other title is the rest", title + R"(<meta property="og:title" content="Quiet evenings with tiny robots">)",
       h1, "Quiet evenings with tiny robots"},
      {"no other title", title, h1, "Harbour Data Blog"},
      {"the other title says something else",
       title + R"(<meta property="og:title" content="Harbour Data Blog: tiny robots">)", h1, "Harbour Data Blog"},
  });
}

// Text inside button and style elements does not count as the heading's. "News" written in two
// spans becomes one word, but "Bora Bora" is a single run of text that the title element repeats
// as well, so dropping doubled words without looking further would break it.
TEST(ReadableTitle, HeadingsTextIsWhatItShows) {
  expect_titles({
      {"a button in the heading", "<title>quayside - Rust</title>",
       "<h1>Crate quayside<button title=\"Put crate path on the clipboard\">Take crate path</button></h1>",
       "Crate quayside"},
      {"a style in the heading", "<title>Ferry timetable changes | Harbour Notes</title>",
       "<h1><style>.t{font-weight:700}</style><span class=\"t\">Ferry timetable changes</span></h1>",
       "Ferry timetable changes"},
      {"written twice over for two screens", "<title>Harbour News - Breaking stories and more</title>",
       "<h1><span class=\"wide\">News</span> <span class=\"narrow\">News</span></h1>", "News"},
      {"a name that repeats itself stays", "<title>Bora Bora travel guide | Isles</title>", "<h1>Bora Bora</h1>",
       "Bora Bora"},
  });
}

// The headline in the structured data stops inside an open bracket, and the title element begins
// with the same text and goes on, so the longer one is taken. With "(Again)" the bracket is
// closed: the headline is complete and wins, although the two texts begin alike.
TEST(ReadableTitle, TitleCutShortInsideABracket) {
  const std::string whole = "<title>Mend It Monday: We Answer 3 Letters (Including One Tip That Lasts)</title>";
  // The last raw string needs its own delimiter because its text holds a closing bracket followed
  // by a quote, which would end a plain raw string early.
  expect_titles({
      {"the title element goes on",
       whole + R"(<script type="application/ld+json">{"@type":"BlogPosting","headline":)"
               R"("Mend It Monday: We Answer 3 Letters (Including"}</script>)",
       "", "Mend It Monday: We Answer 3 Letters (Including One Tip That Lasts)"},
      {"a closed bracket is whole",
       whole + R"(<script type="application/ld+json">{"@type":"BlogPosting","headline":)"
               R"ld("Mend It Monday: We Answer 3 Letters (Again)"}</script>)ld",
       "", "Mend It Monday: We Answer 3 Letters (Again)"},
  });
}

// The second h1 matches the title element up to its bracket, so the note goes and that heading is
// also preferred to the first. Where a separator and a site follow the bracket, as in "(March
// 2026) - Kiln Careers", only the site's part is cut and the note stays.
TEST(ReadableTitle, TitleThatIsTheHeadingWithABracketedNote) {
  expect_titles({
      {"a note after the heading", "<title>The Tear-and-Tape Puzzle (Ilse Varga)</title>",
       "<h1>Tearing and Taping:</h1><h1>The Tear-and-Tape Puzzle</h1>", "The Tear-and-Tape Puzzle"},
      {"a note inside a composed title stays",
       "<title>Remote Sound Designer Roles (March 2026) - Kiln Careers</title>",
       "<h1>Openings</h1><h1>Remote Sound Designer Roles</h1>", "Remote Sound Designer Roles (March 2026)"},
  });
}

// With nothing in front of the bar the first part is empty, so the title offers only the site and
// the heading has to name the page. "Device reviews" in front of the bar is enough for the title
// to win again.
TEST(ReadableTitle, TitleThatStartsWithItsSeparatorNamesOnlyTheSite) {
  expect_titles({
      {"the heading names the page", "<title>| Cogs &amp; Gears Magazine</title>", "<h1>Pocket Devices</h1>",
       "Pocket Devices"},
      {"a title of its own stays", "<title>Device reviews | Cogs &amp; Gears Magazine</title>",
       "<h1>Pocket Devices</h1>", "Device reviews"},
  });
}

// Length alone does not make a blurb. The English heading runs over two sentences and 40 words and
// loses to the title; the Chinese headline is long too but holds no sentence mark, and stays. A
// title that gives only the site and its slogan is worse than a blurb, so then the blurb is kept,
// even inside a header.
TEST(ReadableTitle, HeadingOfAParagraphsLengthIsABlurb) {
  const std::string blurb =
      "<h1>Wondering which garden projects repay their cost by 2023? Our planners compare what each bed, pond and "
      "path costs to build, how many whole weekends it needs, and which ones buyers notice first when they walk around "
      "the finished garden.</h1>";
  // The Chinese heading and its expected title are broken at different characters; adjacent
  // literals are joined, so both spell the same text.
  expect_titles_at({
      {"the title names the page", "https://www.seedbed.test/blog/garden-projects",
       "<title>The 10 Best Garden Projects of 2023 | Seedbed</title>", blurb, "The 10 Best Garden Projects of 2023"},
      {"a heading of a few words still leads", "https://www.seedbed.test/blog/garden-projects",
       "<title>The 10 Best Garden Projects of 2023 | Seedbed</title>", "<h1>Best garden projects of 2023</h1>",
       "Best garden projects of 2023"},
      {"a long headline of one sentence is no blurb", "https://www.seedbed.test/news/ferry",
       "<title>渡轮 时刻表 | 港口新闻</title>",
       "<h1>渡轮 市政府今天宣布跨河渡轮将在明年"
       "春天恢复运营并在夏天开始试运行新的班"
       "次</h1>",
       "渡轮 市政府今天宣布跨河渡轮将在明年春"
       "天恢复运营并在夏天开始试运行新的班次"},
      {"kept when the title only names the site", "https://www.seedbed.test/r/garden/comments/1/",
       "<title>Seedbed - The hub of gardening</title>", "<header>" + blurb + "</header>",
       "Wondering which garden projects repay their cost by 2023? Our planners compare what each bed, pond and path "
       "costs to build, how many whole weekends it needs, and which ones buyers notice first when they walk around the "
       "finished garden."},
  });
}

// Heading and headline agree, so the title element wins only by adding a number at one end: "8" in
// front or "2025" behind. "This Year" adds words, and "Harbour Photography: 8 New Styles" has the
// shared words in another order, so both leave the heading in place.
TEST(ReadableTitle, TitleThatAddsACountOrAYearIsTheFullerName) {
  const std::string ld =
      R"(<script type="application/ld+json">{"@type":"Article","headline":"New Styles in Harbour Photography"}</script>)";
  const std::string h1 = "<h1>New Styles in Harbour Photography</h1>";
  expect_titles({
      {"a count before", "<title>8 New Styles in Harbour Photography - Flatland Studio</title>" + ld, h1,
       "8 New Styles in Harbour Photography"},
      {"a year after", "<title>New Styles in Harbour Photography 2025</title>" + ld, h1,
       "New Styles in Harbour Photography 2025"},
      {"other words added leave the heading", "<title>New Styles in Harbour Photography This Year</title>" + ld, h1,
       "New Styles in Harbour Photography"},
      {"numbers in another order leave the heading", "<title>Harbour Photography: 8 New Styles</title>" + ld, h1,
       "New Styles in Harbour Photography"},
  });
}

// A dash after a lead of three words splits the title element but not og:title, where the cut
// would reduce the question to "New to Kayaking". A lead of four words, "New to Sea Kayaking", is
// long enough for og:title to be split as well.
TEST(ReadableTitle, SharedTitleKeepsAShortLead) {
  // Used in the first and the third case, so the same words are seen once in og:title and once in
  // the title element with two more parts behind them.
  const std::string question = "New to Kayaking \u2013 Best First Boat Suggestions?";
  expect_titles({
      {"a lead of three words in a title for sharing",
       R"(<meta property="og:title" content=")" + question + R"(">)", "", question},
      {"a lead of four words in a title for sharing",
       "<meta property=\"og:title\" content=\"New to Sea Kayaking \u2013 Best First Boat Suggestions?\">",
       "", "New to Sea Kayaking"},
      {"the title element's lead of three words", "<title>" + question + " - Site Feedback - Paddle Forum</title>", "",
       "New to Kayaking"},
  });
}

// Title element and og:site_name say the same and no more. At the root that is the page's name,
// and "Posts" does not replace it; at "/t/ferry" the heading is the only text that tells which
// page this is.
TEST(ReadableTitle, SitesNameIsTheNameOfItsRoot) {
  const std::string head = R"(<title>Harbour Community</title><meta property="og:site_name" content="Harbour Community">)";
  expect_titles_at({
      {"at the root", "https://www.harbour.test/", head, "<h1>Posts</h1>", "Harbour Community"},
      {"elsewhere the heading", "https://www.harbour.test/t/ferry", head, "<h1>Ferry timetable changes</h1>",
       "Ferry timetable changes"},
  });
}

// "View topic" and "View thread" go only as whole parts. In the first case the forum and the label
// both stand in front, so the subject comes from the end of the title instead of its start. In
// "How to view topic maps" the same words lie inside a part and stay.
TEST(ReadableTitle, ForumsLabelForTheKindOfPageGoes) {
  expect_titles({
      {"between the forum and the subject", "<title>Harbour Forum \u2022 View topic - Ferry timetable changes</title>",
       "", "Ferry timetable changes"},
      {"leading", "<title>View thread - Ferry timetable changes this spring - Harbour Forum</title>", "",
       "Ferry timetable changes this spring"},
      {"words that only say it", "<title>How to view topic maps | Atlas Docs</title>", "", "How to view topic maps"},
  });
}

// Title and heading are the same text here, and a heading that repeats the title is otherwise
// dropped from the content. For this post that would leave nothing to read.
TEST(ReadableContent, PostThatIsItsHeadingAloneKeepsIt) {
  // A link shared with its title: the heading is all there is to read.
  const std::string heading =
      "Harbour board to carriers abroad: if you delay our cargo crews, we will delay yours here, the director "
      "says as the board asks the public for comment on berth access between the two shores of the strait";
  // Built by hand instead of with page(), which would add article text behind the heading and so
  // remove the condition under test.
  const std::string html = "<!DOCTYPE html><html><head><title>Board - Front page</title></head><body><main><article>"
                           "<h1>" + heading + "</h1></article></main></body></html>";
  // Passed as the last argument and filled by the extractor; the stored text is read from it
  // below.
  std::optional<ContentTree> tree;
  const ReadableArticle a = extract_readable(html, "https://www.board.test/r/news/1/", {}, tree);
  ASSERT_TRUE(a.content);
  // ASSERT and not EXPECT, since the lines below dereference the tree.
  ASSERT_TRUE(tree);
  EXPECT_EQ(a.title, heading);
  // The content as the library stores it: after the pass that drops a heading repeating the title.
  const std::string text = tree->doc.text_content(tree->container);
  EXPECT_NE(text.find("cargo crews"), std::string::npos) << html::serialize(tree->doc, tree->container);
}

// Inside a script element the HTML parser leaves entities alone, so the JSON strings still hold
// them as written. Both the headline and an image given as a plain string have to be decoded;
// otherwise the second query parameter of the image would be called "amp;h" instead of "h".
TEST(ReadableStructuredData, ImageAddressGivenAsTextIsDecodedLikeTheRest) {
  const std::string ld = R"(<script type="application/ld+json">{"@type":"NewsArticle","headline":"Ferry &amp; port",)"
                         R"("image":"https://img.example.test/a.jpg?w=1&amp;h=2"}</script>)";
  // The case brings no title element and no heading of its own, so the expected title has to come
  // from the headline.
  const ReadableArticle a = extract_readable(page(ld, ""), "https://pages.example.test/a/b.html");
  EXPECT_EQ(a.title, "Ferry & port");
  EXPECT_EQ(a.image, "https://img.example.test/a.jpg?w=1&h=2");
}

}  // namespace
}  // namespace mirl::reading::readable::title_tests
