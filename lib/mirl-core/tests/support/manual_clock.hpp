#pragma once
// A steady clock that moves only when told: tests step through long waits
// and time limits without spending them.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mirl::testing {

class ManualClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  time_point now() const { return origin_ + std::chrono::microseconds(elapsed_us_.load()); }
  void advance(std::chrono::microseconds by) { elapsed_us_.fetch_add(by.count()); }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(elapsed_us_.load()));
  }

 private:
  time_point origin_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> elapsed_us_{0};
};

}  // namespace mirl::testing
