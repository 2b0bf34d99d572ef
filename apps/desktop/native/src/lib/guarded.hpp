#pragma once
// A value behind a mutex that remembers a holder's failure. A guard released
// while an exception unwinds through it (or marked failed) poisons the lock
// for good: every later lock() answers the lock's own message instead of
// handing out state that may be half-changed.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace mirl::desktop {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_.store(true);
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // The holder gave up half-way: later lock() calls fail.
    void mark_failed() { owner_->poisoned_.store(true); }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner) : owner_(&owner), lock_(owner.mutex_), unwinding_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  template <class... Args>
  explicit Guarded(std::string poisoned_message, Args&&... args)
      : message_(std::move(poisoned_message)), value_(std::forward<Args>(args)...) {}

  // The guard, or the lock's message once it is poisoned.
  std::expected<Guard, std::string> lock() {
    Guard g(*this);
    if (poisoned_.load()) {
      g.owner_ = nullptr;  // releasing the failed lock must not count as another failure
      return std::unexpected(message_);
    }
    return g;
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::string message_;
  T value_;
};

}  // namespace mirl::desktop
