/*
 * Limits page reloads by counting the grants in a row and timing the last one.
 */
#include "platform/restart_budget.hpp"

namespace mirl::desktop::platform {

bool RestartBudget::take(Clock::time_point now) {
  if (last_ && now - *last_ >= kSettled) in_row_ = 0;
  // A refusal leaves last_ alone: after grants at 0, 10 and 20 s, 30 s is refused and 80 s starts
  // a new row.
  if (in_row_ >= kInRow) return false;
  ++in_row_;
  last_ = now;
  return true;
}

}  // namespace mirl::desktop::platform
