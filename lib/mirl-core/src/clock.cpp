/*
 * Reads the system clock as a calendar date in the local time zone and as a UTC time point in
 * nanoseconds.
 */
#include "mirl/clock.hpp"

#include <ctime>

namespace mirl {

LocalDate SystemClock::today_local_date() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 mean January 2000.
  return LocalDate{std::chrono::year{local.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                   std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

UtcTime SystemClock::now_utc() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace mirl
