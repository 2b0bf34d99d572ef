#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dispatch_runner.hpp"

namespace {

namespace fs = std::filesystem;

using mirl::desktop::testing::after_ready;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::DispatchSandbox;
using RunResult = mirl::desktop::testing::DispatchRun;

// Runs mirl-dispatch with `input` on stdin in a fresh sandbox.
RunResult run_dispatch(const std::string& input, std::vector<std::string> args = {},
                       const std::function<void(const fs::path&)>& prepare = {},
                       std::vector<std::string> extra_env = {}) {
  DispatchSandbox box;
  if (prepare) prepare(box.dir());
  return box.run(input, args, extra_env);
}

std::size_t count_lines(const std::string& out, const std::string& line) {
  std::size_t n = 0;
  std::size_t at = 0;
  while (at < out.size()) {
    auto eol = out.find('\n', at);
    if (eol == std::string::npos) eol = out.size();
    if (out.compare(at, eol - at, line) == 0) ++n;
    at = eol + 1;
  }
  return n;
}

TEST(MirlDispatch, AnswersEveryRequestLineInOrder) {
  auto r = run_dispatch("{\"cmd\":\"snapshot\"}\nnot json\n\n   \n{\"args\":{}}\r\n{\"cmd\":\"Snapshot\",\"args\":[1]}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_ready(r.out),
            "{\"err\":\"no project is open\"}\n"
            "{\"err\":\"mirl-dispatch: bad request: expected ident at line 1 column 2\"}\n"
            "{\"err\":\"mirl-dispatch: bad request: missing string cmd\"}\n"
            "{\"err\":\"Command Snapshot not found\"}\n");
}

TEST(MirlDispatch, CmdMustBeAString) {
  auto r = run_dispatch("{\"cmd\":5}\n[1]\n{\"cmd\":\"x\"} y\n", {"--linger-ms", "10"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_ready(r.out),
            "{\"err\":\"mirl-dispatch: bad request: missing string cmd\"}\n"
            "{\"err\":\"mirl-dispatch: bad request: missing string cmd\"}\n"
            "{\"err\":\"mirl-dispatch: bad request: trailing characters at line 1 column 13\"}\n");
}

TEST(MirlDispatch, ShortcutFailureIsRaisedAndReported) {
  auto r = run_dispatch("{\"cmd\":\"desktop_status\"}\n", {"--shortcut-error", "busy"});
  EXPECT_EQ(r.status, 0);
  const std::string message = "全局快捷键 Ctrl+Shift+Space 注册失败，可能已被其他应用占用：busy";
  const std::string first = "{\"event\":\"desktop://shortcut-error\",\"payload\":\"" + message + "\"}\n";
  ASSERT_TRUE(r.out.starts_with(first)) << r.out;
  const std::string rest = after_ready(r.out.substr(first.size()));
  const auto ready = r.out.substr(first.size(), r.out.find('\n', first.size()) - first.size());
  const std::string n = ready.substr(ready.rfind(':') + 1, ready.size() - ready.rfind(':') - 2);
  EXPECT_EQ(rest, "{\"ok\":{\"startup_ms\":" + n + ",\"shortcut_status\":{\"status\":\"error\",\"message\":\"" +
                      message + "\"}}}\n");
}

TEST(MirlDispatch, ReopensTheLastProjectAtSetUp) {
  auto r = run_dispatch("{\"cmd\":\"snapshot\"}\n", {}, [](const fs::path& dir) {
    fs::create_directories(dir / "proj");
    std::ofstream(dir / "proj/MIRL.md") << "---\nmirl-spec: 1\n---\n\n- [ ] kept <!--t:aaaaa1-->\n";
    fs::create_directories(dir / "home/.mirl");
    std::ofstream(dir / "home/.mirl/desktop.json") << "{\n  \"last_project\": \"" << (dir / "proj").string() << "\"\n}";
  });
  EXPECT_EQ(r.status, 0);
  const std::string rest = after_ready(r.out);
  EXPECT_TRUE(rest.starts_with("{\"ok\":{\"project_path\":")) << rest;
  EXPECT_NE(rest.find("\"body\":\"kept\""), std::string::npos) << rest;
}

TEST(MirlDispatch, BadOptionsExitWithTwo) {
  EXPECT_EQ(run_dispatch("", {"--nope"}).status, 2);
  EXPECT_EQ(run_dispatch("", {"--linger-ms"}).status, 2);
  EXPECT_EQ(run_dispatch("", {"--linger-ms", "abc"}).status, 2);
  EXPECT_EQ(run_dispatch("", {"--linger-ms=5"}).status, 0);
}

// ---- The account's status.

TEST(MirlDispatch, AuthStatusShowsTheProxyAndTheSavedRecord) {
  const std::string ask = "{\"cmd\":\"auth_status\"}\n";
  struct Case {
    std::vector<std::string> env;
    bool record;
    std::string want, want_err;
  } cases[] = {
      {{"MIRL_IMAGE_PROXY_BASE=https://img.example"}, false,
       R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"https://img.example/img?url=","error":null}})", ""},
      {{}, false,
       R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"","error":null}})", ""},
      {{"MIRL_AUTH_BASE=http://example.com"}, false,
       R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"","error":null}})",
       "sign-in address refused: MIRL_AUTH_BASE\n"},
      {{"MIRL_AUTH_BASE=https://auth.example/v1", "MIRL_IMAGE_PROXY_BASE=https://img.example/"}, false,
       R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"","error":null}})",
       "sign-in address refused: MIRL_AUTH_BASE\nsign-in address refused: MIRL_IMAGE_PROXY_BASE\n"},
  };
  for (const auto& c : cases) {
    auto prepare = [&](const fs::path& dir) {
      if (!c.record) return;
      fs::create_directories(dir / "home" / ".mirl");
      std::ofstream(dir / "home" / ".mirl" / "auth.json", std::ios::binary)
          << "{\n  \"sub\": \"u1\",\n  \"public_key\": \"K\",\n  \"device_name\": \"Linux · h\"\n}";
    };
    auto r = run_dispatch(ask, {}, prepare, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_ready(r.out), c.want + "\n");
    EXPECT_EQ(r.err, c.want_err);
  }
}

// With a saved record the refresh thread checks at once; with no sign-in
// server configured it records why, so the status read meanwhile shows the
// record either before or after that failure.
TEST(MirlDispatch, AuthStatusWithASavedRecordAndNoServer) {
  auto r = run_dispatch("{\"cmd\":\"auth_status\"}\n", {"--linger-ms", "3000"}, [](const fs::path& dir) {
    fs::create_directories(dir / "home" / ".mirl");
    std::ofstream(dir / "home" / ".mirl" / "auth.json", std::ios::binary)
        << "{\n  \"sub\": \"u1\",\n  \"public_key\": \"K\",\n  \"device_name\": \"Linux · h\"\n}";
  });
  EXPECT_EQ(r.status, 0);
  const std::string before =
      R"({"ok":{"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":0,"pending":false,"proxy_base":"","error":null}})";
  const std::string after =
      R"({"ok":{"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":0,"pending":false,"proxy_base":"","error":"未配置登录服务地址"}})";
  const auto answers = answer_lines(r.out);
  ASSERT_EQ(answers.size(), 1U) << r.out;
  EXPECT_TRUE(answers[0] == before || answers[0] == after) << answers[0];
  const std::string event =
      R"({"event":"auth://changed","payload":{"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":0,"pending":false,"proxy_base":"","error":"未配置登录服务地址"}})";
  EXPECT_EQ(count_lines(r.out, event), 1U) << r.out;
}

}  // namespace
