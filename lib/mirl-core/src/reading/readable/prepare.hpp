#pragma once
// The first stage: the page parsed, its metadata read and what never
// belongs to an article (hidden blocks, scripts, small forms) taken out.

#include <string_view>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// Reads the metadata and removes what never belongs to an article, in one walk.
// `keep_hidden`: blocks with the hidden attribute, and blocks hidden by their
// style at the top of the body or the main region, are read like any other.
// `host`: the page's address's host, which its titles may name; `home`: the
// address is the site's root. `place_parts`: the parts of a page streamed in
// parts are put where the page shows them first (place_streamed_parts).
Page prepare(std::string_view html, bool keep_hidden, std::string_view host, bool home, bool place_parts = false);
// On a discussion, the blocks named after comments are weighed and kept as content.
void comments_as_content(Page& p);

}  // namespace mirl::reading::readable
