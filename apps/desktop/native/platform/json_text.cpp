/*
 * Builds the JSON replies for the pages and reads the messages that come from them. Parsing yields
 * either a whole result or nullopt, with no partial result and no error text. A bridge message can
 * be valid and still have no address, and a malformed one can still have an address; both parsers
 * use address_of() so that they agree on what counts as one.
 */
#include "platform/json_text.hpp"

#include "mirl/json.hpp"

#include <cstdint>

namespace mirl::desktop::platform {

std::string json_quote(std::string_view s) { return mirl::json::quoted(s, mirl::json::StringEscapes::ScriptSafe); }

// Works on bytes without parsing: in valid JSON, characters past ASCII occur only inside strings,
// where an escape is allowed.
std::string ascii_json(std::string_view json) {
  std::size_t wide = 0;  // characters past ASCII: their first bytes
  for (const char c : json) wide += (static_cast<unsigned char>(c) & 0xC0) == 0xC0;
  if (wide == 0) return std::string(json);
  std::string out;
  // Nine extra bytes a character is enough: two UTF-8 bytes become 6, three become 6, and four
  // become a pair of 12, which is 8 more.
  out.reserve(json.size() + wide * 9);
  static constexpr char kHex[] = "0123456789abcdef";
  const auto unit = [&out](std::uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
  };
  for (std::size_t i = 0; i < json.size();) {
    const auto b = static_cast<unsigned char>(json[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    std::uint32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len && i + k < json.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(json[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// The value is inserted as it stands, so it must already be JSON text; an empty one becomes null
// to keep the reply parseable.
std::string reply_ok(std::string_view value_json) {
  std::string out = "{\"ok\":true,\"value\":";
  out.append(value_json.empty() ? std::string_view("null") : value_json);
  out += '}';
  return out;
}

std::string reply_error(std::string_view message) { return "{\"ok\":false,\"error\":" + json_quote(message) + "}"; }

std::optional<std::string> json_string_member(std::string_view json, std::string_view key) {
  auto value = mirl::json::parse(json);
  if (!value || !value->is_object()) return std::nullopt;
  const mirl::json::Value* member = value->find(key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->as_string();
}

namespace {

std::optional<BridgeAddress> address_of(const mirl::json::Value& message) {
  // Requiring exactly one of each key also makes the two find() results below safe to dereference.
  if (!message.is_object() || message.count("id") != 1 || message.count("page") != 1) return std::nullopt;
  constexpr std::uint64_t kLargestCount = (std::uint64_t{1} << 53) - 1;
  const auto id = message.find("id")->get_u64();
  const std::string* page = message.find("page")->get_string();
  if (!id || *id == 0 || *id > kLargestCount || !page || page->empty()) return std::nullopt;
  return BridgeAddress{*id, *page};
}

}  // namespace

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto value = mirl::json::parse(text);
  // A repeated key would be read one way here and another by the page.
  if (!value || !value->is_object() || value->count("cmd") > 1 || value->count("args") > 1) return std::nullopt;
  const mirl::json::Value* cmd = value->find("cmd");
  if (!cmd || !cmd->is_string()) return std::nullopt;
  const mirl::json::Value* args = value->find("args");
  // Arguments are written out again from the parsed value, so their spacing may differ from the
  // message's.
  return BridgeMessage{cmd->as_string(), args && !args->is_null() ? mirl::json::to_string(*args) : "{}",
                       address_of(*value)};
}

std::optional<BridgeAddress> parse_bridge_address(std::string_view text) {
  auto value = mirl::json::parse(text);
  return value ? address_of(*value) : std::nullopt;
}

}  // namespace mirl::desktop::platform
