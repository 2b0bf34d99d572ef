/*
 * Tests the open commands through the dispatcher, from JSON arguments to the port call and the
 * JSON answer. The fixture routes the commands to recording ports, and call() sends one invocation
 * and returns its answer as plain text. What is checked here is the wiring: argument names, error
 * texts and the port reached. Refused calls must also leave the opener's record empty.
 */
#include "platform/open_routes.hpp"

#include "commands/args.hpp"
#include "commands/routes.hpp"
#include "mirl/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace mirl::desktop::platform {
namespace {

namespace fs = std::filesystem;

using commands::Dispatcher;
using commands::Invocation;
using commands::Payload;
using commands::Responder;

// Accepts each launch, so an error in these tests comes from the routing or the command's own
// checks.
struct RecordingOpener final : OpenerPort {
  std::vector<std::string> uris;
  std::expected<void, std::string> launch_uri(const std::string& uri) override {
    uris.push_back(uri);
    return {};
  }
};

// `pages` doubles as the existence flag: the first open creates a window, and once a page is
// recorded the next open navigates. Both kinds of call append, so the list shows the pages in
// order.
struct RecordingWindows final : WindowPort {
  std::vector<std::string> pages;
  bool session_window_exists() override { return !pages.empty(); }
  std::expected<void, std::string> create_session_window(const std::string& url, const std::string&, int,
                                                         int) override {
    pages.push_back(url);
    return {};
  }
  std::expected<void, std::string> navigate_session_window(const std::string& url) override {
    pages.push_back(url);
    return {};
  }
  std::expected<bool, std::string> session_window_minimized() override { return false; }
  std::expected<void, std::string> unminimize_session_window() override { return {}; }
  std::expected<void, std::string> show_session_window() override { return {}; }
  std::expected<void, std::string> focus_session_window() override { return {}; }
};

struct Answer {
  bool ok = false;
  std::string text;  // result JSON, or the error message
};

// `args` must be valid JSON, as the parse result is dereferenced directly. The responder writes
// into the local answer by reference, which works only because it has run before this function
// returns.
Answer call(Dispatcher& d, const std::string& name, const std::string& args) {
  Answer a;
  Responder r(name, [&a](bool ok, std::string json) {
    a.ok = ok;
    if (ok) {
      a.text = std::move(json);
    } else {
      // An error travels as a JSON string and is decoded here, so tests compare plain text; a
      // result stays as JSON.
      a.text = json::parse(json)->as_string();
    }
  });
  d.invoke(Invocation{name, Payload::json(*json::parse(args)), std::move(r)});
  return a;  // the four run at once, so the answer is in
}

// The ports are declared before the dispatcher and so are destroyed after it.
class OpenRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    route_open_commands(dispatcher_, opener_, windows_);
  }
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
  Dispatcher dispatcher_{commands::DesktopHandle(std::make_shared<commands::StateRegistry>(),
                                                 std::make_shared<commands::EventQueue>())};
};

// A command with nothing to return answers with JSON null. The space in the link reaches the
// opener as %20, so the serialised form is what gets launched.
TEST_F(OpenRoutes, CommandsReachThePorts) {
  const Answer a = call(dispatcher_, "open_external", R"({"url":"https://a.b/x y"})");
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(opener_->uris, std::vector<std::string>{"https://a.b/x%20y"});

  EXPECT_TRUE(call(dispatcher_, "open_session_window", R"({"url":"https://s.example/1"})").ok);
  EXPECT_TRUE(call(dispatcher_, "open_session_window", R"({"url":"https://s.example/2"})").ok);
  // The second page comes by navigation, as the first left a window in place.
  EXPECT_EQ(windows_->pages, (std::vector<std::string>{"https://s.example/1", "https://s.example/2"}));
}

// A failed check answers with the command's own text, while a missing key is reported before the
// command runs, naming both key and command.
TEST_F(OpenRoutes, ErrorsAreTheCommandTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"url":"HTTPS://a.b"})", "只能打开 http/https 链接"},
      {R"({})", "invalid args `url` for command `open_external`: command open_external missing required key url"},
  };
  for (const auto& [args, text] : cases) {
    const Answer a = call(dispatcher_, "open_external", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, text);
  }
  const Answer f = call(dispatcher_, "open_exported_file", R"({"path":"/tmp/notes.markdown"})");
  EXPECT_EQ(f.text, "只能打开另存为导出的 .html / .md 文件");
  const Answer d = call(dispatcher_, "open_exported_dir", R"({"path":"/nonexistent/folder"})");
  EXPECT_EQ(d.text.rfind("目录不存在：", 0), 0u);
  // Covers the four refused calls above together.
  EXPECT_TRUE(opener_->uris.empty());
}

TEST_F(OpenRoutes, APathHoldingANulOpensNothing) {
  // Cut at the NUL, each would name a file or folder that is there.
  const fs::path dir = fs::temp_directory_path();
  // The lengths are given because a string built from a bare literal would stop at the NUL and
  // come out empty: NUL, slash and x make 3 bytes, NUL and .txt make 5.
  const std::pair<const char*, std::string> cases[] = {
      {"open_exported_dir", dir.string() + std::string("\0/x", 3)},
      {"open_exported_file", (dir / "a.md").string() + std::string("\0.txt", 5)},
  };
  for (const auto& [name, path] : cases) {
    std::string args = "{\"path\":";
    // The JSON writer quotes and escapes the path, so the NUL reaches the command inside a valid
    // string.
    json::write_string(args, path);
    args += "}";
    const Answer a = call(dispatcher_, name, args);
    EXPECT_FALSE(a.ok);
    // The error names the argument and the command, so the path is refused while arguments are
    // read, before the file checks.
    EXPECT_EQ(a.text, std::string("invalid args `path` for command `") + name + "`: " + std::string(commands::kPathWithNul));
  }
  EXPECT_TRUE(opener_->uris.empty());
}

}  // namespace
}  // namespace mirl::desktop::platform
