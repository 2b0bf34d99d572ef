#pragma once
// A file far larger than any store file may be, without the disk it would take.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

namespace mirl::testing {

inline constexpr off_t k64GiB = off_t{64} << 30;

// A sparse file of `size` bytes; false where the file system refuses one.
inline bool make_sparse(const std::filesystem::path& p, off_t size) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return ok;
}

}  // namespace mirl::testing
