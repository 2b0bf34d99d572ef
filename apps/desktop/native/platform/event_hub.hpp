#pragma once
// Events from the native side to the pages. Any thread may emit; the main
// loop drains the queue and delivers each event only to the windows that
// listen to it.

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mirl::desktop::platform {

struct QueuedEvent {
  std::string name;
  std::string payload_json;
};

class EventHub {
 public:
  // Called (from the emitting thread) after an event was queued on an empty queue.
  void set_wake(std::function<void()> wake);

  void emit(std::string name, std::string payload_json);
  // An event raised before any page could listen (at set-up): queued at once
  // when a window listens for it already, else held until one does.
  void emit_when_listened(std::string name, std::string payload_json);
  std::vector<QueuedEvent> drain();

  void listen(const std::string& label, const std::string& event);
  void unlisten(const std::string& label, const std::string& event);
  void forget_window(const std::string& label);
  bool listening(const std::string& label, const std::string& event) const;
  std::vector<std::string> listeners(const std::string& event) const;

 private:
  std::function<void()> enqueue_locked(QueuedEvent event);
  mutable std::mutex mu_;
  std::function<void()> wake_;
  std::vector<QueuedEvent> queue_;
  std::vector<QueuedEvent> held_;
  std::set<std::pair<std::string, std::string>> pairs_;  // (window, event)
};

}  // namespace mirl::desktop::platform
