#include "mirl/error.hpp"

#include <gtest/gtest.h>

namespace mirl {
namespace {

TEST(CoreError, LockTimeoutPutsDigitsBeforeMsAndPathLast) {
  EXPECT_EQ(fmt_core_error(CoreError::lock_timeout("/p/.MIRL.md.lock", 2000)),
            "timed out after 2000ms waiting for advisory lock /p/.MIRL.md.lock");
}

TEST(CoreError, WriteValidationRendersBothLineLists) {
  EXPECT_EQ(fmt_core_error(CoreError::write_validation({3, 4}, {3})),
            "write validation failed: changed lines [3, 4] exceeded expected lines [3]");
  EXPECT_EQ(fmt_core_error(CoreError::write_validation({}, {})),
            "write validation failed: changed lines [] exceeded expected lines []");
}

}  // namespace
}  // namespace mirl
