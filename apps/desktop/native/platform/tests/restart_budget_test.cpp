/*
 * Feeds death times to a fresh RestartBudget per case and compares the grants. Times are offsets
 * from a fixed start, so nothing waits.
 */
#include "platform/restart_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace mirl::desktop::platform {
namespace {

using std::chrono::seconds;

// Three restarts are granted per row. The gap is measured from the previous death: 2 to 62 is 60
// seconds and starts a new row, while 0, 59, 118, 177 has gaps of 59, so the fourth is refused.
TEST(RestartBudget, GrantsAFewRestartsInARowThenNoMoreUntilThePageSettles) {
  struct Case {
    const char* name;
    std::vector<int> deaths;  // seconds since start
    std::vector<bool> granted;
  };
  const std::vector<Case> cases = {
      {"three quick deaths are restarted", {0, 1, 2}, {true, true, true}},
      {"the fourth quick death is not", {0, 1, 2, 3}, {true, true, true, false}},
      {"a page that lived a minute starts a new row", {0, 1, 2, 62, 63, 64, 65}, {true, true, true, true, true, true, false}},
      {"just under a minute is still the same row", {0, 59, 118, 177}, {true, true, true, false}},
      {"once refused, later deaths stay refused in that row", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
  };
  for (const auto& c : cases) {
    RestartBudget budget;
    const RestartBudget::Clock::time_point start{};
    std::vector<bool> got;
    for (int at : c.deaths) got.push_back(budget.take(start + seconds(at)));
    EXPECT_EQ(got, c.granted) << c.name;
  }
}

}  // namespace
}  // namespace mirl::desktop::platform
