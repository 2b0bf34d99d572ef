#pragma once
// A registered project's work sessions: begin, list, interrupt, resume.

#include <memory>

#include "commands/dispatcher.hpp"
#include "mirl/clock.hpp"

namespace mirl::desktop::commands {

// The sessions are stamped with `clock`'s time (the system clock when none).
void route_session_commands(Dispatcher& dispatcher, std::shared_ptr<const Clock> clock = nullptr);

}  // namespace mirl::desktop::commands
