// The sync commands: in-process with a token source of our own, and through
// mirl-dispatch as the page drives them, against a loopback reading server.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "lib/states.hpp"
#include "support/command_call.hpp"
#include "support/dispatch_runner.hpp"
#include "support/loopback_server.hpp"
#include "support/reading_scratch.hpp"
#include "sync/run.hpp"
#include "sync/token_source.hpp"

namespace sync_commands_itest {
namespace {

using mirl::desktop::ReadingState;
using mirl::desktop::commands::Dispatcher;
using mirl::desktop::commands::DesktopHandle;
using mirl::desktop::commands::EventQueue;
using mirl::desktop::commands::StateKind;
using mirl::desktop::commands::StateRegistry;
using mirl::desktop::sync::MemorySyncTokenSource;
using mirl::desktop::testing::call_command;
using mirl::testing::LoopbackServer;

constexpr const char* kEmptyReport = R"({"pulled":0,"pushed":0,"skipped":false,"cancelled":false,"errors":[]})";

// An empty reading server that keeps the Authorization of each list request.
class ListServer {
 public:
  ListServer()
      : server_([this](httplib::Server& s) {
          s.Get("/articles", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            auth_.push_back(req.get_header_value("Authorization"));
            res.set_content(R"({"articles":[]})", "application/json");
          });
        }) {}
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> auth() const {
    std::lock_guard lock(mutex_);
    return auth_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> auth_;
  LoopbackServer server_;
};

std::unique_ptr<Dispatcher> sync_dispatcher(std::optional<mirl::reading::ReadingStore> store,
                                            std::shared_ptr<mirl::desktop::sync::SyncTokenSource> tokens) {
  auto registry = std::make_shared<StateRegistry>();
  registry->manage(StateKind::Reading, std::make_shared<ReadingState>(ReadingState{std::move(store)}));
  auto d = std::make_unique<Dispatcher>(DesktopHandle(registry, std::make_shared<EventQueue>()));
  mirl::desktop::commands::route_sync_commands(*d, std::move(tokens));
  return d;
}

TEST(SyncCommands, TokenLeftOutIsReadFromTheSource) {
  mirl::testing::ReadingScratch lib;
  ListServer server;
  const std::string args = R"({"base":")" + server.base() + R"("})";
  struct Case {
    std::expected<std::optional<std::string>, std::string> kept;
    bool ok;
  } cases[] = {
      {std::optional<std::string>("kept-token"), true},
      {std::optional<std::string>(), false},
      {std::unexpected(std::string("keyring down")), false},
  };
  for (const auto& c : cases) {
    auto d = sync_dispatcher(lib.store(), std::make_shared<MemorySyncTokenSource>(c.kept));
    for (const std::string& a : {args, R"({"base":")" + server.base() + R"(","token":null})"}) {
      const auto answer = call_command(*d, "reading_sync_now", a);
      EXPECT_EQ(answer.ok, c.ok) << answer.value;
      EXPECT_EQ(answer.value, c.ok ? std::string(kEmptyReport) : "需要服务器地址和 token");
    }
  }
  EXPECT_EQ(server.auth(), (std::vector<std::string>{"Bearer kept-token", "Bearer kept-token"}));
  // A token that is given wins over the kept one.
  auto d = sync_dispatcher(lib.store(), std::make_shared<MemorySyncTokenSource>(std::optional<std::string>("kept")));
  EXPECT_TRUE(call_command(*d, "reading_sync_now", R"({"base":")" + server.base() + R"(","token":"given"})").ok);
  EXPECT_EQ(server.auth().back(), "Bearer given");
}

TEST(SyncCommands, NoLibraryStartsNoRun) {
  ListServer server;
  auto d = sync_dispatcher(std::nullopt, std::make_shared<MemorySyncTokenSource>(std::optional<std::string>("t")));
  const auto answer = call_command(*d, "reading_sync_now", R"({"base":")" + server.base() + R"(","token":"t"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "阅读库不可用：无法确定用户主目录");
  EXPECT_TRUE(server.auth().empty());
}

TEST(SyncCommands, ThroughMirlDispatch) {
  ListServer server;
  mirl::desktop::testing::DispatchSandbox box;
  const std::string now = R"({"cmd":"reading_sync_now","args":{"base":")" + server.base() + R"(","token":"tok"}})";
  auto r = box.run(R"({"cmd":"reading_sync_cancel","args":{}})" "\n" + now + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = mirl::desktop::testing::after_ready(r.out);
  const std::string reconcile =
      R"({"event":"reading://sync-progress","payload":{"stage":"reconcile","done":0,"total":0,"label":"读取服务器清单"}})";
  const std::string done =
      R"({"event":"reading://sync-progress","payload":{"stage":"done","done":0,"total":0,"label":""}})";
  EXPECT_EQ(out, "{\"ok\":true}\n" + reconcile + "\n" + done + "\n{\"ok\":" + kEmptyReport + "}\n");

  auto thrown = box.run(now + "\n", {"--sync-job-throws", "worker gone"});
  EXPECT_EQ(mirl::desktop::testing::answer_lines(thrown.out), (std::vector<std::string>{R"({"err":"worker gone"})"}));
}

}  // namespace
}  // namespace sync_commands_itest
