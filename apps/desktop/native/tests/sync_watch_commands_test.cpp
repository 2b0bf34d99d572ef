// The watch commands through the dispatcher: what start refuses before
// anything changes, stop and status.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "sync/token_source.hpp"
#include "support/command_call.hpp"
#include "support/dispatch_runner.hpp"
#include "support/sync_watch_dispatch.hpp"

namespace syncwatch_commands_test {

using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::call_command;

using mirl::desktop::testing::SyncWatchDispatch;

// Sends the start, stop and status commands through the dispatcher and checks, besides each
// answer, what they may have touched: the generation counter, the stored status and the event
// queue. Each dispatcher test builds a new SyncWatchDispatch, or one per table row, so the
// generation counts from 0. Where a test seeds or poisons the status, it does so in an inner
// block, so that the guard is released before a command needs the same lock. The last test sends
// the commands as input lines to the runner instead.
TEST(SyncWatchCommands, StartRefusesBeforeAnythingChanges) {
  const std::string needs = "需要服务器地址和 token";
  const std::string https = "同步服务器必须使用 https 地址（http 仅限本机地址）";
  struct Case {
    const char* args;
    std::shared_ptr<sync::SyncTokenSource> tokens;
    std::string want;
  };
  // Builds a token source with one of three outcomes: a token, no token (nullopt) or a read error.
  // The last two must end in the same refusal as having no source at all; the keyring error text
  // does not reach the answer.
  const auto kept = [](std::expected<std::optional<std::string>, std::string> a) {
    return std::make_shared<sync::MemorySyncTokenSource>(std::move(a));
  };
  // Both messages depend on what remains after trimming: " / " loses its blanks and then its
  // slash, which leaves no address. The last row has no token argument but a kept token, so it
  // gets past the token check and is refused for its http address.
  const std::vector<Case> cases = {
      {R"({"base":"  ","token":"t"})", nullptr, needs},
      {R"({"base":"///","token":"t"})", nullptr, needs},
      {R"({"base":" / ","token":"t"})", nullptr, needs},
      {R"({"base":"\u3000/\u3000","token":"t"})", nullptr, needs},
      {R"({"base":"　https://a.test/　","token":"  "})", nullptr, needs},  // Unicode white space
      {R"({"base":"https://a.test","token":"  "})", kept(std::string("kept")), needs},  // a given token wins
      {R"({"base":"https://a.test"})", nullptr, needs},
      {R"({"base":"https://a.test","token":null})", kept(std::nullopt), needs},
      {R"({"base":"https://a.test"})", kept(std::unexpected(std::string("keyring locked"))), needs},
      {R"({"base":"http://example.test","token":"t"})", nullptr, https},
      {R"({"base":" http://example.test// ","token":"t"})", nullptr, https},
      {R"({"base":"http://example.test"})", kept(std::string("kept")), https},
  };
  for (const auto& c : cases) {
    SyncWatchDispatch f(c.tokens);
    {
      // The seeded status differs from the idle default in all three fields, so a refused start
      // that reset or overwrote it would show up in the status answer below.
      auto guard = f.watch->status.lock();
      ASSERT_TRUE(guard);
      **guard = {SyncLinkStatus::State::Offline, 20, "down"};
    }
    const auto answer = call_command(*f.dispatcher, "reading_sync_watch_start", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.value, c.want) << c.args;
    // The fixture is new for each row, so 0 means this very call did not move the generation, and
    // a running watch would not have been replaced.
    EXPECT_EQ(f.watch->generation.load(), 0u) << c.args;
    EXPECT_EQ(call_command(*f.dispatcher, "reading_sync_watch_status", "{}").value,
              R"({"state":"offline","retry_in":20,"error":"down"})")
        << c.args;
    EXPECT_FALSE(f.events->try_pop()) << c.args;
  }
}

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
  // Each stop adds one to the generation even when nothing runs, so the counter equals n after
  // pass n. The second pass starts from a status that is already idle.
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
    // Marking the guard as failed makes later lock() calls return an error instead of a guard,
    // which the commands must pass on as their answer.
    guard->mark_failed();
  }
  for (const char* name : {"reading_sync_watch_stop", "reading_sync_watch_status"}) {
    const auto answer = call_command(*f.dispatcher, name, "{}");
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "sync status lock is poisoned") << name;
  }
  // The stop moved the generation before it met the lock.
  EXPECT_EQ(f.watch->generation.load(), 1u);
  // So does a start, which then sends nothing and starts no thread.
  const auto start =
      call_command(*f.dispatcher, "reading_sync_watch_start", R"({"base":"https://a.test","token":"t"})");
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.value, "sync status lock is poisoned");
  EXPECT_EQ(f.watch->generation.load(), 2u);
  EXPECT_FALSE(f.events->try_pop());
}

TEST(SyncWatchCommands, ThroughTheRunnerAsTheProgramRoutesThem) {
  mirl::desktop::testing::DispatchSandbox box;
  // Status, stop, status: the stop's null result arrives wrapped as {"ok":null}, and both status
  // answers are the same idle object because no start came before.
  const auto r = box.run(
      "{\"cmd\":\"reading_sync_watch_status\"}\n{\"cmd\":\"reading_sync_watch_stop\"}\n"
      "{\"cmd\":\"reading_sync_watch_status\"}\n",
      {"--linger-ms", "10"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string idle = R"({"ok":{"state":"idle","retry_in":0,"error":null}})";
  EXPECT_EQ(mirl::desktop::testing::answer_lines(r.out), (std::vector<std::string>{idle, R"({"ok":null})", idle}));
}

}  // namespace syncwatch_commands_test
