#include "platform/json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mirl::desktop::platform {
namespace {

struct MessageCase {
  const char* text;
  std::optional<BridgeMessage> want;
};

TEST(BridgeMessage, CommandAndArgumentsOrMalformed) {
  const MessageCase cases[] = {
      {R"({"cmd":"snapshot","args":{}})", BridgeMessage{"snapshot", "{}"}},
      {R"({"cmd":"mutate","args":{"intent":{"type":"set_priority","id":"k3","priority":null}}})",
       BridgeMessage{"mutate", R"({"intent":{"type":"set_priority","id":"k3","priority":null}})"}},
      {R"({"args":{"path":"/tmp/项目 \"a\""},"cmd":"open_project"})",
       BridgeMessage{"open_project", R"({"path":"/tmp/项目 \"a\""})"}},
      {R"({"cmd":"snapshot"})", BridgeMessage{"snapshot", "{}"}},
      {R"({"cmd":"snapshot","args":null})", BridgeMessage{"snapshot", "{}"}},
      {R"({"cmd":"history_preview","args":[1,2]})", BridgeMessage{"history_preview", "[1,2]"}},
      {R"({"cmd":"x","args":{"n":2.5,"b":true}})", BridgeMessage{"x", R"({"n":2.5,"b":true})"}},
      {R"({"cmd":7,"args":{}})", std::nullopt},
      {R"({"args":{}})", std::nullopt},
      {R"(["snapshot",{}])", std::nullopt},
      {R"("snapshot")", std::nullopt},
      {R"({"cmd":"snapshot","args":{})", std::nullopt},
      {"", std::nullopt},
      {R"({"cmd":"snapshot","cmd":"secret_delete"})", std::nullopt},
      {R"({"cmd":"x","args":{},"args":{"a":1}})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bridge_message(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace mirl::desktop::platform
