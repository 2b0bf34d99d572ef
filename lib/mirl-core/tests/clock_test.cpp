/*
 * Checks that the system clock takes its date from the local time zone and its instant from the
 * system's UTC time, and that the fake clock returns what it was given. The first test changes TZ
 * for the whole process, so it must put the old value back, or unset it, before it ends.
 */
#include "mirl/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace mirl {
namespace {

using namespace std::chrono;

TEST(SystemClockTest, TodayFollowsTheLocalTimeZone) {
  SystemClock clock;
  EXPECT_EQ(clock.debug_name(), "SystemClock");
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards `old` serves just as
  // a was-it-set flag.
  const std::string saved = old ? old : "";
  // Fourteen hours apart: on most instants the two local dates differ, and
  // each must equal the date computed for its own zone.
  for (const char* tz : {"Pacific/Kiritimati", "Etc/GMT+12"}) {
    ::setenv("TZ", tz, 1);
    ::tzset();
    const auto before = system_clock::now();
    const LocalDate today = clock.today_local_date();
    const std::time_t t = system_clock::to_time_t(before);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so March 2026 is 126 and 2.
    EXPECT_EQ(static_cast<int>(today.year()), tm.tm_year + 1900) << tz;
    EXPECT_EQ(static_cast<unsigned>(today.month()), static_cast<unsigned>(tm.tm_mon + 1)) << tz;
    EXPECT_EQ(static_cast<unsigned>(today.day()), static_cast<unsigned>(tm.tm_mday)) << tz;
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  const auto a = system_clock::now();
  const UtcTime now = clock.now_utc();
  EXPECT_LE(a, now);
  EXPECT_LE(now, system_clock::now());
}

TEST(FakeClockTest, ShowsWhatItWasSet) {
  FakeClock clock(year{2026} / March / 1);
  EXPECT_EQ(clock.today_local_date(), year{2026} / March / 1);
  clock.set_today(year{2026} / December / 31);
  clock.set_now(sys_days{year{2026} / December / 31} + hours{23});
  EXPECT_EQ(clock.today_local_date(), year{2026} / December / 31);
  EXPECT_EQ(clock.now_utc(), sys_days{year{2026} / December / 31} + hours{23});
}

}  // namespace
}  // namespace mirl
