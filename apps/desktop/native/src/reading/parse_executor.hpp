#pragma once
// The background parses' own executor: three workers over one FIFO queue,
// apart from the command pool, so a burst of quick adds never starves the
// other commands and at most three pages are fetched at once. One parse per
// article: a parse asked for an id already queued or running joins that job.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace mirl::desktop::reading_jobs {

inline constexpr std::size_t kParseWorkers = 3;

class ParseExecutor {
 public:
  // Runs holding a worker; what it returns (the event) runs once the job no
  // longer counts as queued or running for its id, still on that thread.
  using Work = std::function<std::function<void()>()>;

  explicit ParseExecutor(std::size_t workers = kParseWorkers);
  // Never destroyed while its workers run: the process-wide one is left to
  // the end of the process, and its queued jobs are lost with it.
  ~ParseExecutor() = delete;
  ParseExecutor(const ParseExecutor&) = delete;
  ParseExecutor& operator=(const ParseExecutor&) = delete;

  // The one the whole process shares, started on first use.
  static ParseExecutor& shared();

  // Queues the work for `id`; false when a job for `id` is queued or running
  // already, which then answers for this request too.
  bool submit(const std::string& id, Work work);

  // For tests: waits until nothing is queued, parsing or emitting; false
  // when the time runs out first.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  struct Job {
    std::string id;
    Work work;
  };
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  std::set<std::string> ids_;  // queued or parsing
  std::size_t busy_ = 0;  // parsing or emitting
};

}  // namespace mirl::desktop::reading_jobs
