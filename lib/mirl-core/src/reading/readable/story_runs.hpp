#pragma once
// Other stories set after the article one block each: the site's, not the story's.

#include <string_view>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// Other stories after the story, each in a block of its own among its
// siblings (a heading that links to it, its lede, a picture, a date; rules
// or empty boxes between them) rather than all in one list, each heading
// linking to another page of the site at `host`: a run of at
// least three such blocks with most of the story before them and little of
// the page after them goes, and so does a short heading just before it.
void drop_teaser_runs(Document& doc, NodeId container, std::string_view host);

}  // namespace mirl::reading::readable
