#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/desktop_handle.hpp"
#include "lib/setup_hook.hpp"

namespace mirl::desktop {
namespace {

using commands::DesktopHandle;
using commands::EventQueue;
using commands::StateRegistry;
using std::chrono::milliseconds;

struct FakeShortcut : ShortcutPort {
  std::optional<std::string> fail;
  std::vector<std::string> registered;
  std::vector<std::string>* log = nullptr;
  std::expected<void, std::string> register_shortcut(std::string_view accel) override {
    if (log) log->push_back("shortcut");
    registered.emplace_back(accel);
    if (fail) return std::unexpected(*fail);
    return {};
  }
};

struct FakeWindows : WindowPort {
  bool present = true;
  std::optional<std::string> show_error, focus_error;
  std::vector<std::string> calls;
  bool exists(std::string_view label) override { return present && label == "capture"; }
  std::expected<void, std::string> show(std::string_view) override {
    calls.push_back("show");
    if (show_error) return std::unexpected(*show_error);
    return {};
  }
  std::expected<void, std::string> focus(std::string_view) override {
    calls.push_back("focus");
    if (focus_error) return std::unexpected(*focus_error);
    return {};
  }
};

struct Rig {
  std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>();
  DesktopHandle handle{std::make_shared<StateRegistry>(), queue};
  FakeShortcut shortcut;
  StatusSlot status;
  std::vector<std::string> log;

  SetupServices services() {
    shortcut.log = &log;
    SetupServices s;
    s.shortcut = &shortcut;
    s.status = &status;
    s.start = std::chrono::steady_clock::now();
    s.reopen_last_project = [this] { log.push_back("reopen"); };
    s.start_agent_feed_watcher = [this] { log.push_back("feed"); };
    s.start_token_refresh = [this] { log.push_back("token"); };
    return s;
  }
  std::vector<commands::Event> events() {
    std::vector<commands::Event> out;
    while (auto e = queue->try_pop()) out.push_back(std::move(*e));
    return out;
  }
};

TEST(DesktopStatus, BeforeTheHook) {
  StatusSlot fresh;
  const auto before = desktop_status(fresh);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, "{\"startup_ms\":null,\"shortcut_status\":{\"status\":\"pending\"}}");
  fresh.poisoned = true;
  EXPECT_EQ(desktop_status(fresh).error(), "desktop status lock is poisoned");
}

TEST(SetupDesktop, StepsInOrderAndRegistered) {
  Rig r;
  ASSERT_TRUE(setup_desktop(r.handle, r.services()));
  EXPECT_EQ(r.log, (std::vector<std::string>{"shortcut", "reopen", "feed", "token"}));
  EXPECT_EQ(r.shortcut.registered, (std::vector<std::string>{"<Ctrl><Shift>space"}));
  const auto events = r.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "desktop://ready");
  const std::string json = *desktop_status(r.status);
  EXPECT_EQ(json, "{\"startup_ms\":" + events[0].payload_json + ",\"shortcut_status\":{\"status\":\"registered\"}}");
}

TEST(SetupDesktop, ShortcutTakenIsReportedAndReadyStillSent) {
  Rig r;
  r.shortcut.fail = "busy";
  ASSERT_TRUE(setup_desktop(r.handle, r.services()));
  const std::string message = "全局快捷键 Ctrl+Shift+Space 注册失败，可能已被其他应用占用：busy";
  const auto events = r.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "desktop://shortcut-error");
  EXPECT_EQ(events[0].payload_json, "\"" + message + "\"");
  EXPECT_EQ(events[1].name, "desktop://ready");
  EXPECT_EQ(*desktop_status(r.status), "{\"startup_ms\":" + events[1].payload_json +
                                           ",\"shortcut_status\":{\"status\":\"error\",\"message\":\"" + message +
                                           "\"}}");
}

TEST(SetupDesktop, StartupTimeExcludesTheReopen) {
  Rig r;
  SetupServices s = r.services();
  s.start = std::chrono::steady_clock::now() - milliseconds(40);
  s.reopen_last_project = [] { std::this_thread::sleep_for(milliseconds(400)); };
  ASSERT_TRUE(setup_desktop(r.handle, s));
  ASSERT_TRUE(r.status.status.startup_ms);
  EXPECT_GE(*r.status.status.startup_ms, 40u);
  EXPECT_LT(*r.status.status.startup_ms, 400u);
  const auto events = r.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, std::to_string(*r.status.status.startup_ms));
}

TEST(SetupDesktop, PoisonedStatusLockEndsTheHook) {
  Rig r;
  r.status.poisoned = true;
  auto result = setup_desktop(r.handle, r.services());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "desktop status lock is poisoned");
  EXPECT_EQ(r.log, (std::vector<std::string>{"shortcut"}));
  EXPECT_TRUE(r.events().empty());
}

TEST(ShowCaptureWindow, Table) {
  struct Case {
    const char* what;
    KeyState key;
    bool present;
    std::optional<std::string> show_error, focus_error;
    std::vector<std::string> calls;
    std::optional<std::string> event;
  } cases[] = {
      {"release", KeyState::Released, true, {}, {}, {}, {}},
      {"press", KeyState::Pressed, true, {}, {}, {"show", "focus"}, {}},
      {"no window", KeyState::Pressed, false, {}, {}, {}, "\"capture window is unavailable\""},
      {"show fails", KeyState::Pressed, true, "cannot show", {}, {"show"}, "\"cannot show\""},
      {"focus fails", KeyState::Pressed, true, {}, "cannot focus", {"show", "focus"}, "\"cannot focus\""},
  };
  for (const Case& c : cases) {
    Rig r;
    FakeWindows w;
    w.present = c.present;
    w.show_error = c.show_error;
    w.focus_error = c.focus_error;
    show_capture_window(r.handle, w, c.key);
    EXPECT_EQ(w.calls, c.calls) << c.what;
    const auto events = r.events();
    if (c.event) {
      ASSERT_EQ(events.size(), 1u) << c.what;
      EXPECT_EQ(events[0].name, "desktop://shortcut-error");
      EXPECT_EQ(events[0].payload_json, *c.event);
    } else {
      EXPECT_TRUE(events.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace mirl::desktop
