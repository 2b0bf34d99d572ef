// The chosen content copied and cleaned: clutter below the chosen blocks
// and blocks repeated word for word leave it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "reading/readable/extractor.hpp"
#include "support/readable_story.hpp"

namespace mirl::reading::readable::clean_tests {
namespace {

using namespace testing::story;

TEST(ReadableContent, ASectionRepeatedWordForWordIsKeptOnce) {
  const std::string section =
      "<section><h2>Crossings</h2><p>Repeatword: the ferry runs every hour in summer, and twice a day in winter, "
      "from the landing below the old mill.</p></section>";
  const auto count = [](const std::string& text, std::string_view word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  };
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
    const ReadableArticle a = run(page("<title>Ferry</title>", "<article>" + kBody + c.body + "</article>"));
    ASSERT_TRUE(a.text) << c.name;
    EXPECT_EQ(count(*a.text, "Repeatword"), c.copies) << c.name << "\n" << *a.text;
    ASSERT_TRUE(a.content) << c.name;
    EXPECT_EQ(count(*a.content, "Repeatword"), c.copies) << c.name;
  }
}

}  // namespace
}  // namespace mirl::reading::readable::clean_tests
