#pragma once
// The readable-article extractor: the page's metadata and the block of the
// page that holds its main text, cleaned of navigation, comments, related
// lists and widgets. Works over the arena tree; no walk recurses.

#include <optional>
#include <string>
#include <string_view>

#include "util/html/dom.hpp"

namespace mirl::reading::readable {

struct ReadableOptions {
  bool markdown = false;              // also render the content as Markdown
  bool markdown_link_filter = false;  // script and non-image data: links lose their address there
  bool keep_inline_style = false;     // leave `style` attributes in the content
};

// Every field is absent when the page holds no article.
struct ReadableArticle {
  std::optional<std::string> title;
  std::optional<std::string> content;  // HTML, links and images resolved against the base URL
  std::optional<std::string> text;     // the content's text, one line per block
  std::optional<std::string> excerpt;
  std::optional<std::string> byline;
  std::optional<std::string> site_name;
  std::optional<std::string> image;  // as written in the page
  std::optional<std::string> markdown;
  // The title the page gives itself, chosen as `title` is; set too when no
  // article is found and everything else stays empty.
  std::optional<std::string> page_title;
};

// Nothing when a `base_url` is given and is not an http(s) URL; without one
// (a page that has no address, such as a local file) links stay as written.
ReadableArticle extract_readable(std::string_view html, std::optional<std::string_view> base_url,
                                 const ReadableOptions& options = {});
// The content after the post-processing pass (given the article's title),
// as a tree: the children of `container`.
struct ContentTree {
  html::Document doc;
  html::NodeId container = html::kNoNode;
};

// The same, also handing back that tree, which saves the caller parsing the
// content again.
ReadableArticle extract_readable(std::string_view html, std::optional<std::string_view> base_url,
                                 const ReadableOptions& options, std::optional<ContentTree>& postprocessed);

// The title element's text with a trailing site part (after " | ", " - ",
// " – ", " — " or " :: ") cut off when at least three words stay.
std::string cut_title_site_part(std::string_view title);

}  // namespace mirl::reading::readable
