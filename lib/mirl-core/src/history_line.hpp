#pragma once
// Reading one line of the history index.

#include <optional>
#include <string_view>

#include "mirl/history.hpp"

namespace mirl::history::detail {

// One index line (without its "\n") as an entry: an object with the six keys
// (each once; others ignored) or an array of the six values in field order.
// Anything else is none.
std::optional<HistoryEntry> parse_history_line(std::string_view line);

}  // namespace mirl::history::detail
