#pragma once

#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// The script injected at document start into the top frame of "main" and
// "capture": it installs `window.__MIRL_HOST__` for the window `label`.
std::string bridge_script(std::string_view label);

// The script that delivers one event to a page.
std::string emit_script(std::string_view name, std::string_view payload_json);

}  // namespace mirl::desktop::platform
