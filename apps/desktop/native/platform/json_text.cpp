#include "platform/json_text.hpp"

#include "mirl/json.hpp"

namespace mirl::desktop::platform {

std::string json_quote(std::string_view s) { return mirl::json::quoted(s, mirl::json::StringEscapes::ScriptSafe); }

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

}  // namespace mirl::desktop::platform
