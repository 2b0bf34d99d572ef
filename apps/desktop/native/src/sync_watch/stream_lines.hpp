#pragma once
// The stream's body examined as it arrives: a line is judged by its length
// and its first five bytes only, so the reader never holds a whole line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace mirl::desktop::sync_watch {

// A longer line ends the connection, so a broken server cannot grow the reader.
inline constexpr std::size_t kMaxStreamLine = 1'048'576;

enum class LineStep : std::uint8_t {
  NeedMore,  // every byte given was taken; the line goes on
  Notice,    // a line whose first five bytes are "data:"
  Other,     // any other line
  Broken,    // invalid UTF-8 or a line over the limit: end the connection
};

class StreamLineExaminer {
 public:
  // Takes bytes from the front of `data` up to and including the next line
  // feed (or all of them) and says what they finished.
  LineStep step(std::string_view& data);
  // The body ended: text after the last line feed is a line too.
  LineStep finish();

 private:
  LineStep end_line();
  bool take_utf8(unsigned char b);
  void reset();

  char head_[5] = {};
  std::size_t length_ = 0;
  bool last_cr_ = false;
  // UTF-8: continuation bytes still due, and the bounds of the next one.
  unsigned pending_ = 0;
  unsigned char lo_ = 0x80;
  unsigned char hi_ = 0xBF;
};

// A notice starts a run only one whole second after the previous run ended.
bool notice_due(std::chrono::steady_clock::time_point last_run_end, std::chrono::steady_clock::time_point now);

// The wait after a failure doubles from 5 up to 60 seconds.
inline constexpr std::uint64_t kFirstRetrySeconds = 5;
inline constexpr std::uint64_t kLongestRetrySeconds = 60;
std::uint64_t next_retry_seconds(std::uint64_t d);

// The thread's time, replaceable so tests run the waits on a fake clock.
struct WatchClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static WatchClock real();
};

inline constexpr std::chrono::milliseconds kWaitStep{250};

// Waits `seconds` in 250 ms steps so a stop is seen within one step; false
// as soon as `still_current` says the watch has moved on.
bool wait_retry(const WatchClock& clock, std::uint64_t seconds, const std::function<bool()>& still_current);

}  // namespace mirl::desktop::sync_watch
