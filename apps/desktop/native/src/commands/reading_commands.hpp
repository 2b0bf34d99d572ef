#pragma once
// The synchronous reading commands, `reading_export_project_index` and the
// capture commands over the reading library.

#include <memory>

#include "commands/dispatcher.hpp"
#include "reading/capture_service.hpp"

namespace mirl::desktop::commands {

// With no service given, the captures are the library's own quick notes.
void route_reading_commands(Dispatcher& dispatcher, std::shared_ptr<CaptureService> captures = nullptr);

}  // namespace mirl::desktop::commands
