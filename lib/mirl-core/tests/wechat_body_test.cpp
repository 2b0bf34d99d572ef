// The WeChat body search: what it finds, and that its work grows with the
// page rather than with the page squared.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reading/wechat_body.hpp"

namespace wechat_body_test {
namespace {

using mirl::reading::wechat_body;

constexpr std::string_view kText = "二十个字以上的正文内容，用来满足正文的最短长度要求。";

TEST(WechatBody, FindsTheBodyDivAndItsOwnEnd) {
  const std::string t(kText);
  struct Case {
    const char* what;
    std::string page;
    std::optional<std::string> body;
  } cases[] = {
      {"nested divs close in order", "<div class=a><div id=\"js_content\"> <div><p>" + t + "</p></div> </div>tail</div>",
       "<div><p>" + t + "</p></div>"},
      {"single quotes and the class name", "<div class='rich_media_content'>" + t + "</div>", t},
      {"id in single quotes", "<div id='js_content'>" + t + "</div><div>after</div>", t},
      {"divider tags do not count", "<div id=\"js_content\"><divider>" + t + "</divider></divx></div>after",
       "<divider>" + t + "</divider></divx>"},
      {"no closing tag runs to the end", "<div id=\"js_content\">" + t + "<divx<divx<divx", t + "<divx<divx<divx"},
      {"an opening tag left open", "<div id=\"js_content\">" + t + "<div class=", std::nullopt},
      {"a closing tag left open", "<div id=\"js_content\"><div>" + t + "</div ", std::nullopt},
      {"too little text", "<div id=\"js_content\"><p>short</p></div>", std::nullopt},
      {"no such div", "<div id=\"other\">" + t + "</div>", std::nullopt},
      {"the marker outside a div tag", "<p id=\"js_content\">" + t + "</p>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = wechat_body(c.page);
    ASSERT_EQ(got.has_value(), c.body.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.body);
    }
  }
}

// The page a hostile site can serve: many tags that look like divs and count
// as none, and no closing tag.
std::string hostile(std::size_t tags) {
  std::string page = "<div id=\"js_content\">" + std::string(kText);
  for (std::size_t i = 0; i < tags; ++i) page += "<divx";
  return page;
}

std::size_t scanned_for(const std::string& page) {
  std::size_t scanned = 0;
  EXPECT_TRUE(wechat_body(page, &scanned).has_value());
  return scanned;
}

TEST(WechatBody, HostileTagsAreScannedOnce) {
  struct Case {
    const char* what;
    std::string (*page)(std::size_t);
  } cases[] = {
      {"<divx without a closing tag", &hostile},
      {"</divx without an opening tag",
       [](std::size_t n) {
         std::string page = "<div id=\"js_content\">" + std::string(kText);
         for (std::size_t i = 0; i < n; ++i) page += "</divx";
         return page;
       }},
      {"both, interleaved",
       [](std::size_t n) {
         std::string page = "<div id=\"js_content\">" + std::string(kText);
         for (std::size_t i = 0; i < n; ++i) page += "<divx</divx";
         return page;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string small = c.page(20'000);
    const std::string large = c.page(40'000);
    const std::size_t once = scanned_for(small);
    const std::size_t twice = scanned_for(large);
    // Each search looks at each byte at most once: a few passes over the
    // page, and doubling the page doubles the work.
    EXPECT_LE(once, 3 * small.size());
    EXPECT_LE(twice, 3 * large.size());
    EXPECT_LE(static_cast<double>(twice), 2.2 * static_cast<double>(once));
  }
}

}  // namespace
}  // namespace wechat_body_test
