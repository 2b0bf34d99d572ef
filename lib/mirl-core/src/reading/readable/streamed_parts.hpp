#pragma once
// A page streamed in parts: each part arrives late, hidden at the end of the
// body, and a script moves it into the place its stand-in holds.

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// Whether the page's text holds a part's marker (<template id="B:...">).
bool streamed_in_parts(std::string_view html);

// Puts each streamed part where the page shows it: the hidden block
// <div hidden id="S:x"> takes the place of its marker <template id="B:x">,
// and the stand-in after the marker ("Loading…", up to the part's closing
// comment, or the one element after it) goes. A part without its marker
// stays where it is.
void place_streamed_parts(Document& doc);

}  // namespace mirl::reading::readable
