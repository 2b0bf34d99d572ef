#pragma once
// A scratch repository with a stand-in for git first on PATH. The stand-in
// logs every call's arguments (and what `cat-file --batch-check` is fed),
// sleeps instead of running a command while its flag file exists, and
// otherwise runs the real git. HOME points into the scratch, so the user's
// git configuration stays out.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/git_runner.hpp"
#include "util/text.hpp"

namespace mirl::testing {

class ScriptedGit {
 public:
  ScriptedGit() {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::stringstream dirs(saved_path_);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / "git";
      if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
        real_git_ = candidate.string();
        break;
      }
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CEILING_DIRECTORIES", home_.path().parent_path().c_str(), 1);
    const std::string bin = bin_.path().string();
    const std::filesystem::path script = bin_.path() / "git";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo \"$*\" >> '" << bin << "/calls'\n"
                          << "[ -e '" << bin << "/slow-'\"$1\" ] && exec sleep 30\n"
                          << "if [ \"$1\" = cat-file ] && [ \"$2\" = --batch-check ]; then\n"
                          << "  tee -a '" << bin << "/batch-input' | '" << real_git_ << "' \"$@\"\n"
                          << "  exit $?\n"
                          << "fi\n"
                          << "exec '" << real_git_ << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (bin + ":" + saved_path_).c_str(), 1);
    git({"init", "-q"});
    git({"config", "user.email", "t@example.com"});
    git({"config", "user.name", "t"});
    git({"config", "commit.gpgsign", "false"});
  }
  ~ScriptedGit() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("GIT_CONFIG_NOSYSTEM");
    ::unsetenv("GIT_CEILING_DIRECTORIES");
  }
  ScriptedGit(const ScriptedGit&) = delete;
  ScriptedGit& operator=(const ScriptedGit&) = delete;

  bool usable() const { return !real_git_.empty(); }
  const std::filesystem::path& repo() const { return repo_.path(); }
  const std::filesystem::path& scratch() const { return home_.path(); }  // a folder outside the repository
  const std::string& saved_path() const { return saved_path_; }
  const std::filesystem::path& bin() const { return bin_.path(); }

  // git in `folder` (the repository by default): its trimmed output, or
  // "ERROR " and its standard error when it fails.
  std::string git(const std::vector<std::string>& args, const std::filesystem::path& folder = {}) const {
    auto r = util::run_process("git", args, folder.empty() ? repo() : folder, {}, std::chrono::seconds(60));
    if (!r) return "ERROR git did not run";
    if (r->exit_code != 0) return "ERROR " + r->err;
    return std::string(text::trim_white_space(r->out));
  }
  // Writes the file and commits it; the new HEAD.
  std::string commit(const std::string& file, const std::string& text, const std::string& message = "c") const {
    std::ofstream(repo() / file, std::ios::binary) << text;
    git({"add", "--", file});
    git({"commit", "-q", "-m", message});
    return git({"rev-parse", "HEAD"});
  }

  // The calls since the last clear, one argument list a line.
  std::vector<std::string> calls() const { return lines_of(bin() / "calls"); }
  std::string batch_input() const {
    std::ifstream in(bin() / "batch-input", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void clear_calls() const {
    std::filesystem::remove(bin() / "calls");
    std::filesystem::remove(bin() / "batch-input");
  }
  // While set, `git {command} …` sleeps instead of answering.
  void slow(const std::string& command, bool on) const {
    if (on) {
      std::ofstream(bin() / ("slow-" + command)) << "";
    } else {
      std::filesystem::remove(bin() / ("slow-" + command));
    }
  }

 private:
  static std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  TempDir home_{"mirl-git-home"}, bin_{"mirl-git-bin"}, repo_{"mirl-git-repo"};
  std::string saved_path_, saved_home_, real_git_;
};

}  // namespace mirl::testing
