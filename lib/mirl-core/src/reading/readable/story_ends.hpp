#pragma once
// Where a story ends on a page that does not call itself one.

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// A line that only a story has under it, once a third of the text is above
// it: other stories ("Related articles", "Read next"), the story's sources,
// a paper's back matter ("Footnotes", "Cite as:", "Submission history"), a
// paywall, a post's sign-off ("Posted by Ada at May 2, 2026 9:10 AM") with
// the readers' comments after it, or the notice of a closed comment box.
// That line and all after it go, unless what follows holds more than one
// long paragraph: then the story goes on past a box set inside it, or the
// page is not a story at all. Lines any page may have (a share row, a
// contact box) are left to pages that call themselves stories. Run on every
// page but a thread, after the story end of pages that call themselves one.
void drop_after_plain_story_end(Document& doc, NodeId container);

}  // namespace mirl::reading::readable
