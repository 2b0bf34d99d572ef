#include "reading/parse_executor.hpp"

#include <thread>
#include <utility>

namespace mirl::desktop::reading_jobs {

ParseExecutor::ParseExecutor(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) std::thread([this] { loop(); }).detach();
}

ParseExecutor& ParseExecutor::shared() {
  // Leaked on purpose: detached workers may still wait on it while the
  // process's statics go away.
  static ParseExecutor* executor = new ParseExecutor();
  return *executor;
}

bool ParseExecutor::submit(const std::string& id, Work work) {
  {
    std::lock_guard lock(mutex_);
    if (!ids_.insert(id).second) return false;
    queue_.push_back(Job{id, std::move(work)});
  }
  ready_.notify_one();
  return true;
}

bool ParseExecutor::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && busy_ == 0; });
}

void ParseExecutor::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty(); });
      job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    std::function<void()> after;
    try {
      after = job.work();
    } catch (...) {
      // The work reports its own failures; a throw only must not end the worker.
    }
    {
      std::lock_guard lock(mutex_);
      ids_.erase(job.id);
    }
    if (after) {
      try {
        after();
      } catch (...) {
        // An event that cannot be sent is lost.
      }
    }
    {
      std::lock_guard lock(mutex_);
      --busy_;
      if (queue_.empty() && busy_ == 0) idle_.notify_all();
    }
  }
}

}  // namespace mirl::desktop::reading_jobs
