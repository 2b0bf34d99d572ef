/*
 * Tests the way from the host to the page: the hub that queues events and knows which window
 * listens to what, the JSON quoting, and the scripts that carry events and replies into a page.
 * The hub tests follow events from emit through the wake callback to drain. The script tests feed
 * in texts full of quotes and markup and check that these stay inside their string literals.
 */
#include "platform/bridge_script.hpp"
#include "platform/event_hub.hpp"
#include "platform/json_text.hpp"
#include "mirl/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace mirl::desktop::platform {
namespace {

TEST(EventHub, DeliversOnlyToListeningWindows) {
  EventHub hub;
  hub.listen("main", "desktop://snapshot-changed");
  hub.listen("capture", "reading://parsed");
  hub.listen("main", "reading://parsed");
  EXPECT_EQ(hub.listeners("desktop://snapshot-changed"), std::vector<std::string>{"main"});
  EXPECT_EQ(hub.listeners("reading://parsed"), (std::vector<std::string>{"capture", "main"}));
  // Ends one subscription only; the last line checks that main's other one is still there.
  hub.unlisten("main", "reading://parsed");
  EXPECT_EQ(hub.listeners("reading://parsed"), std::vector<std::string>{"capture"});
  // Drops the window from the listeners without naming an event, as for a window that has closed.
  hub.forget_window("capture");
  EXPECT_TRUE(hub.listeners("reading://parsed").empty());
  EXPECT_TRUE(hub.listening("main", "desktop://snapshot-changed"));
}

TEST(EventHub, QueueWakesOncePerBatchAndKeepsOrderAcrossThreads) {
  EventHub hub;
  // Atomic because several threads emit at once and the callback may run on any of them.
  std::atomic<int> wakes{0};
  hub.set_wake([&] { ++wakes; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The digit in the name tells the thread and the payload its position, so "e2" with "57" is
      // the 58th event of thread 2.
      for (int i = 0; i < 100; ++i) hub.emit("e" + std::to_string(t), std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  const auto events = hub.drain();
  ASSERT_EQ(events.size(), 400u);
  // The bounds are wide, from one wake for the whole batch to one for each event; the exact rule
  // is checked at the end, on a queue known to be empty.
  EXPECT_GE(wakes.load(), 1);
  EXPECT_LE(wakes.load(), 400);
  // Starting at -1 makes 0 the first number expected. Since each number must be one above the
  // last, a lost, doubled or swapped event fails, while the threads may interleave freely.
  int last[4] = {-1, -1, -1, -1};
  for (const auto& e : events) {
    const int t = e.name[1] - '0';
    const int i = std::stoi(e.payload_json);
    EXPECT_EQ(i, last[t] + 1);  // per emitter, in order
    last[t] = i;
  }
  EXPECT_TRUE(hub.drain().empty());
  const int before = wakes.load();
  hub.emit("x", "1");
  EXPECT_EQ(wakes.load(), before + 1);  // an empty queue wakes again
}

// A set-up event waits for the page that listens for it, and reaches it once.
TEST(EventHub, EventRaisedBeforeAnyListenerWaitsForTheFirstOne) {
  EventHub hub;
  int wakes = 0;
  hub.set_wake([&] { ++wakes; });
  hub.emit_when_listened("desktop://snapshot-error", "\"watcher failed\"");
  // A plain emit is queued even with no listener, so the drain returns this event and not the one
  // held back above.
  hub.emit("desktop://ready", "12");
  const auto first = hub.drain();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].name, "desktop://ready");

  hub.listen("main", "desktop://snapshot-changed");  // another event releases nothing
  EXPECT_TRUE(hub.drain().empty());
  const int before = wakes;
  hub.listen("main", "desktop://snapshot-error");
  // Listening itself moves the held event into the queue and wakes the host; no further emit is
  // needed.
  EXPECT_EQ(wakes, before + 1);
  const auto released = hub.drain();
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].name, "desktop://snapshot-error");
  EXPECT_EQ(released[0].payload_json, "\"watcher failed\"");
  EXPECT_EQ(hub.listeners("desktop://snapshot-error"), std::vector<std::string>{"main"});

  // Once only: a page that listens again (a reload) gets nothing more.
  hub.forget_window("main");
  hub.listen("main", "desktop://snapshot-error");
  EXPECT_TRUE(hub.drain().empty());

  // With a listener already there it is queued at once.
  hub.emit_when_listened("desktop://snapshot-error", "\"again\"");
  const auto direct = hub.drain();
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].payload_json, "\"again\"");
}

TEST(JsonText, QuotesSafelyForJsonAndScripts) {
  EXPECT_EQ(json_quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  // Angle brackets and the ampersand are escaped although JSON does not require it, so the text
  // can stand inside a script element without closing it.
  EXPECT_EQ(json_quote("</script>&"), "\"\\u003c/script\\u003e\\u0026\"");
  // These bytes are U+2028 and U+2029, legal in JSON strings but line ends in older JavaScript,
  // where they would break a literal.
  EXPECT_EQ(json_quote("\xe2\x80\xa8|\xe2\x80\xa9"), "\"\\u2028|\\u2029\"");
  EXPECT_EQ(json_quote("全局"), "\"全局\"");
  EXPECT_EQ(reply_ok("{\"a\":1}"), "{\"ok\":true,\"value\":{\"a\":1}}");
  // An empty value becomes null, since nothing after the colon would not be valid JSON.
  EXPECT_EQ(reply_ok(""), "{\"ok\":true,\"value\":null}");
  EXPECT_EQ(reply_error("bad \"x\""), "{\"ok\":false,\"error\":\"bad \\\"x\\\"\"}");
}

TEST(BridgeScript, LabelAndEventNamesCannotBreakOutOfTheirStrings) {
  const auto script = bridge_script("ma\"in</script>", "0123abcd");
  EXPECT_NE(script.find("label: \"ma\\\"in\\u003c/script\\u003e\""), std::string::npos);
  EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
  // The host's token is what the page sends and answers are named by.
  EXPECT_NE(script.find("const page = \"0123abcd\";"), std::string::npos);
  // A placeholder still in the script would mean that a substitution was missed.
  EXPECT_EQ(script.find("__TOKEN__"), std::string::npos);
  EXPECT_EQ(script.find("getRandomValues"), std::string::npos);
  EXPECT_NE(script.find("if (false) {"), std::string::npos);
  EXPECT_NE(bridge_script("main", "t", true).find("if (true) {"), std::string::npos);
  // The event name is quoted as a string, but the payload goes in as the JSON it already is, so an
  // empty one has to become null for the call to parse.
  EXPECT_EQ(emit_script("x\");alert(1);//", "{\"a\":1}"),
            "window.__MIRL_HOST__ && window.__MIRL_HOST__._emit(\"x\\\");alert(1);//\", {\"a\":1});");
  EXPECT_EQ(emit_script("e", ""), "window.__MIRL_HOST__ && window.__MIRL_HOST__._emit(\"e\", null);");
}

// The arguments of the page's `_reply` call, read back as a JSON array: a
// script whose texts broke out of their strings would not read back whole.
std::optional<mirl::json::Value> reply_arguments(const std::string& script) {
  const std::string head = "window.__MIRL_HOST__ && window.__MIRL_HOST__._reply(";
  if (!script.starts_with(head) || !script.ends_with(");")) return std::nullopt;
  // Cuts off the head and the closing ");" and adds brackets, so arguments such as "t", 1, "x"
  // parse as a three-element array.
  auto parsed = mirl::json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

TEST(BridgeScript, AnswersReachTheirRequestAsOneStringTheScriptCannotLeave) {
  struct Case {
    std::string page;
    std::uint64_t id;
    std::string reply;
  };
  // The cases cover a plain reply, texts that try to end the call, an escape sequence that must
  // survive as written, and a reply that is not JSON. 9007199254740991 is 2^53 - 1, the largest
  // integer up to which a JavaScript number is exact.
  const Case cases[] = {
      {"9f3a", 12, reply_ok(R"({"a":"x","n":[1,2]})")},
      {"p\");alert(1);//", 9007199254740991u, reply_error("\");alert(2);//</script>\xe2\x80\xa8\xe2\x80\xa9")},
      {"t", 1, reply_ok("\"\\u0000 </script><!-- 全局\"")},
      {"t", 2, "not json at all ${x} `y`"},
  };
  for (const auto& c : cases) {
    const auto script = reply_script(c.page, c.id, c.reply);
    // Nothing a parser of the enclosing document would take for markup.
    EXPECT_EQ(script.find_first_of("<>"), std::string::npos) << script;
    EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos) << script;
    const auto args = reply_arguments(script);
    ASSERT_TRUE(args && args->is_array() && args->as_array().size() == 3) << script;
    const auto& a = args->as_array();
    ASSERT_TRUE(a[0].is_string() && a[2].is_string()) << script;
    EXPECT_EQ(a[0].as_string(), c.page);
    EXPECT_EQ(a[1].get_u64(), c.id);
    // The reply travels as a string and not as an object literal, so it must come back character
    // for character, even when it is not JSON.
    EXPECT_EQ(a[2].as_string(), c.reply);
  }
}

}  // namespace
}  // namespace mirl::desktop::platform
