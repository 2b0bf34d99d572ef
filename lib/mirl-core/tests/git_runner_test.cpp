/*
 * Checks how run_process and run_git handle a child's time limit, streams, exit code and
 * arguments. Several tests put a shell script named git first on PATH through StandInGit, so the
 * child's behaviour is known; others run sleep, hide git altogether or use the installed one.
 * run_process gives back both streams and the exit code, run_git trimmed text or one error
 * message. PATH belongs to the whole process, so these tests must not overlap within one.
 */
#include "util/git_runner.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace mirl::util {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir : mirl::testing::TempDir {
  TempDir() : mirl::testing::TempDir("mirl-git") {}
};

// Puts a stand-in `git` script first on PATH for the test's life.
class StandInGit {
 public:
  // The temporary stream closes at the end of its statement, so the script is complete before it
  // runs. The old PATH stays behind the new folder because the scripts call sleep, head, tr and
  // cat.
  explicit StandInGit(const std::string& body) {
    const fs::path script = bin_.path() / "git";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    const char* old = std::getenv("PATH");
    saved_ = old ? old : "";
    ::setenv("PATH", (bin_.path().string() + ":" + saved_).c_str(), 1);
  }
  // Runs before bin_ is destroyed, so PATH stops naming the folder before it goes.
  ~StandInGit() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir bin_;
  std::string saved_;
};

std::vector<std::string> args(std::initializer_list<const char*> a) { return {a.begin(), a.end()}; }

TEST(GitRunner, HungGitIsKilledAtTheTimeOut) {
  // With exec, sleep takes over the shell's process, so ending the child leaves no grandchild
  // holding its pipes open.
  StandInGit git("exec sleep 30");
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  auto r = run_git(dir.path(), args({"log", "--no-textconv", "--no-ext-diff", "--end-of-options", "a..b", "--", "MIRL.md"}),
                   {.input = {}, .timeout = 300ms});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  // The message leaves out --no-textconv, --no-ext-diff and --end-of-options but keeps the bare --
  // and the path.
  EXPECT_EQ(r.error().message, "git log a..b -- MIRL.md timed out");
  EXPECT_TRUE(r.error().timed_out);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
}

TEST(GitRunner, AChildIsNeverEndedBeforeItsDeadline) {
  // Deadlines fall anywhere within a millisecond; a wait rounded down to whole
  // milliseconds ends most of these runs a fraction of one early.
  TempDir dir;
  for (int ms = 5; ms < 45; ms += 2) {
    const std::chrono::milliseconds timeout(ms);
    const auto start = std::chrono::steady_clock::now();
    auto r = run_process("sleep", args({"30"}), dir.path(), "", timeout);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ProcessFailure::Kind::TimedOut);
    EXPECT_GE(took, timeout) << "time-out " << ms << " ms";
  }
}

TEST(GitRunner, LargeOutputsOnBothStreamsAndLargeInputDoNotDeadlock) {
  // Fills standard error first, then echoes all of its input: a runner that
  // wrote all input before reading, or read one stream at a time, would hang.
  StandInGit git("head -c 3000000 /dev/zero | tr '\\0' e >&2; exec cat");
  TempDir dir;
  std::string input(4 << 20, 'i');
  for (std::size_t k = 0; k < input.size(); k += 100) input[k] = '\n';
  auto run = run_process("git", args({"cat-file", "--batch-check"}), dir.path(), input, 20s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->err.size(), 3'000'000u);
  EXPECT_EQ(run->out, input);
}

TEST(GitRunner, MessagesOfEachOutcome) {
  TempDir dir;
  {
    StandInGit git("echo '  fatal: bad thing  ' >&2; exit 128");
    EXPECT_EQ(run_git(dir.path(), args({"rev-parse"})).error().message, "fatal: bad thing");
  }
  {
    StandInGit git("exit 1");
    EXPECT_EQ(run_git(dir.path(), args({"rev-parse", "--verify", "--end-of-options", "HEAD^{commit}"})).error().message,
              "git rev-parse --verify HEAD^{commit} failed");
  }
  {
    // Exit code 0 with nothing but white space on output still counts as a failure here.
    StandInGit git("printf ' \\n\\t'");
    EXPECT_EQ(run_git(dir.path(), args({"rev-parse", "HEAD"})).error().message, "git rev-parse HEAD returned no commit");
  }
  {
    // Octal 377 is the byte FF, which is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF
    // BD.
    StandInGit git("printf '\\n abc\\377 \\n'; pwd >&2");
    auto ok = run_git(dir.path(), args({"x"}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "abc\xEF\xBF\xBD");
  }
}

TEST(GitRunner, RunsInTheFolderWithTheArgumentsAsGiven) {
  // The brackets show where each argument ends, so splitting "a b" or expanding "$(touch x)" would
  // change the output.
  StandInGit git("pwd; for a in \"$@\"; do echo \"[$a]\"; done");
  TempDir dir;
  auto r = run_git(dir.path(), args({"log", "a b", "$(touch x)", ";"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, fs::canonical(dir.path()).string() + "\n[log]\n[a b]\n[$(touch x)]\n[;]");
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(GitRunner, NoGitOnPath) {
  TempDir empty;
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  auto r = run_git(empty.path(), args({"rev-parse"}));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "git is unavailable: No such file or directory");
}

TEST(GitRunner, RealGitOutsideARepositoryGivesItsOwnMessage) {
  // The ceiling stops git from searching the parent folders, where an enclosing repository would
  // change the outcome.
  TempDir dir;
  ::setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
  auto r = run_git(dir.path(), args({"rev-parse", "--verify", "HEAD^{commit}"}));
  ::unsetenv("GIT_CEILING_DIRECTORIES");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("fatal: not a git repository")) << r.error().message;
}

}  // namespace
}  // namespace mirl::util
