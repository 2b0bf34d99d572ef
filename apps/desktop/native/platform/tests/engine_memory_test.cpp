/*
 * Checks that bound_page_heap_growth() leaves a value that is already set alone: "2" goes in and
 * "2" must still be there. The fixture clears the variable before each test and restores it
 * afterwards, so the surrounding environment neither affects the result nor is changed by it.
 */
#include "platform/engine_memory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace mirl::desktop::platform {
namespace {

// Puts the variable back as the test found it.
class HeapGrowthVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv(kHeapGrowthVariable)) before_ = v;
    ::unsetenv(kHeapGrowthVariable);
  }
  void TearDown() override {
    if (before_) ::setenv(kHeapGrowthVariable, before_->c_str(), 1);
    else ::unsetenv(kHeapGrowthVariable);
  }
  // Without a value the variable was unset, which differs from set but empty; TearDown treats the
  // two differently.
  std::optional<std::string> before_;
};

TEST_F(HeapGrowthVariable, APersonsOwnSettingStays) {
  ::setenv(kHeapGrowthVariable, "2", 1);
  bound_page_heap_growth();
  EXPECT_STREQ(std::getenv(kHeapGrowthVariable), "2");
}

}  // namespace
}  // namespace mirl::desktop::platform
