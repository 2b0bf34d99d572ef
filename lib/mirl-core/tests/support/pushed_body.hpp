#pragma once
// A chunked response body that a test writes piece by piece while the client
// reads: the server's content provider blocks until the test pushes the next
// piece, closes the body, or lets go (the connection is then cut).

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace mirl::testing {

class PushedBody {
 public:
  void push(std::string piece) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(piece));
    changed_.notify_all();
  }
  // The body ends after the pieces already pushed.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // The provider gives up at once; the connection is cut.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `n` pieces have gone to the socket.
  bool wait_written(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return written_ >= n; });
  }
  // Waits until the provider has ended (body closed, released or client gone).
  bool wait_finished(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return finished_; });
  }

  // Serves this body as the response of `res`.
  static void serve(const std::shared_ptr<PushedBody>& body, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [body](std::size_t, httplib::DataSink& sink) { return body->provide(sink); },
        [body](bool) { body->finish(); });
  }

 private:
  bool provide(httplib::DataSink& sink) {
    std::unique_lock lock(mutex_);
    while (queue_.empty() && !closed_ && !released_) {
      changed_.wait_for(lock, std::chrono::milliseconds(20));
      if (!sink.is_writable()) return false;
    }
    if (released_) return false;
    if (queue_.empty()) {
      lock.unlock();
      sink.done();
      return true;
    }
    std::string piece = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const bool ok = sink.write(piece.data(), piece.size());
    lock.lock();
    ++written_;
    changed_.notify_all();
    return ok;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  bool released_ = false;
  bool finished_ = false;
  std::size_t written_ = 0;
};

}  // namespace mirl::testing
