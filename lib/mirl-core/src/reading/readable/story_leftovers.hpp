#pragma once
// What a declared story keeps of its page around the text: the captions
// and credits under its pictures, the site's affiliate notice, placeholders
// a script never filled.

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// On a page that calls itself an article, the leftovers below go, all run
// by `drop_story_leftovers`.
void drop_story_leftovers(Document& doc, NodeId container);

// A picture's caption and credit (a figure's figcaption). A caption the
// text points to by its number ("Figure 2.", "Table 1:"), the name under a
// quote set as a figure, a card's text (its picture links to another page)
// and the caption of a figure without a picture (a listing's or a table's
// title) stay.
void drop_picture_captions(Document& doc, NodeId container);

// Lines of the site, each in a block of its own: its notice that it earns
// from the story's links ("We may earn a commission when you buy through our
// links"), a placeholder a script was to fill ("Loading paragraph...",
// "Loading prices…"), and a picture's credit outside a caption ("Image by Ida
// Markword", "Photo courtesy of the ferry line", "Courtesy of the maker").
void drop_site_lines(Document& doc, NodeId container);

}  // namespace mirl::reading::readable
