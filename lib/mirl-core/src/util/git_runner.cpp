/*
 * Starts a child process, moves data through its three standard streams in one poll loop, then
 * reaps it, all under one deadline. run_process does this for an arbitrary program and reports the
 * raw exit code and output. run_git builds on it, turning each kind of failure, a non-zero exit or
 * empty output into one message for the user. The order of steps matters: the parent's copies of
 * the child's ends must be closed before the loop, and the child must be waited for after it.
 */
#include "util/git_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/text.hpp"
#include "util/utf8_text.hpp"

extern char** environ;

namespace mirl::util {

namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

// Owns one descriptor and closes it on every return path. A value of -1 means closed, which the
// poll loop also uses to tell which streams are still live. Copying is deleted because two owners
// would close the same number twice.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::expected<ProcessResult, ProcessFailure> run_process(std::string_view program, std::span<const std::string> args,
                                                         const std::filesystem::path& folder, std::string_view input,
                                                         std::chrono::milliseconds timeout) {
  using Kind = ProcessFailure::Kind;
  // Fixed once, so feeding, reading and waiting for the exit share one time limit instead of
  // getting a fresh one each.
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  // Standard input is a socket so a child that stops reading gives EPIPE to
  // send(MSG_NOSIGNAL) instead of a SIGPIPE to this process.
  int in_pair[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's ends out of the child. If the child inherited the other end
  // of its own standard input, it would never see that input end.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
    return std::unexpected(ProcessFailure{Kind::IoFailed, errno_text(errno)});
  }
  OwnedFd in_child(in_pair[0]), in_parent(in_pair[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(ProcessFailure{Kind::IoFailed, errno_text(errno)});
  OwnedFd out_parent(out_pipe[0]), out_child(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(ProcessFailure{Kind::IoFailed, errno_text(errno)});
  OwnedFd err_parent(err_pipe[0]), err_child(err_pipe[1]);
  ::shutdown(in_child.fd, SHUT_WR);  // the child only reads its standard input

  FileActions actions;
  // The duplicates on 0, 1 and 2 do not carry the close-on-exec flag, so they survive into the new
  // program while the originals vanish.
  posix_spawn_file_actions_adddup2(&actions.fa, in_child.fd, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, out_child.fd, 1);
  posix_spawn_file_actions_adddup2(&actions.fa, err_child.fd, 2);
  // The folder changes in the child alone; this process keeps its own working directory.
  posix_spawn_file_actions_addchdir_np(&actions.fa, folder.c_str());

  // A string_view need not end in a null byte, which the C call requires, hence the copy.
  const std::string prog(program);
  // The pointers borrow from prog and args, which both outlive the spawn call; the closing null
  // marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(prog.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, prog.c_str(), &actions.fa, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (rc != 0) return std::unexpected(ProcessFailure{Kind::SpawnFailed, errno_text(rc)});
  // While this process held the write ends, the reads below would never report end of file and the
  // loop would run until the deadline.
  in_child.reset();
  out_child.reset();
  err_child.reset();

  set_nonblocking(in_parent.fd);
  set_nonblocking(out_parent.fd);
  set_nonblocking(err_parent.fd);
  // With nothing to send, closing now gives the child an immediate end of input.
  if (input.empty()) in_parent.reset();

  ProcessResult result;
  std::size_t written = 0;
  bool timed_out = false;
  std::string io_error;
  char buf[1 << 16];
  // Runs until both outputs have closed. Unsent input does not keep it going, because a child may
  // finish without reading everything.
  while (out_parent.fd >= 0 || err_parent.fd >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (in_parent.fd >= 0) fds[n++] = {in_parent.fd, POLLOUT, 0};
    if (out_parent.fd >= 0) fds[n++] = {out_parent.fd, POLLIN, 0};
    if (err_parent.fd >= 0) fds[n++] = {err_parent.fd, POLLIN, 0};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // Rounded up: a wait cut to whole milliseconds would end the child early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // The cap keeps the count within an int. A longer wait simply wakes after 1,000 seconds and
    // goes round again with the time recomputed.
    const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      io_error = errno_text(errno);
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == in_parent.fd) {
        // The socket may accept just part of the input, so `written` remembers where the next
        // round continues.
        const ssize_t w = ::send(in_parent.fd, input.data() + written, input.size() - written, MSG_NOSIGNAL);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A child that stops reading ends the input; its answer still counts.
        if (written == input.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) in_parent.reset();
        continue;
      }
      OwnedFd& src = fds[k].fd == out_parent.fd ? out_parent : err_parent;
      std::string& dst = fds[k].fd == out_parent.fd ? result.out : result.err;
      const ssize_t r = ::read(src.fd, buf, sizeof buf);
      if (r > 0) {
        dst.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        src.reset();
      }
    }
  }
  // Input can still be open if the child closed its outputs early. Closing it releases a child
  // that is waiting for the end of its input before it exits.
  in_parent.reset();

  // Both outputs are closed; the child normally exits at once, but a child
  // that closed them and kept running is still bound by the deadline.
  int status = 0;
  // Polls with WNOHANG because a blocking wait could not observe the deadline. On time-out the
  // child is killed and then waited for, so no zombie remains.
  for (;;) {
    if (timed_out) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::unexpected(ProcessFailure{Kind::TimedOut, {}});
    }
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return std::unexpected(ProcessFailure{Kind::IoFailed, errno_text(errno)});
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      continue;
    }
    ::usleep(1000);
  }
  // A poll error is held back until the child has been reaped; if the deadline passes first, the
  // time-out is reported instead.
  if (!io_error.empty()) return std::unexpected(ProcessFailure{Kind::IoFailed, io_error});
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// For example, {"log", "--no-ext-diff", "-1"} becomes "log -1". Arguments are not quoted, so the
// result is for reading, not for running.
std::string describe_git_args(std::span<const std::string> args) {
  std::string out;
  for (const std::string& a : args) {
    if (a == "--end-of-options" || a == "--no-textconv" || a == "--no-ext-diff") continue;
    if (!out.empty()) out.push_back(' ');
    out += a;
  }
  return out;
}

// Empty output counts as a failure even with exit code 0, so this suits commands that must print
// something. Output is also trimmed and made valid UTF-8; a caller that needs the exact bytes has
// to use run_process.
std::expected<std::string, GitFailure> run_git(const std::filesystem::path& folder, std::span<const std::string> args,
                                                 const GitOptions& options) {
  auto run = run_process("git", args, folder, options.input, options.timeout);
  if (!run) {
    switch (run.error().kind) {
      case ProcessFailure::Kind::SpawnFailed:
        return std::unexpected(GitFailure{"git is unavailable: " + run.error().system_text});
      case ProcessFailure::Kind::TimedOut:
        return std::unexpected(GitFailure{"git " + describe_git_args(args) + " timed out", true});
      case ProcessFailure::Kind::IoFailed:
        return std::unexpected(GitFailure{"git " + describe_git_args(args) + " failed"});
    }
  }
  if (run->exit_code != 0) {
    std::string err(text::trim_white_space(utf8_lossy(run->err)));
    if (!err.empty()) return std::unexpected(GitFailure{std::move(err)});
    return std::unexpected(GitFailure{"git " + describe_git_args(args) + " failed"});
  }
  std::string out(text::trim_white_space(utf8_lossy(run->out)));
  if (out.empty()) return std::unexpected(GitFailure{"git " + describe_git_args(args) + " returned no commit"});
  return out;
}

}  // namespace mirl::util
