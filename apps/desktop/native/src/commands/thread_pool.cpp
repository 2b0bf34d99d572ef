/*
 * Runs queued jobs on a fixed set of threads, which take them from the front of one mutex-guarded
 * queue and sleep while it is empty.
 */
#include "commands/thread_pool.hpp"

namespace mirl::desktop::commands {

ThreadPool::ThreadPool(std::size_t workers) {
  // Without a worker, queued jobs would never run.
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping and drained
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run outside the lock, so other workers and submit can go on meanwhile.
    job();
  }
}

}  // namespace mirl::desktop::commands
