#pragma once
// Every way an article enters the library besides quick notes and pulls. The
// URL is the identity: adding what is stored gives back the stored row, also
// when a concurrent add of the same URL wins the insert.

#include <optional>
#include <string>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/reading/fetch.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::reading {

// The id of the row stored under exactly this url text, if any.
Result<std::optional<std::string>> find_article_by_url(const ReadingStore& store, std::string_view url);

// Fetches, extracts and stores the page with its images; nothing is fetched
// for a stored URL.
Result<ReadingArticleDetail> add_article_from_url(const ReadingStore& store, std::string_view url);

// A 'pending' placeholder titled with the host (and port) for the parse
// queue; no network request.
Result<ReadingArticleDetail> quick_add_article(const ReadingStore& store, std::string_view url);

// Extracts, downloads the images and inserts a row for a page known not to be
// stored. All network work is done before the database is opened.
Result<ReadingArticleDetail> persist_fetched_article(const ReadingStore& store, std::string_view url,
                                                     const FetchedPage& page);

// HTML and Markdown files become articles under their content's url; other
// text files become quick notes titled with the file stem.
Result<ReadingArticleDetail> import_local_file(const ReadingStore& store, std::string_view path);

// "local-file://" and the first 16 hex digits of the text's SHA-256.
std::string local_file_url(std::string_view text);

Result<ReadingArticleDetail> import_markdown_file(const ReadingStore& store, std::string_view title,
                                                  std::string_view text);

// The title comes from the Markdown, or the caller's when the Markdown has
// neither a heading nor text.
Result<ReadingArticleDetail> insert_local_markdown_article(const ReadingStore& store, std::string_view url,
                                                           std::string_view title, std::string_view html,
                                                           const std::optional<std::string>& markdown);

// A page whose HTML the browser sent; no request goes to its site.
Result<ReadingArticleDetail> import_browser_page(const ReadingStore& store, std::string_view url,
                                                 std::string_view html);

}  // namespace mirl::reading
