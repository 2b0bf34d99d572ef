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

// The body of the function that hands an answer over when the request's
// token, number and answer text come as its arguments `page`, `id`, `text`.
std::string_view reply_call_body();

// The script that delivers one event to a page.
std::string emit_script(std::string_view name, std::string_view payload_json);

// The body of the function that delivers event `name` whose payload is the
// JSON `text`, both coming as its arguments.
std::string_view emit_call_body();

}  // namespace mirl::desktop::platform
