#pragma once
// Posts on X as a small synthetic page built from two public JSON services
// (the post JSON service first, the embedding service second), long-form
// articles included. Every failure is silent: nothing means "fetch the link
// as an ordinary page".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/http.hpp"
#include "mirl/json.hpp"

namespace mirl::reading {

// Larger JSON answers are cut off and count as no answer.
inline constexpr std::size_t kMaxXJsonBytes = 4'194'304;

// The synthetic page of an X post, or nothing. At most two requests, through
// `client` (its address and redirect rules).
std::optional<std::string> fetch_x_post_page(const http::Client& client, std::string_view status_id);

// GET with Accept "application/json": a 2xx answer that parses, else nothing.
std::optional<json::Value> fetch_json(const http::Client& client, std::string_view address);

// One line of HTML: the title element, the cover meta when a cover is given
// (an empty one too) and the `article` element with id "x-tweet".
std::string x_tweet_page(std::string_view author, std::string_view handle, std::string_view title,
                         std::string_view body_html, const std::optional<std::string>& cover);

// The first line that is not blank, trimmed; the whole text when none is.
std::string first_nonempty_line(std::string_view text);

// Each non-blank line, trimmed and escaped, as a paragraph.
std::string text_to_paragraphs(std::string_view text);

// Each address as a figure with one image.
std::string photos_to_figures(const std::vector<std::string>& urls);

// The urls of the post's media/all items of type "photo".
std::vector<std::string> photo_urls_of_post(const json::Value& post);

// The media_url_https of each item of the embedding answer's mediaDetails.
std::vector<std::string> photo_urls_of_embed(const json::Value& media_details);

// Whether the post's media/all holds an item of type "video".
bool tweet_has_video(const json::Value& post);

// The member when its content/blocks is a non-empty array.
const json::Value* article_with_blocks(const json::Value* member);

// The text when it begins with "http".
std::optional<std::string> http_prefixed(std::optional<std::string_view> text);

// A long-form article's rich-text blocks as one HTML fragment; the empty text
// when nothing converts. Never fails.
std::string x_article_blocks_to_html(const json::Value& article);

}  // namespace mirl::reading
