#pragma once
// The quick captures' commands over a capture service. The program routes
// them once the reading library's service exists; until then they answer
// "Command {name} not found".

#include <memory>

#include "commands/dispatcher.hpp"
#include "reading/capture_service.hpp"

namespace mirl::desktop::commands {

void route_capture_commands(Dispatcher& dispatcher, std::shared_ptr<CaptureService> captures);

}  // namespace mirl::desktop::commands
