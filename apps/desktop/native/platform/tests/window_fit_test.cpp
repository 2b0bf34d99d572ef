/*
 * Checks how an asked window size is cut down to the screen's work area.
 */
#include "platform/window_fit.hpp"

#include <gtest/gtest.h>

namespace mirl::desktop::platform {
namespace {

// Width and height are limited separately: 1280x860 in 1280x773 loses height alone. An area of 0x0
// means unknown and leaves the size unchanged.
TEST(WindowFit, AskedSizeWithinTheWorkArea) {
  struct Case {
    const char* name;
    WindowSize asked, area, want;
  } cases[] = {
      {"the session window on an 800 px screen", {1280, 860}, {1280, 800}, {1280, 800}},
      {"a panel takes the top of the screen", {1280, 860}, {1280, 773}, {1280, 773}},
      {"a narrow screen", {1280, 860}, {1024, 740}, {1024, 740}},
      {"room to spare", {1280, 860}, {1400, 900}, {1280, 860}},
      {"no monitor known", {1280, 860}, {0, 0}, {1280, 860}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_work_area(c.asked, c.area), c.want) << c.name;
}

}  // namespace
}  // namespace mirl::desktop::platform
