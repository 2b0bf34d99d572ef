/*
 * Pins text_hash to fixed digests and checks its shape, sixteen lower-case hex digits, and that
 * neighbouring inputs hash apart.
 */
#include <string>

#include <gtest/gtest.h>

#include "mirl/text_hash.hpp"

namespace {

TEST(TextHash, KnownValues) {
  EXPECT_EQ(mirl::text_hash(""), "30406ea523c53def");
  EXPECT_EQ(mirl::text_hash("abc"), "ef09e0f4895a251d");
}

TEST(TextHash, SixteenDigitsAndSensitiveToEveryByte) {
  // Lengths around the 8-byte block edge exercise the tail handling.
  std::string text;
  std::string previous;
  for (int len = 0; len < 40; ++len) {
    auto h = mirl::text_hash(text);
    EXPECT_EQ(h.size(), 16u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    // Compared with the previous length's hash only; the first round meets the empty string, which
    // no sixteen-digit hash equals.
    EXPECT_NE(h, previous);
    previous = h;
    text.push_back(static_cast<char>('a' + len % 26));
  }
  EXPECT_NE(mirl::text_hash("任务\n"), mirl::text_hash("任务\r\n"));
}

}  // namespace
