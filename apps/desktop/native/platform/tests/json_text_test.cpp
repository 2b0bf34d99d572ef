/*
 * Checks the text bridge between page and commands: ascii_json, which rewrites JSON so that it
 * holds ASCII alone, and the two parsers that read a page's message. Each test walks a table of
 * literal inputs and prints the input when a case fails. The escaping cases are also parsed back,
 * so a change of value shows up as well as a change of spelling. parse_bridge_message gives a
 * command with its arguments and address, while parse_bridge_address finds the address even where
 * the command is unusable.
 */
#include "platform/json_text.hpp"

#include "mirl/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mirl::desktop::platform {
namespace {

// Each case: a text as a command writes it, and the same text with its
// characters past ASCII (one to four UTF-8 bytes) as escapes; escapes already
// in the text stay as they are.
struct AsciiCase {
  const char* json;
  const char* want;
};

// Characters above U+FFFF need a surrogate pair. The bytes f0 9f 98 80 are U+1F600; less 0x10000
// that leaves 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00. The
// bytes f4 8f bf bf are U+10FFFF, the last code point, and give dbff dfff. Object keys are escaped
// just as values are.
TEST(AsciiJson, CharactersPastAsciiBecomeEscapesThatReadAsTheSameValue) {
  const AsciiCase cases[] = {
      {R"({"ok":true,"value":{"n":[1,2.5,null],"s":"a\"b\\c\u00e9"}})",
       R"({"ok":true,"value":{"n":[1,2.5,null],"s":"a\"b\\c\u00e9"}})"},
      {"{\"body\":\"\xc3\xa9t\xc3\xa9\"}", R"({"body":"\u00e9t\u00e9"})"},
      {"{\"body\":\"任务 12：整理\"}", R"({"body":"\u4efb\u52a1 12\uff1a\u6574\u7406"})"},
      {"[\"\xe2\x80\xa8\",\"\xf0\x9f\x98\x80x\",\"\xf4\x8f\xbf\xbf\"]", R"(["\u2028","\ud83d\ude00x","\udbff\udfff"])"},
      {"{\"\xe6\xa0\x87\":\"\"}", R"({"\u6807":""})"},
  };
  for (const auto& c : cases) {
    const std::string out = ascii_json(c.json);
    EXPECT_EQ(out, c.want) << c.json;
    // Bytes of a multi-byte UTF-8 sequence have the top bit set, so one left unescaped is caught
    // here.
    for (const char ch : out) ASSERT_EQ(static_cast<unsigned char>(ch) & 0x80, 0) << out;
    const auto before = mirl::json::parse(c.json);
    const auto after = mirl::json::parse(out);
    // Stops the test when either text fails to parse, since both results are dereferenced next.
    ASSERT_TRUE(before.has_value() && after.has_value()) << c.json;
    EXPECT_EQ(mirl::json::to_string(*after), mirl::json::to_string(*before)) << c.json;
  }
}

// An empty `want` means the whole message is rejected; a BridgeMessage ending in nullopt means the
// command is read but has no usable address.
struct MessageCase {
  const char* text;
  std::optional<BridgeMessage> want;
};

// Key order is free, and missing or null args read as {}. A repeated cmd or args rejects the
// message, while a repeated id or page costs it just the address. An id has to be a whole number
// from 1 to 9007199254740991, which is 2^53 - 1: the case one higher loses its address, as do 0,
// -3, 1.5 and the string "1".
TEST(BridgeMessage, CommandAndArgumentsOrMalformed) {
  const MessageCase cases[] = {
      {R"({"cmd":"snapshot","args":{}})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"mutate","args":{"intent":{"type":"set_priority","id":"k3","priority":null}}})",
       BridgeMessage{"mutate", R"({"intent":{"type":"set_priority","id":"k3","priority":null}})", std::nullopt}},
      {R"({"args":{"path":"/tmp/项目 \"a\""},"cmd":"open_project"})",
       BridgeMessage{"open_project", R"({"path":"/tmp/项目 \"a\""})", std::nullopt}},
      {R"({"cmd":"snapshot"})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","args":null})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"history_preview","args":[1,2]})", BridgeMessage{"history_preview", "[1,2]", std::nullopt}},
      {R"({"cmd":"x","args":{"n":2.5,"b":true}})", BridgeMessage{"x", R"({"n":2.5,"b":true})", std::nullopt}},
      {R"({"cmd":7,"args":{}})", std::nullopt},
      {R"({"args":{}})", std::nullopt},
      {R"(["snapshot",{}])", std::nullopt},
      {R"("snapshot")", std::nullopt},
      {R"({"cmd":"snapshot","args":{})", std::nullopt},
      {"", std::nullopt},
      {R"({"cmd":"snapshot","cmd":"secret_delete"})", std::nullopt},
      {R"({"cmd":"x","args":{},"args":{"a":1}})", std::nullopt},
      // The address the page names its answer by.
      {R"({"cmd":"snapshot","args":{},"id":7,"page":"9f3a"})", BridgeMessage{"snapshot", "{}", BridgeAddress{7, "9f3a"}}},
      {R"({"page":"p\"x","id":9007199254740991,"cmd":"y"})",
       BridgeMessage{"y", "{}", BridgeAddress{9007199254740991u, "p\"x"}}},
      // A valid command with an unusable address runs nowhere: no address.
      {R"({"cmd":"snapshot","id":0,"page":"p"})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":-3,"page":"p"})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":1.5,"page":"p"})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":"1","page":"p"})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":9007199254740992,"page":"p"})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":1,"page":""})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":1,"page":5})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":1})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":1,"id":2,"page":"p"})", BridgeMessage{"snapshot", "{}", std::nullopt}},
      {R"({"cmd":"snapshot","id":1,"page":"p","page":"q"})", BridgeMessage{"snapshot", "{}", std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bridge_message(c.text), c.want) << c.text;
  }
}

// Here an empty `want` means there is nobody to send a refusal to.
struct AddressCase {
  const char* text;
  std::optional<BridgeAddress> want;
};

// The address does not depend on cmd: a numeric, missing or repeated one still leaves id and page
// readable. The text as a whole must be a complete JSON object, though, so an array or an object
// without its closing brace gives no address even when both values are there.
TEST(BridgeMessage, AddressOfAMalformedMessageSoItCanBeRefused) {
  const AddressCase cases[] = {
      {R"({"cmd":7,"id":3,"page":"ab"})", BridgeAddress{3, "ab"}},
      {R"({"id":12,"page":"ab","args":{}})", BridgeAddress{12, "ab"}},
      {R"({"cmd":"x","cmd":"y","id":4,"page":"ab"})", BridgeAddress{4, "ab"}},
      {R"({"cmd":7,"id":0,"page":"ab"})", std::nullopt},
      {R"({"cmd":7,"page":"ab"})", std::nullopt},
      {R"({"cmd":7,"id":3})", std::nullopt},
      {R"([3,"ab"])", std::nullopt},
      {R"({"id":3,"page":"ab")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bridge_address(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace mirl::desktop::platform
