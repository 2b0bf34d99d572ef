// The watch's stop and status commands through the dispatcher.

#include <memory>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "support/command_call.hpp"
#include "support/dispatch_runner.hpp"

namespace syncwatch_commands_test {

using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::call_command;

struct SyncWatchDispatch {
  std::shared_ptr<SyncWatchState> watch = std::make_shared<SyncWatchState>();
  std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  std::unique_ptr<Dispatcher> dispatcher;
  SyncWatchDispatch() {
    auto registry = std::make_shared<StateRegistry>();
    registry->manage(StateKind::SyncWatch, watch);
    dispatcher = std::make_unique<Dispatcher>(DesktopHandle(registry, events));
    route_sync_watch_commands(*dispatcher);
  }
};

TEST(SyncWatchCommands, StatusBeforeAnyStartIsIdle) {
  SyncWatchDispatch f;
  const auto answer = call_command(*f.dispatcher, "reading_sync_watch_status", "{}");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, R"({"state":"idle","retry_in":0,"error":null})");
  EXPECT_FALSE(f.events->try_pop());
}

TEST(SyncWatchCommands, StopMovesTheGenerationAndStoresIdleWithoutAnEvent) {
  SyncWatchDispatch f;
  {
    auto guard = f.watch->status.lock();
    ASSERT_TRUE(guard);
    **guard = {SyncLinkStatus::State::Offline, 20, "down"};
  }
  for (std::uint64_t n = 1; n <= 2; ++n) {  // a stop with no watch answers the same
    const auto answer = call_command(*f.dispatcher, "reading_sync_watch_stop", "{}");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "null");
    EXPECT_EQ(f.watch->generation.load(), n);
    EXPECT_EQ(call_command(*f.dispatcher, "reading_sync_watch_status", "{}").value,
              R"({"state":"idle","retry_in":0,"error":null})");
  }
  EXPECT_FALSE(f.events->try_pop());
}

TEST(SyncWatchCommands, PoisonedStatusLock) {
  SyncWatchDispatch f;
  {
    auto guard = f.watch->status.lock();
    ASSERT_TRUE(guard);
    guard->mark_failed();
  }
  for (const char* name : {"reading_sync_watch_stop", "reading_sync_watch_status"}) {
    const auto answer = call_command(*f.dispatcher, name, "{}");
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "sync status lock is poisoned") << name;
  }
  // The stop moved the generation before it met the lock.
  EXPECT_EQ(f.watch->generation.load(), 1u);
}

TEST(SyncWatchCommands, ThroughTheRunnerAsTheProgramRoutesThem) {
  mirl::desktop::testing::DispatchSandbox box;
  const auto r = box.run(
      "{\"cmd\":\"reading_sync_watch_status\"}\n{\"cmd\":\"reading_sync_watch_stop\"}\n"
      "{\"cmd\":\"reading_sync_watch_status\"}\n",
      {"--linger-ms", "10"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string idle = R"({"ok":{"state":"idle","retry_in":0,"error":null}})";
  EXPECT_EQ(mirl::desktop::testing::answer_lines(r.out), (std::vector<std::string>{idle, R"({"ok":null})", idle}));
}

}  // namespace syncwatch_commands_test
