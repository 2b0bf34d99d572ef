#pragma once
// A registered project's profile and environment: read, replace, scan.

#include <expected>
#include <string>

#include "commands/dispatcher.hpp"
#include "mirl/json.hpp"
#include "mirl/workspace.hpp"

namespace mirl::desktop::commands {

// The "profile" argument: an object holding the nine keys (others ignored)
// or an array of the nine values; missing keys named in field order.
std::expected<workspace::ProjectProfile, std::string> parse_project_profile(const json::Value& value);

// Sets the profile reader, then routes the five commands.
void route_profile_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
