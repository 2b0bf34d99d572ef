#include "support/replace_race.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace mirl::desktop::testing {

namespace {

// The bytes of `path`, or no value when it is missing (between a writer's
// steps a missing file is not what is counted here).
bool read_now(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

RaceOutcome race_replacements(int writers, int rounds, const std::filesystem::path& target,
                              const std::function<bool(int child, int round)>& write,
                              const std::function<bool(const std::string&)>& whole) {
  RaceOutcome outcome;
  std::vector<pid_t> children;
  for (int c = 0; c < writers; ++c) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      bool ok = true;
      for (int r = 0; r < rounds; ++r) ok = write(c, r) && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  std::size_t running = children.size();
  std::string text;
  while (running > 0) {
    if (read_now(target, text)) {
      ++outcome.reads;
      if (!whole(text)) {
        if (outcome.torn++ == 0) outcome.example = text;
      }
    }
    for (pid_t& pid : children) {
      if (pid <= 0) continue;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++outcome.failed_writers;
        pid = 0;
        --running;
      }
    }
  }
  outcome.failed_writers += writers - static_cast<int>(children.size());
  return outcome;
}

}  // namespace mirl::desktop::testing
