/*
 * A fixed set of detached workers shares one State through shared_ptr, so the state outlives the
 * ImageJobs object while a fetch is still running. submit() queues a job, a worker picks one with
 * take(), fetches without the lock, books it out with finished() and then calls its callback. The
 * two running counts and the queue change only under the mutex. Cancelling takes queued jobs out
 * at once but merely marks running ones, whose result is discarded when the fetch returns.
 */
#include "platform/image_jobs.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mirl::desktop::platform {

struct ImageJobs::State {
  struct Job {
    std::uint64_t page = 0;
    std::string url;
    std::string host;
    Done done;
    bool cancelled = false;
  };

  ImageFetch fetch;
  Limits limits;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> queued;
  // Running fetches by host and by page. An entry is erased at zero, so the maps do not grow with
  // every host or page ever seen.
  std::map<std::string, std::size_t> running_by_host;
  std::map<std::uint64_t, std::size_t> running_by_page;
  std::vector<std::shared_ptr<Job>> running;
  bool stopping = false;

  template <typename Map, typename Key>
  static std::size_t count(const Map& m, const Key& k) {
    const auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  }

  // The next job that fits the limits, taken from the queue: of the pages
  // that have one, the page with the fewest running jobs, first in first out
  // within it. Called with the mutex held.
  std::shared_ptr<Job> take() {
    auto best = queued.end();
    std::size_t best_load = 0;
    for (auto it = queued.begin(); it != queued.end(); ++it) {
      const Job& j = **it;
      const std::size_t host_load = count(running_by_host, j.host);
      const std::size_t page_load = count(running_by_page, j.page);
      // A job over a limit is skipped, not waited for, so a full host does not block the jobs
      // queued behind it.
      if (host_load >= limits.per_host || page_load >= limits.per_page) continue;
      // The strict comparison keeps the earlier job on a tie. If page 1 has two jobs running and
      // page 2 none, page 2's first job wins even when page 1's was queued earlier.
      if (best == queued.end() || page_load < best_load) {
        best = it;
        best_load = page_load;
      }
    }
    if (best == queued.end()) return nullptr;
    std::shared_ptr<Job> job = std::move(*best);
    queued.erase(best);
    ++running_by_host[job->host];
    ++running_by_page[job->page];
    running.push_back(job);
    return job;
  }

  void finished(const std::shared_ptr<Job>& job) {
    if (--running_by_host[job->host] == 0) running_by_host.erase(job->host);
    // cancel_page() has already erased the page's count. Taking one off again would recreate the
    // entry at zero and wrap it to the largest value, which blocks the page, or would lower the
    // count of jobs submitted since.
    if (!job->cancelled) {
      if (--running_by_page[job->page] == 0) running_by_page.erase(job->page);
    }
    running.erase(std::find(running.begin(), running.end(), job));
  }

  static void work(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      std::shared_ptr<Job> job;
      // The predicate also takes the job, so the check and the booking happen under one hold of
      // the lock. `stopping` is tested first: a worker then leaves with `job` null and takes
      // nothing more.
      self->wake.wait(lock, [&] { return self->stopping || (job = self->take()) != nullptr; });
      if (!job) return;
      lock.unlock();
      std::optional<WebImage> image = self->fetch(job->url);
      lock.lock();
      // Read under the lock, where cancel_page() and the destructor write it. A cancel that comes
      // after this point no longer changes the result.
      const bool cancelled = job->cancelled;
      self->finished(job);
      // A slot came free: another worker may take what waited for it.
      self->wake.notify_all();
      Done done = std::move(job->done);
      lock.unlock();
      // The callback runs unlocked, so it may submit or cancel jobs itself without deadlock.
      done(cancelled ? std::nullopt : std::move(image));
      lock.lock();
    }
  }
};

ImageJobs::ImageJobs(ImageFetch fetch, Limits limits) : state_(std::make_shared<State>()) {
  state_->fetch = std::move(fetch);
  state_->limits = limits;
  for (std::size_t i = 0; i < limits.workers; ++i) {
    // Detached: a fetch under way when the host goes keeps only the state.
    std::thread([state = state_] { State::work(state); }).detach();
  }
}

// Does not wait for running fetches: their callbacks still come later, with no image. Queued jobs
// are swapped out under the lock and answered after it is released, on the destroying thread.
ImageJobs::~ImageJobs() {
  std::deque<std::shared_ptr<State::Job>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queued);
    for (auto& job : state_->running) job->cancelled = true;
  }
  state_->wake.notify_all();
  for (auto& job : dropped) job->done(std::nullopt);
}

void ImageJobs::submit(std::uint64_t page, std::string url, Done done) {
  auto job = std::make_shared<State::Job>();
  job->page = page;
  // The host must be read before the next line moves the address away.
  job->host = host_of(url);
  job->url = std::move(url);
  job->done = std::move(done);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      job->cancelled = true;
    } else {
      state_->queued.push_back(job);
    }
  }
  if (job->cancelled) {
    job->done(std::nullopt);
    return;
  }
  state_->wake.notify_one();
}

void ImageJobs::cancel_page(std::uint64_t page) {
  std::vector<std::shared_ptr<State::Job>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    auto& q = state_->queued;
    for (auto it = q.begin(); it != q.end();) {
      if ((*it)->page == page) {
        dropped.push_back(std::move(*it));
        it = q.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& job : state_->running) {
      if (job->page == page && !job->cancelled) job->cancelled = true;
    }
    // The page's running jobs no longer count against it.
    state_->running_by_page.erase(page);
  }
  state_->wake.notify_all();
  for (auto& job : dropped) job->done(std::nullopt);
}

// Gives the key for the per-host limit. User details before the last '@' are dropped but a port
// stays, so two ports of one machine count as two hosts. Addresses without "://" share the empty
// key and so one limit.
std::string ImageJobs::host_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host(rest);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

}  // namespace mirl::desktop::platform
