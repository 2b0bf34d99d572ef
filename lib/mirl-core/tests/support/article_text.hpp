#pragma once
// A few sentences of plain reporting: enough text for a page to count as an
// article in the extractor's tests.

#include <string>

namespace mirl::testing {

inline const std::string kArticleBody =
    "<p>The river councils met on Tuesday night, and after a long debate they approved the shared budget for the "
    "crossing that had been closed for nearly thirty years.</p>"
    "<p>Work on the landings begins in April, with a trial service planned for the following summer, the council "
    "leader said.</p>";

}  // namespace mirl::testing
