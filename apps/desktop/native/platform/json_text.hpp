#pragma once
// The few JSON texts the host writes itself (replies, event names).

#include <optional>
#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// `s` as a JSON string literal; also safe inside a script, since "<", ">",
// "&" and the two line separators are escaped.
std::string json_quote(std::string_view s);

// {"ok":true,"value":<json>} and {"ok":false,"error":"<text>"}.
std::string reply_ok(std::string_view value_json);
std::string reply_error(std::string_view message);

// One text member of a JSON object text (a command's arguments); empty when
// the text is no object or the member no string.
std::optional<std::string> json_string_member(std::string_view json, std::string_view key);

// A window's message {"cmd": "<name>", "args": <value>}: the command and its
// arguments as JSON text ("{}" when absent or null); nullopt when the text is
// no such object.
struct BridgeMessage {
  std::string command;
  std::string args_json;
  bool operator==(const BridgeMessage&) const = default;
};
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

}  // namespace mirl::desktop::platform
