#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// The script injected at document start into the top frame of "main" and
// "capture": it installs `window.__MIRL_HOST__` for the window `label`, whose
// messages carry `token`, the host's token for this load. `restarted` adds a
// short notice that the page was loaded again after its process died.
std::string bridge_script(std::string_view label, std::string_view token, bool restarted = false);

// The script that hands a command's answer (reply_ok / reply_error text) to
// request `id` of the page whose token is `page`.
std::string reply_script(std::string_view page, std::uint64_t id, std::string_view reply_json);

// The script that delivers one event to a page.
std::string emit_script(std::string_view name, std::string_view payload_json);

}  // namespace mirl::desktop::platform
