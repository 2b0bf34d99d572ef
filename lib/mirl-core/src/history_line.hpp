#pragma once
// Reading and writing one line of the history index.

#include <optional>
#include <string>
#include <string_view>

#include "mirl/history.hpp"

namespace mirl::detail {

// One index line (without its "\n") as an entry: an object with the six keys
// (each once; others ignored) or an array of the six values in field order.
// Anything else is none.
std::optional<HistoryEntry> parse_history_line(std::string_view line);

// `s` as a JSON string: quote, reverse solidus and control characters escaped,
// everything else as it is; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view s);

}  // namespace mirl::detail
