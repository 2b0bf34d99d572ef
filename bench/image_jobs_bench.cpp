// The host's web image jobs: how long a good image of one host waits behind
// images of a host that does not answer. Target: under 1 s behind 18.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/image_jobs.hpp"

namespace {

using mirl::desktop::platform::ImageJobs;
using mirl::desktop::platform::WebImage;

// Blocks every slow.test fetch on a condition variable, submits those jobs first and one good
// image last, then measures the time until the good image's callback runs. The slow fetches are
// released only after that. The figure to read is the good_image_worst_ms counter, the longest
// wait over all rounds; the ordinary time also covers setup and draining.
void BM_GoodImageBehindSlowOnes(benchmark::State& state) {
  const int slow = static_cast<int>(state.range(0));
  double worst_ms = 0;
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    bool good_done = false;
    int ended = 0;
    {
      ImageJobs jobs(
          [&](const std::string& url) -> std::optional<WebImage> {
            if (url.find("slow.test") != std::string::npos) {
              std::unique_lock lock(m);
              // The wait gives up the mutex, so the callbacks can still take it while slow fetches
              // are held.
              cv.wait(lock, [&] { return released; });
            }
            return WebImage{"x", "image/png"};
          },
          ImageJobs::Limits{});
      const auto start = std::chrono::steady_clock::now();
      auto count = [&](std::optional<WebImage>) {
        std::lock_guard lock(m);
        ++ended;
        cv.notify_all();
      };
      for (int i = 0; i < slow; ++i) jobs.submit(1, "http://slow.test/" + std::to_string(i) + ".png", count);
      jobs.submit(1, "http://good.test/a.png", [&](std::optional<WebImage>) {
        std::lock_guard lock(m);
        good_done = true;
        ++ended;
        cv.notify_all();
      });
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return good_done; });
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      worst_ms = std::max(worst_ms, ms);
      {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
      }
      std::unique_lock lock(m);
      // Waits for every callback, 19 when slow is 18, because they refer to the mutex, condition
      // variable and counters of this round.
      cv.wait(lock, [&] { return ended == slow + 1; });
    }
  }
  state.counters["good_image_worst_ms"] = worst_ms;
}
BENCHMARK(BM_GoodImageBehindSlowOnes)->Arg(6)->Arg(18)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
