/*
 * Holds one process-wide clock behind a mutex and reads the time through it in milliseconds.
 */
#include "mirl/reading/clock.hpp"

#include <chrono>
#include <mutex>

namespace mirl::reading {

namespace {

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Clock>& clock_slot() {
  static std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace

// Returns a shared copy, so a clock replaced meanwhile lives until its reader is done.
std::shared_ptr<const Clock> reading_clock() {
  std::lock_guard lock(clock_mutex());
  return clock_slot();
}

void set_reading_clock(std::shared_ptr<const Clock> clock) {
  // Null restores the system clock, so the slot never holds null.
  if (!clock) clock = std::make_shared<SystemClock>();
  std::lock_guard lock(clock_mutex());
  clock_slot() = std::move(clock);
}

std::int64_t now_ms() {
  const auto now = reading_clock()->now_utc();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

}  // namespace mirl::reading
