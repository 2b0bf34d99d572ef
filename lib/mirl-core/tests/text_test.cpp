#include "util/text.hpp"

#include <gtest/gtest.h>

namespace {

using mirl::text::content_hash_hex;
using mirl::text::fnv1a64;

TEST(Fnv1a64, KnownVectors) {
  // Published FNV-1a 64 test values.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(content_hash_hex(""), "cbf29ce484222325");
  EXPECT_EQ(content_hash_hex("a"), "af63dc4c8601ec8c");
}

TEST(Fnv1a64, HighBytesAreUnsigned) {
  // A signed char would sign-extend 0xFF into the xor.
  EXPECT_EQ(fnv1a64("\xff"), (0xcbf29ce484222325ULL ^ 0xffULL) * 0x100000001b3ULL);
}

}  // namespace
