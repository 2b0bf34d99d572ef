/*
 * Forks a child that keeps replacing one file with two alternating contents through write_atomic,
 * kills it with SIGKILL after a random delay, and checks that the file then equals one of the two
 * exactly. The parent writes the first content before any fork, so a whole file is there even if
 * the kill lands before the child's first write is done.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "mirl/io.hpp"

namespace mirl::io {
namespace {

namespace fs = std::filesystem;

std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A writer killed at any moment leaves the old or the new content, never a mix.
TEST(WriteAtomicCrash, KilledWriterLeavesOneWholeContent) {
  std::string tmpl = (fs::temp_directory_path() / "mirl-crash-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path target = dir / "MIRL.md";

  std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  for (std::size_t k = 0; k < a.size(); k += 4096) a[k] = '\n';  // differ in more than one byte value
  ASSERT_TRUE(write_atomic(target, a));

  std::mt19937 rng(42);
  std::uniform_int_distribution<int> delay_us(0, 40'000);
  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop by itself. A failed write exits with code 3, which is a
      // normal exit and so trips the WIFSIGNALED check in the parent.
      for (unsigned k = 0;; ++k) {
        if (!write_atomic(target, (k & 1) ? a : b)) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(5'000 + delay_us(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed before it was killed";

    const std::string now = get(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, mixed content";
    (now == a ? saw_a : saw_b)++;
  }
  EXPECT_GT(saw_a + saw_b, 0);

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace mirl::io
