#pragma once
// Runs a step in a forked child that is expected to die by SIGKILL at a
// point of the test's choosing (a seam raises it), so what a killed process
// leaves behind can be looked at and run again in this one.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace mirl::desktop::testing {

// True when the child died of SIGKILL within the deadline (it is killed and
// false is the answer when it is still running then).
inline bool run_until_killed(const std::function<void()>& step,
                             std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    step();
    ::_exit(0);  // the step was meant to die before this
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace mirl::desktop::testing
