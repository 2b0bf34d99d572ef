#pragma once
// A registered project's work sessions: begin, list, finish, interrupt, resume.

#include <memory>

#include "commands/dispatcher.hpp"
#include "mirl/clock.hpp"
#include "mirl/json.hpp"
#include "mirl/session.hpp"

namespace mirl::desktop::commands {

// The "input" argument of session_finish, as an object or an array of six or
// seven values; its "validation" rows likewise.
std::expected<session::SessionFinishInput, std::string> parse_session_finish_input(const json::Value& value);
std::expected<session::ValidationEntry, std::string> parse_validation_entry(const json::Value& value);

// The sessions are stamped with `clock`'s time (the system clock when none).
void route_session_commands(Dispatcher& dispatcher, std::shared_ptr<const Clock> clock = nullptr);

}  // namespace mirl::desktop::commands
