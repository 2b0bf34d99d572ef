/*
 * Sorts a byte stream into lines while keeping five bytes of each, and holds the timing rules for
 * runs and retries. The reader calls step until its chunk is used up, then finish once the body
 * ends; length, carriage return and UTF-8 state carry over between calls. A finished or broken
 * line goes through reset, so the next one counts from zero.
 */
#include "sync_watch/stream_lines.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include "util/text.hpp"

namespace mirl::desktop::sync_watch {

LineStep StreamLineExaminer::step(std::string_view& data) {
  while (!data.empty()) {
    const auto b = static_cast<unsigned char>(data.front());
    data.remove_prefix(1);
    if (b == '\n') {
      if (pending_ != 0) {
        reset();
        return LineStep::Broken;
      }
      return end_line();
    }
    if (!take_utf8(b)) {
      reset();
      return LineStep::Broken;
    }
    if (length_ < sizeof head_) head_[length_] = static_cast<char>(b);
    ++length_;
    last_cr_ = b == '\r';
    // One more byte is allowed for a carriage return that the line feed drops.
    if (length_ > kMaxStreamLine + 1) {
      reset();
      return LineStep::Broken;
    }
  }
  return LineStep::NeedMore;
}

LineStep StreamLineExaminer::finish() {
  if (pending_ != 0) {
    reset();
    return LineStep::Broken;
  }
  if (length_ == 0) return LineStep::NeedMore;
  // Only a carriage return before a line feed is removed.
  last_cr_ = false;
  return end_line();
}

LineStep StreamLineExaminer::end_line() {
  const std::size_t n = length_ - (last_cr_ ? 1 : 0);
  // Reset leaves head_ as it was, so the length test must come first: after "data:x", a line
  // "data" still finds the old colon in head_, but its n is 4. For "data:" plus a carriage return,
  // n is 5: a notice.
  const bool notice = n >= sizeof head_ && std::memcmp(head_, "data:", sizeof head_) == 0;
  reset();
  if (n > kMaxStreamLine) return LineStep::Broken;
  return notice ? LineStep::Notice : LineStep::Other;
}

// One byte at a time, so a sequence may be split across reads.
bool StreamLineExaminer::take_utf8(unsigned char b) {
  if (pending_ != 0) {
    if (b < lo_ || b > hi_) return false;
    --pending_;
    // A lead byte narrows only the byte right after it, so later ones get the full range back.
    lo_ = 0x80;
    hi_ = 0xBF;
    return true;
  }
  const text::Utf8Lead lead = text::utf8_lead(b);
  if (lead.length == 0) return false;
  pending_ = static_cast<unsigned>(lead.length - 1);
  lo_ = lead.lo;
  hi_ = lead.hi;
  return true;
}

void StreamLineExaminer::reset() {
  length_ = 0;
  last_cr_ = false;
  pending_ = 0;
  lo_ = 0x80;
  hi_ = 0xBF;
}

bool notice_due(std::chrono::steady_clock::time_point last_run_end, std::chrono::steady_clock::time_point now) {
  return now - last_run_end >= std::chrono::seconds(1);
}

// Gives 5, 10, 20, 40, then 60, as 80 is capped.
std::uint64_t next_retry_seconds(std::uint64_t d) { return std::min(d * 2, kLongestRetrySeconds); }

WatchClock WatchClock::real() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }};
}

bool wait_retry(const WatchClock& clock, std::uint64_t seconds, const std::function<bool()>& still_current) {
  const auto began = clock.now();
  const auto span = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
  // still_current is not asked again after the last sleep; the stream thread's own loop does that.
  while (clock.now() - began < span) {
    if (!still_current()) return false;
    clock.sleep(kWaitStep);
  }
  return true;
}

}  // namespace mirl::desktop::sync_watch
