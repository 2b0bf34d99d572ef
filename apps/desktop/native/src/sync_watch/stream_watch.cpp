#include "sync_watch/stream_watch.hpp"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "sync/client_text.hpp"
#include "sync/run.hpp"
#include "sync_watch/link_status.hpp"

namespace mirl::desktop::sync_watch {

namespace {

std::atomic<int> g_live_threads{0};

using LinkState = SyncLinkStatus::State;

class StreamWatch {
 public:
  explicit StreamWatch(WatchInputs& in) : in_(in), url_(in.base + "/stream") {
    request_.url = url_;
    // The token goes in this header only, never into a status text.
    request_.headers = {{"Authorization", "Bearer " + in.token}};
    if (!in_.run) {
      in_.run = [](const commands::DesktopHandle& h, std::string_view base, std::string_view token) {
        sync::run_watch_sync(h, base, token);
      };
    }
  }

  void run() {
    auto client = in_.make_client ? in_.make_client() : stream_client();
    if (!client) {
      publish({LinkState::Offline, kLongestRetrySeconds, std::string(sync::kBuilderError)});
      return;
    }
    std::uint64_t d = kFirstRetrySeconds;
    while (current()) {
      {
        auto stream = client->open_stream(request_, stream_limits(), [this] { return !current(); });
        // A stopped or replaced watch ends here, whatever the attempt gave.
        if (!current()) return;
        if (!stream) {
          if (!publish({LinkState::Offline, d, sync::request_error_text(url_, stream.error())})) return;
        } else if (stream->status() < 200 || stream->status() > 299) {
          if (!publish({LinkState::Offline, d, "服务器返回 " + sync::status_text(stream->status())})) return;
        } else {
          if (!publish({LinkState::Online, 0, std::nullopt})) return;
          if (!follow(*stream)) return;
          d = kFirstRetrySeconds;
        }
      }  // the connection is released before the wait
      if (!wait_retry(in_.clock, d, [this] { return current(); })) return;
      d = next_retry_seconds(d);
    }
  }

 private:
  bool current() const { return in_.state->generation.load() == in_.generation; }

  // A stale thread publishes nothing.
  bool publish(const SyncLinkStatus& status) {
    if (!current()) return false;
    publish_link_status(in_.handle, in_.state->status, status);
    return true;
  }

  bool sync_once() {
    if (!current()) return false;
    in_.run(in_.handle, in_.base, in_.token);
    last_run_end_ = in_.clock.now();
    return true;
  }

  // A line acted on; false when the thread is to end.
  bool take(LineStep step) {
    if (!current()) return false;
    if (step == LineStep::Notice && notice_due(last_run_end_, in_.clock.now()) && !sync_once()) return false;
    if (in_.on_line) in_.on_line(step);
    return current();
  }

  // Reads the open stream until it ends; false when the thread is to end.
  bool follow(http::BodyStream& stream) {
    if (!sync_once()) return false;
    StreamLineExaminer lines;
    for (;;) {
      auto got = stream.read([this] { return !current(); });
      // A failed, stalled or stopped read ends the connection.
      if (!got) return current();
      std::string_view data = *got;
      if (data.empty()) {
        const LineStep last = lines.finish();
        if (last != LineStep::NeedMore && !take(last)) return false;
        return current();
      }
      while (!data.empty()) {
        const LineStep step = lines.step(data);
        if (step == LineStep::NeedMore) break;
        if (!take(step)) return false;
        if (step == LineStep::Broken) return true;
      }
    }
  }

  WatchInputs& in_;
  std::string url_;
  http::Request request_;
  std::chrono::steady_clock::time_point last_run_end_{};
};

void* watch_thread_main(void* arg) {
  std::unique_ptr<WatchInputs> in(static_cast<WatchInputs*>(arg));
  pthread_setname_np(pthread_self(), kWatchThreadName);
  watch_sync_stream(std::move(*in));
  in.reset();
  g_live_threads.fetch_sub(1);
  return nullptr;
}

}  // namespace

std::expected<http::Client, http::Error> stream_client() {
  http::ClientOptions options;
  options.address_rule = http::AddressRule::Any;  // the user's own server, often on the local network
  return http::Client::create(options);
}

http::StreamLimits stream_limits() {
  using namespace std::chrono_literals;
  return {10s, 30s, 30s};
}

void watch_sync_stream(WatchInputs inputs) { StreamWatch(inputs).run(); }

std::expected<void, std::string> start_watch_thread(WatchInputs inputs) {
  auto owned = std::make_unique<WatchInputs>(std::move(inputs));
  // Counted before the thread runs, so a count never misses a starting one.
  g_live_threads.fetch_add(1);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &watch_thread_main, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    g_live_threads.fetch_sub(1);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  (void)owned.release();  // the thread owns it now
  return {};
}

int live_watch_threads() { return g_live_threads.load(); }

}  // namespace mirl::desktop::sync_watch
