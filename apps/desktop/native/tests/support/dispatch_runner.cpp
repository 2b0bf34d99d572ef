#include "support/dispatch_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <fstream>

#include <gtest/gtest.h>

namespace mirl::desktop::testing {

namespace fs = std::filesystem;

DispatchRun DispatchSandbox::run(const std::string& input, const std::vector<std::string>& args,
                                 const std::vector<std::string>& extra_env) const {
  return run_with_files("", input, args, extra_env);
}

DispatchRun DispatchSandbox::run_tagged(const std::string& tag, const std::string& input) const {
  return run_with_files(tag + "-", input, {}, {});
}

DispatchRun DispatchSandbox::run_with_files(const std::string& tag, const std::string& input,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& extra_env) const {
  const fs::path in = dir() / (tag + "in.txt"), out = dir() / (tag + "out.txt"), err = dir() / (tag + "err.txt");
  write_text(in, input);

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
  std::vector<std::string> env_s = {"HOME=" + home().string(), "TMPDIR=" + dir().string(),
                                    "MIRL_AI_STORE=" + ai_feed().string(),
                                    "MIRL_WORKSPACE_STORE=" + (dir() / "ws").string(),
                                    "MIRL_READING_STORE=" + (dir() / "reading").string()};
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  DispatchRun r;
  if (posix_spawn(&pid, MIRL_DISPATCH_BIN, &fa, nullptr, argv.data(), env.data()) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

std::string after_ready(const std::string& out) {
  const std::string prefix = "{\"event\":\"desktop://ready\",\"payload\":";
  EXPECT_TRUE(out.starts_with(prefix)) << out;
  auto eol = out.find('\n');
  return eol == std::string::npos ? std::string() : out.substr(eol + 1);
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> answer_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    auto eol = out.find('\n', at);
    if (eol == std::string::npos) eol = out.size();
    std::string line = out.substr(at, eol - at);
    if (!line.starts_with("{\"event\":")) lines.push_back(std::move(line));
    at = eol + 1;
  }
  return lines;
}

}  // namespace mirl::desktop::testing
