#pragma once
// Reading the "selection" argument of the column set-up commands. Shape and
// JSON types only; the content rules are the core's.

#include <expected>
#include <string>

#include "commands/core_records.hpp"
#include "mirl/json.hpp"

namespace mirl::desktop::commands {

std::expected<ColumnSetupSelection, std::string> parse_column_setup_selection(const json::Value& value);
std::expected<ColumnHeadingSelection, std::string> parse_column_heading_selection(const json::Value& value);

}  // namespace mirl::desktop::commands
