#pragma once
// The pass every chosen article body goes through before it is sanitised:
// code blocks, headings, lazy and placeholder images, footnotes and math
// come out in the plain forms the reader and the Markdown converter expect.

#include <optional>
#include <string>
#include <string_view>

#include "util/html/dom.hpp"

namespace mirl::reading::readable {

// Rewrites the subtree below `scope` in place; `title` is the article's
// title when there is one.
void postprocess(html::Document& doc, html::NodeId scope, std::optional<std::string_view> title);

// The pass over HTML text, parsed as the content of a div and serialised.
std::string postprocess_html(std::string_view html, std::optional<std::string_view> title);

}  // namespace mirl::reading::readable
