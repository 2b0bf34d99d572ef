#include "platform/json_text.hpp"

#include "mirl/json.hpp"

#include <cstdio>

namespace mirl::desktop::platform {

std::string json_quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
          out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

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
