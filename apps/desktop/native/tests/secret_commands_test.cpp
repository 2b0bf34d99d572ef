// The secret commands through the dispatcher over a store in memory.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "auth/secret_store.hpp"
#include "commands/dispatcher.hpp"
#include "commands/secret_commands.hpp"
#include "mirl/json.hpp"

namespace {

using namespace mirl::desktop::commands;
using mirl::desktop::auth::MemorySecretStore;
namespace json = mirl::json;

struct SecretAnswer {
  bool ok = false;
  std::string value;
};

class SecretCommandsTest : public ::testing::Test {
 protected:
  SecretCommandsTest()
      : secrets_(std::make_shared<MemorySecretStore>()),
        dispatcher_(DesktopHandle(std::make_shared<StateRegistry>(), std::make_shared<EventQueue>())) {
    route_secret_commands(dispatcher_, secrets_);
  }

  SecretAnswer call(std::string name, std::string_view args) {
    auto promise = std::make_shared<std::promise<SecretAnswer>>();
    auto future = promise->get_future();
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    dispatcher_.invoke(Invocation{name, Payload::json(parsed ? *parsed : json::Value::object()),
                                  Responder(name, [promise](bool ok, std::string v) {
                                    promise->set_value(SecretAnswer{ok, std::move(v)});
                                  })});
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  static std::string quoted(std::string_view text) {
    std::string out;
    json::Writer w(out);
    w.string(text);
    return out;
  }

  std::shared_ptr<MemorySecretStore> secrets_;
  Dispatcher dispatcher_;
};

TEST_F(SecretCommandsTest, StoreStatusDeleteRoundTrip) {
  for (const std::string name : {"provider-api-key", "sync-token"}) {
    auto before = call("secret_status", R"({"name":")" + name + R"("})");
    ASSERT_TRUE(before.ok) << before.value;
    EXPECT_EQ(before.value, R"({"stored":false})");

    auto stored = call("secret_store", R"({"name":")" + name + R"(","value":"sk-\"one\"\n"})");
    ASSERT_TRUE(stored.ok) << stored.value;
    EXPECT_EQ(stored.value, "null");
    EXPECT_EQ(secrets_->entry(kSecretService, name), "sk-\"one\"\n");

    // A second store replaces the first.
    ASSERT_TRUE(call("secret_store", R"({"name":")" + name + R"(","value":"sk-two"})").ok);
    EXPECT_EQ(secrets_->entry(kSecretService, name), "sk-two");
    EXPECT_EQ(call("secret_status", R"({"name":")" + name + R"("})").value, R"({"stored":true})");

    auto deleted = call("secret_delete", R"({"name":")" + name + R"("})");
    ASSERT_TRUE(deleted.ok) << deleted.value;
    EXPECT_EQ(deleted.value, "null");
    EXPECT_EQ(secrets_->entry(kSecretService, name), std::nullopt);
    // Deleting what is absent is no failure.
    EXPECT_TRUE(call("secret_delete", R"({"name":")" + name + R"("})").ok);
    EXPECT_EQ(call("secret_status", R"({"name":")" + name + R"("})").value, R"({"stored":false})");
  }
}

TEST_F(SecretCommandsTest, RefusalsNameTheFaultAndNeverTheValue) {
  const std::string at_limit(kSecretMaxBytes, 'k');
  const std::string over(kSecretMaxBytes + 1, 'v');
  struct Case {
    std::string command, args, error;
  } cases[] = {
      {"secret_store", R"({"name":"x","value":"hunter2"})", "未知的密钥条目：x"},
      {"secret_status", R"({"name":"device-key"})", "未知的密钥条目：device-key"},
      {"secret_delete", R"({"name":"Provider-api-key"})", "未知的密钥条目：Provider-api-key"},
      {"secret_store", R"({"name":"provider-api-key","value":""})", "密钥不能为空"},
      {"secret_store", R"({"name":"provider-api-key","value":")" + over + R"("})", "密钥过长"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.value, quoted(c.error)) << c.args;
    EXPECT_EQ(a.value.find("hunter2"), std::string::npos);
  }
  EXPECT_EQ(secrets_->stores(), 0u);

  // Exactly the limit is taken.
  ASSERT_TRUE(call("secret_store", R"({"name":"sync-token","value":")" + at_limit + R"("})").ok);
  EXPECT_EQ(secrets_->entry(kSecretService, "sync-token")->size(), kSecretMaxBytes);
}

TEST_F(SecretCommandsTest, UnreachableStoreSaysSo) {
  secrets_->fail_stores("系统钥匙库不可用：no bus");
  secrets_->fail_lookups("locked");
  auto stored = call("secret_store", R"({"name":"provider-api-key","value":"sk-secret"})");
  EXPECT_EQ(stored.value, quoted("系统钥匙库不可用：no bus"));
  EXPECT_EQ(stored.value.find("sk-secret"), std::string::npos);
  EXPECT_EQ(call("secret_delete", R"({"name":"sync-token"})").value, quoted("系统钥匙库不可用：no bus"));
  // A store text without the prefix still reads as unreachable.
  EXPECT_EQ(call("secret_status", R"({"name":"sync-token"})").value, quoted("系统钥匙库不可用：locked"));
}

TEST(SecretCommands, WithoutAStoreEveryCallFails) {
  Dispatcher d(DesktopHandle(std::make_shared<StateRegistry>(), std::make_shared<EventQueue>()));
  route_secret_commands(d, nullptr);
  auto promise = std::make_shared<std::promise<SecretAnswer>>();
  auto future = promise->get_future();
  d.invoke(Invocation{"secret_status", Payload::json(*json::parse(R"({"name":"sync-token"})")),
                      Responder("secret_status", [promise](bool ok, std::string v) {
                        promise->set_value(SecretAnswer{ok, std::move(v)});
                      })});
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto a = future.get();
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.starts_with("\"系统钥匙库不可用：")) << a.value;
}

}  // namespace
