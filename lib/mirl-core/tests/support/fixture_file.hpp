#pragma once
// The bytes of a checked-in fixture below tests/fixtures.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace mirl::testing {

inline std::string fixture_text(const std::string& relative) {
  std::ifstream in(std::string(MIRL_TEST_FIXTURES) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace mirl::testing
