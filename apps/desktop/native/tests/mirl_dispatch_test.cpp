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
};

// Runs mirl-dispatch with `input` on stdin; stdout captured through a file.
RunResult run_dispatch(const std::string& input, std::vector<std::string> args = {},
                       const std::function<void(const fs::path&)>& prepare = {}) {
  fs::path dir = fs::temp_directory_path() / ("mirl-dispatch-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (prepare) prepare(dir);
  fs::path in = dir / "in.txt", out = dir / "out.txt";
  std::ofstream(in, std::ios::binary) << input;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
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

}  // namespace
