#pragma once
// Reading the "intent" argument of the board write commands. Shape and JSON
// types only; the rules on ids, columns and ranges are the core's.

#include <expected>
#include <string>

#include "commands/core_records.hpp"
#include "mirl/json.hpp"

namespace mirl::desktop::commands {

std::expected<DesktopIntent, std::string> parse_desktop_intent(const json::Value& value);
std::expected<MoveTarget, std::string> parse_move_target(const json::Value& value);
std::expected<EvidenceRange, std::string> parse_evidence_range(const json::Value& value);

}  // namespace mirl::desktop::commands
