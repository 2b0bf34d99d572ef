#pragma once
// The library sanitiser over a tree that is already parsed, for content the
// extractor has just built: a large page then costs one parse, not two.

#include <string>

#include "util/html/dom.hpp"

namespace mirl::reading {

// build_html_sanitizer on the children of `scope`, in place (the tree keeps
// what was allowed), returning them serialised. The same allow-lists; the
// same output as build_html_sanitizer(serialize(doc, scope)) whenever the
// serialised children read back as the same tree.
std::string sanitize_library_tree(html::Document& doc, html::NodeId scope);

}  // namespace mirl::reading
