/*
 * Exercises a wrapper whose lock() hands out either a guard to the value or the constructor's
 * message as an error. A holder that leaves by exception poisons the wrapper, and from then on
 * lock() fails with that message. The cases also cover a guard used during unrelated unwinding,
 * explicit poisoning, and increments from several threads.
 */
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/guarded.hpp"

namespace {

using mirl::desktop::Guarded;

TEST(Guarded, ThrowUnderTheLockPoisonsItForGood) {
  Guarded<int> g("desktop backend lock is poisoned", 1);
  {
    auto l = g.lock();
    ASSERT_TRUE(l.has_value());
    **l = 2;
  }
  EXPECT_FALSE(g.poisoned());
  EXPECT_THROW(
      {
        auto l = g.lock();
        **l = 3;
        throw std::runtime_error("half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(g.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto again = g.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "desktop backend lock is poisoned");
  }
}

TEST(Guarded, GuardTakenDuringUnwindingIsNotBlamed) {
  // The exception is already in flight when this guard is taken, and the guard is released
  // normally. A release that only asked whether the thread is unwinding would poison the lock
  // here.
  Guarded<int> g("desktop status lock is poisoned", 0);
  struct Cleanup {
    Guarded<int>* g;
    ~Cleanup() {
      // Taken and released inside a destructor that runs while unwinding.
      auto l = g->lock();
      if (l) **l = 7;
    }
  };
  try {
    Cleanup c{&g};
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.poisoned());
  EXPECT_EQ(**g.lock(), 7);
}

TEST(Guarded, MarkFailedPoisons) {
  Guarded<std::string> g("desktop watcher lock is poisoned");
  g.lock()->mark_failed();
  EXPECT_EQ(g.lock().error(), "desktop watcher lock is poisoned");
}

TEST(Guarded, ExcludesConcurrentHolders) {
  Guarded<long> g("x", 0L);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto l = g.lock();
        **l += 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**g.lock(), 40000L);
}

}  // namespace
