#pragma once
// How often a window's page is loaded again after its web process died: a
// few times in a row, so a page that dies at every load does not spin.

#include <chrono>
#include <optional>

namespace mirl::desktop::platform {

class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kInRow = 3;
  // A page that lived this long since its last restart starts a new row.
  static constexpr std::chrono::seconds kSettled{60};

  // True when the page may be loaded again after a death at `now`; a
  // restart granted counts toward the row.
  bool take(Clock::time_point now);

 private:
  int in_row_ = 0;
  std::optional<Clock::time_point> last_;
};

}  // namespace mirl::desktop::platform
