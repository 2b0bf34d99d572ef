#pragma once
// A fetched page made into the article the reading library stores: X post
// pages read from their data attributes, WeChat articles from their js_content
// body with a small header, every other page through the readable-article
// extractor, with the page's Open Graph and title as fallbacks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/reading/fetch.hpp"

namespace mirl::reading {

struct ExtractedArticle {
  std::string title;
  std::string site_name;
  std::string excerpt;  // at most 160 characters and "…"
  std::optional<std::string> byline;
  std::optional<std::string> cover_url;  // as written in the page
  std::string content_html;              // sanitised
  std::optional<std::string> markdown;   // absent for X posts and WeChat articles
  std::uint32_t word_count = 0;
  std::uint32_t reading_minutes = 0;
};

// The placeholder body of a page that has an og:title and nothing readable.
inline constexpr std::string_view kNoBodyPlaceholder =
    "<p>这篇内容没有可提取的正文（可能是视频、图片消息或分享页）。可点「原文」继续阅读。</p>";

// FetchFailed on WeChat's own error page, ExtractFailed when nothing readable
// is found; nothing else fails.
Result<ExtractedArticle> extract_article(const FetchedPage& page, std::string_view article_url);

// The same for a page with no address of its own (an imported file): links
// and images stay as written, there is no host to name the site or title,
// and the page is never taken for a WeChat article by its address.
Result<ExtractedArticle> extract_local_page(const FetchedPage& page);

}  // namespace mirl::reading
