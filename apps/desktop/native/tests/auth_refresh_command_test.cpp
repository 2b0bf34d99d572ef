// auth_refresh through the dispatcher: the status or the message, and the
// interruption text of a job that throws.

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "auth/state.hpp"
#include "commands/auth_commands.hpp"
#include "commands/dispatcher.hpp"
#include "support/command_call.hpp"

namespace authrefreshcmd_test {

using namespace mirl::desktop;
using mirl::desktop::testing::call_command;

// Sends auth_refresh through a Dispatcher and checks the answer and the events. The fixture shares
// one registry, event queue and sign-in state between the dispatchers a test builds, and registers
// the state before any call. route_auth_commands takes an optional job, so a test can swap the
// real refresh for one with a fixed result or an exception.
struct RefreshCommandFixture {
  std::shared_ptr<commands::StateRegistry> registry = std::make_shared<commands::StateRegistry>();
  std::shared_ptr<commands::EventQueue> events = std::make_shared<commands::EventQueue>();
  std::shared_ptr<auth::AuthState> state =
      auth::load_auth_state(std::unexpected(std::string("none")), std::make_shared<auth::MemorySecretStore>(), "P");
  RefreshCommandFixture() { registry->manage(commands::StateKind::Auth, state); }
};

TEST(AuthRefreshCommand, AnswersTheStatusOrTheMessage) {
  RefreshCommandFixture f;
  {
    commands::Dispatcher d(commands::DesktopHandle(f.registry, f.events));
    commands::route_auth_commands(d);
    const auto r = call_command(d, "auth_refresh", "{}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "尚未登录");
    // A refused refresh still raises one change event, and the second try_pop shows that there is
    // no other.
    auto e = f.events->try_pop();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name, "auth://changed");
    EXPECT_FALSE(f.events->try_pop().has_value());
  }
  {
    commands::Dispatcher d(commands::DesktopHandle(f.registry, f.events));
    // Fields the job leaves alone keep their defaults, which is why pending is false and error
    // null in the answer.
    commands::route_auth_commands(d, [](const commands::DesktopHandle&) -> std::expected<auth::AuthStatus, std::string> {
      auth::AuthStatus s;
      s.signed_in = true;
      s.sub = "u1";
      s.device_name = "N";
      s.token_expires_at = 42;
      s.proxy_base = "P";
      return s;
    });
    const auto r = call_command(d, "auth_refresh", "{}");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value,
              R"({"signed_in":true,"sub":"u1","device_name":"N","token_expires_at":42,"pending":false,"proxy_base":"P","error":null})");
  }
}

TEST(AuthRefreshCommand, AThrowingJobIsAnInterruption) {
  RefreshCommandFixture f;
  commands::Dispatcher d(commands::DesktopHandle(f.registry, f.events));
  // The exception doesn't reach the caller, who gets a failed answer made of a fixed prefix and
  // what().
  commands::route_auth_commands(d, [](const commands::DesktopHandle&) -> std::expected<auth::AuthStatus, std::string> {
    throw std::runtime_error("job lost");
  });
  const auto r = call_command(d, "auth_refresh", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "刷新任务中断：job lost");
}

}  // namespace authrefreshcmd_test
