#pragma once
// Reading one line of the history index.

#include <cstdint>
#include <optional>
#include <string_view>

#include "mirl/history.hpp"

namespace mirl::history::detail {

// One index line (without its "\n") as an entry: an object with the six keys
// (each once; others ignored) or an array of the six values in field order.
// Anything else is none.
std::optional<HistoryEntry> parse_history_line(std::string_view line);

// The version of a line that `parse_history_line` accepts, none otherwise. The
// line must be valid UTF-8. Lines in the writer's own form (keys in order, no
// escapes, no spaces) are read without building JSON values, so numbering
// can afford to look at every line of a long index.
std::optional<std::uint64_t> history_line_version(std::string_view line);

}  // namespace mirl::history::detail
