#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs mirl-dispatch with `input` on stdin; stdout captured through a file.
RunResult run_dispatch(const std::string& input, std::vector<std::string> args = {},
                       const std::function<void(const fs::path&)>& prepare = {},
                       std::vector<std::string> extra_env = {}) {
  fs::path dir = fs::temp_directory_path() / ("mirl-dispatch-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (prepare) prepare(dir);
  fs::path in = dir / "in.txt", out = dir / "out.txt", err = dir / "err.txt";
  std::ofstream(in, std::ios::binary) << input;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_s = {MIRL_DISPATCH_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Never the real ~/.mirl: the stores point into the scratch folder.
  std::vector<std::string> env_s = {"HOME=" + (dir / "home").string(), "TMPDIR=" + dir.string(),
                                    "MIRL_AI_STORE=" + (dir / "ai.json").string(),
                                    "MIRL_WORKSPACE_STORE=" + (dir / "ws").string(),
                                    "MIRL_READING_STORE=" + (dir / "reading").string()};
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  RunResult r;
  if (posix_spawn(&pid, MIRL_DISPATCH_BIN, &fa, nullptr, argv.data(), env.data()) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream o(out, std::ios::binary);
  std::stringstream ss;
  ss << o.rdbuf();
  r.out = ss.str();
  std::ifstream e(err, std::ios::binary);
  std::stringstream es;
  es << e.rdbuf();
  r.err = es.str();
  fs::remove_all(dir);
  return r;
}

// The set-up hook's ready line, which comes before every answer; the rest.
std::string after_ready(const std::string& out) {
  const std::string prefix = "{\"event\":\"desktop://ready\",\"payload\":";
  EXPECT_TRUE(out.starts_with(prefix)) << out;
  auto eol = out.find('\n');
  return eol == std::string::npos ? std::string() : out.substr(eol + 1);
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
      {{}, true,
       R"({"ok":{"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":0,"pending":false,"proxy_base":"","error":null}})", ""},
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

}  // namespace
