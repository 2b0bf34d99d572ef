#pragma once
// A page for the extractor's tests: a document around a head and a body,
// read at an address that does not say what the page is.

#include <string>
#include <string_view>

#include "reading/readable/extractor.hpp"
#include "support/article_text.hpp"

namespace mirl::testing::story {

inline constexpr std::string_view kBase = "https://news.example.test/ferry/crossing.html";

inline const std::string& kBody = kArticleBody;

inline std::string page(std::string_view head, std::string_view body) {
  return "<!DOCTYPE html><html><head>" + std::string(head) + "</head><body>" + std::string(body) + "</body></html>";
}

inline reading::readable::ReadableArticle run(std::string_view html,
                                              const reading::readable::ReadableOptions& options = {}) {
  return reading::readable::extract_readable(html, kBase, options);
}

inline std::string text_of(const reading::readable::ReadableArticle& a) { return a.text.value_or(""); }

}  // namespace mirl::testing::story
