#pragma once
// Where the core gets today's date and the current time. Made once at start-up
// and shared; tests put a settable clock in its place.

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

namespace mirl {

using LocalDate = std::chrono::year_month_day;
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string_view debug_name() const = 0;
  // Today's calendar date in the system's local time zone.
  virtual LocalDate today_local_date() const = 0;
  virtual UtcTime now_utc() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::string_view debug_name() const override { return "SystemClock"; }
  LocalDate today_local_date() const override;
  UtcTime now_utc() const override;
};

// A clock that shows what it was set to.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(LocalDate today, UtcTime now = {}) : today_(today), now_(now) {}
  std::string_view debug_name() const override { return "FakeClock"; }
  LocalDate today_local_date() const override {
    std::lock_guard lock(mutex_);
    return today_;
  }
  UtcTime now_utc() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void set_today(LocalDate d) {
    std::lock_guard lock(mutex_);
    today_ = d;
  }
  void set_now(UtcTime t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }

 private:
  mutable std::mutex mutex_;
  LocalDate today_;
  UtcTime now_;
};

}  // namespace mirl
