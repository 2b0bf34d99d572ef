/*
 * Starts the runner binary with an environment built from scratch, feeds it a file as standard
 * input and collects its exit status and output. Plain runs send output to files and wait without
 * a time limit. Bounded runs read it through pipes against a deadline and can set a file-size
 * limit in the child before exec. The free functions then take the collected output apart into the
 * answers the tests compare.
 */
#include "support/dispatch_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

// A tag of "a" gives a-in.txt, a-out.txt and a-err.txt, so tags must differ between runs that
// overlap.
DispatchRun DispatchSandbox::run_tagged(const std::string& tag, const std::string& input) const {
  return run_with_files(tag + "-", input, {}, {});
}

// Output goes straight to files, so the runner cannot block on a full pipe and can simply be
// waited for before anything is read.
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
  // These pointers lead into the strings of `argv_s`, which must not change or go away before the
  // spawn. The same holds for `env` and `env_s`.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = environment(extra_env);
  std::vector<char*> env;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  DispatchRun r;
  if (posix_spawn(&pid, MIRL_DISPATCH_BIN, &fa, nullptr, argv.data(), env.data()) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A death by signal shows here only as -1; run_bounded also records which signal it was.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

// This is the child's whole environment: nothing is inherited from the test process, not even
// PATH, unless it is passed in `extra_env`.
std::vector<std::string> DispatchSandbox::environment(const std::vector<std::string>& extra_env) const {
  std::vector<std::string> env = {"HOME=" + home().string(), "TMPDIR=" + dir().string(),
                                  "MIRL_AI_STORE=" + ai_feed().string(),
                                  "MIRL_WORKSPACE_STORE=" + (dir() / "ws").string(),
                                  "MIRL_READING_STORE=" + (dir() / "reading").string()};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return env;
}

DispatchRun DispatchSandbox::run_bounded(const std::string& input, const RunBounds& bounds,
                                         const std::vector<std::string>& extra_env) const {
  // The name is fixed, so bounded runs in one sandbox must follow one another.
  const fs::path in = dir() / "bounded-in.txt";
  write_text(in, input);
  std::string bin = MIRL_DISPATCH_BIN;
  std::vector<char*> argv = {bin.data(), nullptr};
  std::vector<std::string> env_s = environment(extra_env);
  std::vector<char*> env;
  for (auto& e : env_s) env.push_back(e.data());
  env.push_back(nullptr);

  DispatchRun r;
  // Output through pipes, which a file-size limit does not cover.
  int out_pipe[2], err_pipe[2];
  // With O_CLOEXEC the child's original pipe ends close at exec and only the copies made by dup2,
  // which drop the flag, remain. End of file then arrives once the runner's own output closes.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return r;
  }
  // Only async-signal-safe calls between fork and exec: everything is ready.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int input_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (input_fd < 0 || ::dup2(input_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(126);
    }
    if (bounds.file_size_limit) {
      // Both the soft and the hard limit are set, so an unprivileged runner cannot raise it again.
      const rlimit limit{*bounds.file_size_limit, *bounds.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return r;
  }
  const auto end = std::chrono::steady_clock::now() + bounds.deadline;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_pipes = 2;
  // Both pipes are drained together, since a runner stuck on a full error pipe would never finish
  // its output. The loop ends when both have reached their end or the deadline has passed.
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Less than a millisecond left counts as zero. This also keeps a negative timeout from poll,
    // which would take it as waiting for ever.
    if (left.count() <= 0) {
      r.timed_out = true;
      break;
    }
    // After an interrupted poll the remaining time is worked out afresh, so signals do not extend
    // the deadline.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      // poll has reported this pipe, so the read does not block; a closed far end is reported too
      // and reads as 0.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and the clean-up after the loop uses the same mark to
        // avoid closing twice.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Must come before waitpid, which would otherwise wait for a hung runner.
  if (r.timed_out) ::kill(pid, SIGKILL);
  for (const pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return r;
}

// Fails the test if the ready line is not first, but still returns what follows the first newline,
// or nothing if there is none.
std::string after_ready(const std::string& out) {
  const std::string prefix = "{\"event\":\"desktop://ready\",\"payload\":";
  EXPECT_TRUE(out.starts_with(prefix)) << out;
  auto eol = out.find('\n');
  return eol == std::string::npos ? std::string() : out.substr(eol + 1);
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  // Looks at the test process's own PATH; the fallback applies only when it is unset.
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
    // Steps past the newline, so a final newline adds no empty line: an event line followed by one
    // answer line gives a list of one.
    at = eol + 1;
  }
  return lines;
}

}  // namespace mirl::desktop::testing
