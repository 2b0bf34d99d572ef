#pragma once
// GitHub-flavoured Markdown from article HTML. Nothing of the page is written
// as HTML: unknown elements give their text and every special character of
// the text is escaped, so the result renders as the same words.

#include <cstdint>
#include <string>
#include <string_view>

#include "mirl/error.hpp"

namespace mirl::html {
class Document;
using NodeId = std::uint32_t;
}  // namespace mirl::html

namespace mirl::reading {

struct MarkdownOptions {
  // A javascript: or vbscript: link, or a data: link that is not an image,
  // keeps only its text; an image, audio or video with such an address is
  // left out.
  bool link_filter = false;
};

// The children of `scope` (the root for the whole tree). Fails only when
// `scope` is not a node of the tree.
Result<std::string> html_to_markdown(const html::Document& doc, html::NodeId scope, const MarkdownOptions& options = {});
Result<std::string> html_to_markdown(const html::Document& doc, const MarkdownOptions& options = {});
// Parses html as the content of a div first.
Result<std::string> html_to_markdown(std::string_view html, const MarkdownOptions& options = {});

}  // namespace mirl::reading
