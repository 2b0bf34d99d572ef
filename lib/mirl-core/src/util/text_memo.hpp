#pragma once
// The last few results of a pure function of a text, looked up by the text's
// bytes. A board command meets the same task file several times (discovery,
// the write's own read, the read-back, the snapshot answer and the watcher's
// reload), so the most recent texts come back again and again.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace mirl::util {

template <class T>
class TextMemo {
 public:
  // At most `entries` texts are kept, none longer than `max_text` bytes.
  TextMemo(std::size_t entries, std::size_t max_text) : entries_(entries), max_text_(max_text) {}

  // The value kept for exactly these bytes, if any.
  std::shared_ptr<const T> find(std::string_view text) {
    std::lock_guard lock(mu_);
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if (it->first.size() != text.size() || it->first != text) continue;
      if (it != recent_.begin()) {
        auto hit = std::move(*it);
        recent_.erase(it);
        recent_.push_front(std::move(hit));
      }
      return recent_.front().second;
    }
    return nullptr;
  }

  void keep(std::string_view text, std::shared_ptr<const T> value) {
    if (text.size() > max_text_ || entries_ == 0) return;
    std::lock_guard lock(mu_);
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if (it->first == text) {
        recent_.erase(it);
        break;
      }
    }
    recent_.emplace_front(std::string(text), std::move(value));
    while (recent_.size() > entries_) recent_.pop_back();
  }

 private:
  std::mutex mu_;
  std::deque<std::pair<std::string, std::shared_ptr<const T>>> recent_;  // most recent first
  std::size_t entries_;
  std::size_t max_text_;
};

}  // namespace mirl::util
