#pragma once
// Sections a shop, a service or a board sets beside what a page is read
// for, known by their headings: what its customers say (reviews,
// testimonials) and rails of other things to buy or read.

#include <string_view>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// Whether a heading's text names such a section: "Customer reviews (76)",
// "What our clients say", "Customers also viewed", "Similar threads".
bool site_section_heading(std::string_view text);

// Each such section goes with its heading: what follows the heading up to
// the next heading of its rank or above, inside the block the heading
// opens. A page's own heading (h1) names what it is read for and stays;
// so do sections that hold most of the text (a page of reviews).
void drop_site_sections(Document& doc, NodeId container);

// A shop's controls, each a line of its own: the buttons and labels around
// a product or each card of a grid ("Quick view", "Add to wishlist",
// "Regular price", "Sort by"). Their product's name and price stay.
void drop_shop_controls(Document& doc, NodeId container);

// A quote in a reply of a thread that repeats what a post above it said
// (the reply's words stay): most of its lines are lines met before it.
void drop_quoted_posts(Document& doc, NodeId container);

// On a thread, the lines a board sets around each post, each a line of its
// own: its number ("#12"), the poster's counts ("Posts: 1,204", "Joined:
// ..."), who started the thread and when, and the post's buttons ("Quote",
// "Reply", "Report").
void drop_post_marks(Document& doc, NodeId container);

// A panel of filters over a grid of products or results, known by its
// name ("facets", "refinements", "search-filters"): its groups of short
// options ("Price", "Under $75", "Color") narrow the grid and are not
// read. A panel holding most of the text, or a paragraph of prose, stays.
void drop_filter_panels(Document& doc, NodeId container);

// A link that only moves the reader past the page's furniture ("Skip to
// main content", "Skip to search results"), with the block holding it alone.
void drop_skip_links(Document& doc, NodeId container);

// The site's notice about cookies ("This site uses cookies to ...",
// "... due to your cookie preferences"), with the buttons beside it: a
// banner over the page, not its text. A line that only mentions cookies
// further on stays.
bool cookie_notice(std::string_view line);
void drop_cookie_notices(Document& doc, NodeId container);

}  // namespace mirl::reading::readable
