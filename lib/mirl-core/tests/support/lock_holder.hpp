#pragma once
// Another process holding an exclusive flock(2) on a file, as a second writer
// of a shared file would; it lets go when released or destroyed.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace mirl::testing {

class ChildLockHolder {
 public:
  // Returns once the child holds the lock (or has failed to take it).
  explicit ChildLockHolder(const std::filesystem::path& lock_file) {
    if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Only async-signal-safe calls between fork and _exit.
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      const char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      (void)!::write(ready_[1], &c, 1);
      char x;
      (void)!::read(done_[0], &x, 1);
      ::_exit(0);
    }
    char c = 0;
    holding_ = child_ > 0 && ::read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  ~ChildLockHolder() {
    release();
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  ChildLockHolder(const ChildLockHolder&) = delete;
  ChildLockHolder& operator=(const ChildLockHolder&) = delete;

  bool holding() const { return holding_; }

  // Ends the child and waits for it, so the lock is free afterwards.
  void release() {
    if (child_ <= 0) return;
    (void)!::write(done_[1], "x", 1);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    holding_ = false;
  }

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t child_ = -1;
  bool holding_ = false;
};

}  // namespace mirl::testing
