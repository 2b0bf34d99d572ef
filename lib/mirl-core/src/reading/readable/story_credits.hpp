#pragma once
// The box of credits a site sets at a story's head, with its words apart.

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// A small box in the story's first part made of short pieces only, one of
// them a credit's or a date's label standing alone ("By", "Updated",
// "Reviewed by", "Estimated reading time:") beside the names, dates and
// times it labels: the site's, not the story's; it goes whole. So does the
// story's date alone in its box above the story's first tenth.
void drop_story_credits(Document& doc, NodeId container);

}  // namespace mirl::reading::readable
