#pragma once
// The few JSON texts the host writes itself (replies, event names).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// `s` as a JSON string literal; also safe inside a script, since "<", ">",
// "&" and the two line separators are escaped.
std::string json_quote(std::string_view s);

// Valid UTF-8 JSON text `json` with every character past ASCII written as a
// \uXXXX escape (a surrogate pair past U+FFFF); it reads as the same value.
// The page's engine keeps an all-ASCII text at one byte a character, so a big
// answer with Chinese task bodies costs half as much on its way into the page
// and while it waits there for the collector.
std::string ascii_json(std::string_view json);

// {"ok":true,"value":<json>} and {"ok":false,"error":"<text>"}.
std::string reply_ok(std::string_view value_json);
std::string reply_error(std::string_view message);

// One text member of a JSON object text (a command's arguments); empty when
// the text is no object or the member no string.
std::optional<std::string> json_string_member(std::string_view json, std::string_view key);

// Where a command's answer goes: the request's number in its page and the
// page's token. Both are needed to answer at all.
struct BridgeAddress {
  std::uint64_t id = 0;
  std::string page;
  bool operator==(const BridgeAddress&) const = default;
};

// A window's message {"cmd": "<name>", "args": <value>, "id": <n>, "page":
// "<token>"}: the command and its arguments as JSON text ("{}" when absent
// or null), with its address when it has a valid one; nullopt when the text
// is no such object.
struct BridgeMessage {
  std::string command;
  std::string args_json;
  std::optional<BridgeAddress> address;
  bool operator==(const BridgeMessage&) const = default;
};
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// The address of a message that is otherwise malformed, so it can still be
// refused; nullopt when it has none: a positive whole `id` a page counter
// reaches (up to 2^53 - 1) and a non-empty `page` text, each given once.
std::optional<BridgeAddress> parse_bridge_address(std::string_view text);

}  // namespace mirl::desktop::platform
