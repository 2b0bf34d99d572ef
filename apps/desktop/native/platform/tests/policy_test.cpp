/*
 * Compares the whole content security policy text, with and without a statistics origin.
 */
#include "platform/policy.hpp"

#include <gtest/gtest.h>

namespace mirl::desktop::platform {
namespace {

// connect-src stands last, so an origin appended after a space joins that directive.
constexpr std::string_view kBase =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; "
    "img-src 'self' mirl-asset: mirl-image: data: blob:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' http://127.0.0.1:* http://localhost:*";

TEST(ContentSecurityPolicy, StatisticsOriginJoinsConnectSources) {
  EXPECT_EQ(content_security_policy(""), kBase);
  EXPECT_EQ(content_security_policy("https://stats.example.org"), std::string(kBase) + " https://stats.example.org");
}

}  // namespace
}  // namespace mirl::desktop::platform
