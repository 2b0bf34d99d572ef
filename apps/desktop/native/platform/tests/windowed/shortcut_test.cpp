// The global shortcut on a real X display (run under xvfb-run): a key that
// another client presses as soon as the registration has answered reaches
// the handler, and a key another client holds is refused.

#include "platform/desktop_host.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test framework: Xlib's macros (Bool, None) would rename its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirl::desktop::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kAccelerator = "<Ctrl><Shift>space";
constexpr int kRounds = 20;

std::unique_ptr<DesktopHost> make_host(const config::ApplicationContext& ctx) {
  return std::make_unique<DesktopHost>(ctx, HostOptions{}, [](const std::string&, const std::string&,
                                                              const std::string&, Responder r) {
    r(std::unexpected(std::string("no commands here")));
  });
}

// Another X client presses the keys: the same way as a person's keyboard.
void press_from_another_client() { ASSERT_EQ(std::system("xdotool key ctrl+shift+space"), 0); }

// Runs the main loop until `done` holds or `limit` has passed.
bool loop_until(const std::function<bool()>& done, milliseconds limit) {
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto end = Clock::now() + limit;
  bool ok = done();
  while (!ok && Clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

TEST(GlobalShortcut, FirstPressRightAfterRegistrationFires) {
  config::ApplicationContext ctx;
  std::vector<int> missed;
  for (int round = 0; round < kRounds; ++round) {
    auto host = make_host(ctx);
    int presses = 0;
    std::uint32_t time = 0;
    auto bound = host->register_shortcut(kAccelerator, [&](std::uint32_t t) {
      ++presses;
      time = t;
    });
    ASSERT_TRUE(bound) << bound.error();
    // Pressed once, before the loop has run again.
    press_from_another_client();
    if (!loop_until([&] { return presses > 0; }, milliseconds(10'000))) {
      missed.push_back(round);
      continue;
    }
    EXPECT_EQ(presses, 1) << "round " << round;
    EXPECT_NE(time, 0u) << "round " << round;
  }
  EXPECT_TRUE(missed.empty()) << missed.size() << " of " << kRounds << " first presses missed";
}

// Holds the key combination on a connection of its own.
class KeyHolder {
 public:
  KeyHolder() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    code_ = XKeysymToKeycode(display_, XK_space);
    XGrabKey(display_, code_, ControlMask | ShiftMask, DefaultRootWindow(display_), True, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
  }
  ~KeyHolder() {
    if (!display_) return;
    XUngrabKey(display_, code_, ControlMask | ShiftMask, DefaultRootWindow(display_));
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  bool holding() const { return display_ != nullptr; }

 private:
  Display* display_;
  int code_ = 0;
};

TEST(GlobalShortcut, KeyHeldElsewhereIsRefusedAndCanBeTakenLater) {
  config::ApplicationContext ctx;
  auto host = make_host(ctx);
  int presses = 0;
  auto on_press = [&](std::uint32_t) { ++presses; };
  {
    KeyHolder holder;
    ASSERT_TRUE(holder.holding());
    auto refused = host->register_shortcut(kAccelerator, on_press);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string("按键 ") + kAccelerator + " 已被占用或无法抓取");
  }
  // Once the other client lets go, the same host binds the key and it fires.
  auto bound = host->register_shortcut(kAccelerator, on_press);
  ASSERT_TRUE(bound) << bound.error();
  press_from_another_client();
  EXPECT_TRUE(loop_until([&] { return presses > 0; }, milliseconds(10'000)));
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace mirl::desktop::platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // No accessibility bus: its start-up keeps allocations to the end of the process.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shortcut_test: no display (run it under xvfb-run)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
