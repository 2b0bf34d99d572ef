// A process that ends while the token refresh's thread is signing ends
// cleanly: the crypto library keeps its locks through the exit handlers.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/device_key.hpp"
#include "auth/signing.hpp"
#include "lib/startup.hpp"
#include "util/git_runner.hpp"

namespace crypto_exit_test {

constexpr const char* kChild = "MIRL_CRYPTO_EXIT_CHILD";

// Run in a process of its own by the test below: as main does, then threads
// that sign without pause while the process ends.
TEST(CryptoThroughExit, ChildSignsWhileItsProcessEnds) {
  if (!std::getenv(kChild)) GTEST_SKIP() << "run by CryptoThroughExit.AProcessEndingWhileAThreadSignsEndsCleanly";
  mirl::desktop::keep_crypto_through_exit();
  std::vector<unsigned char> d(32, 0x11);
  auto key = mirl::desktop::auth::key_of_scalar(std::span<const unsigned char, 32>(d.data(), 32));
  ASSERT_TRUE(key.has_value());
  for (int t = 0; t < 4; ++t) {
    std::thread([k = *key, t] {
      for (unsigned n = 0;; ++n) (void)mirl::desktop::auth::sign_message(k, "refresh " + std::to_string(t + n));
    }).detach();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::exit(0);
}

TEST(CryptoThroughExit, AProcessEndingWhileAThreadSignsEndsCleanly) {
  const std::vector<std::string> args = {
      std::string(kChild) + "=1",
      // The signing threads' buffers are still in use as the process ends.
      "ASAN_OPTIONS=detect_leaks=0",
      std::filesystem::read_symlink("/proc/self/exe").string(),
      "--gtest_filter=CryptoThroughExit.ChildSignsWhileItsProcessEnds",
  };
  for (int run = 0; run < 10; ++run) {
    auto r = mirl::util::run_process("env", args, std::filesystem::temp_directory_path(), "", std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value()) << "run " << run << ": the process did not end";
    ASSERT_EQ(r->exit_code, 0) << "run " << run << ":\n" << r->out << r->err;
  }
}

}  // namespace crypto_exit_test
