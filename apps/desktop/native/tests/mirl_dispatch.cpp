// mirl-dispatch: drives the command dispatcher headless. One request per line
// on standard input ({"cmd": NAME, "args": ANY}); one answer line per request
// on standard output ({"ok": RESULT} or {"err": MESSAGE}), and one line per
// event raised meanwhile ({"event": NAME, "payload": PAYLOAD}).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <expected>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "auth/refresh.hpp"
#include "commands/auth_commands.hpp"
#include "commands/desktop_handle.hpp"
#include "commands/dispatcher.hpp"
#include "commands/project_commands.hpp"
#include "commands/routes.hpp"
#include "commands/secret_commands.hpp"
#include "commands/sync_commands.hpp"
#include "lib/setup_hook.hpp"
#include "watch/watchers.hpp"
#include "lib/startup.hpp"
#include "platform/credentials.hpp"
#include "platform/gio_opener.hpp"
#include "platform/open_commands.hpp"
#include "platform/open_routes.hpp"
#include "mirl/json.hpp"

namespace {

using namespace mirl::desktop::commands;
namespace json = mirl::json;

// One writer thread prints every line whole and flushed, in queue order.
class LineWriter {
 public:
  LineWriter() : thread_([this] { loop(); }) {}
  ~LineWriter() { stop(); }

  // `printed`, when given, is fulfilled once the line is flushed.
  void push(std::string line, std::shared_ptr<std::promise<void>> printed = nullptr) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(Item{std::move(line), std::move(printed)});
    }
    ready_.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

 private:
  struct Item {
    std::string line;
    std::shared_ptr<std::promise<void>> printed;
  };

  void loop() {
    for (;;) {
      Item item;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !lines_.empty(); });
        if (lines_.empty()) return;
        item = std::move(lines_.front());
        lines_.pop_front();
      }
      item.line.push_back('\n');
      write_all(item.line);
      if (item.printed) item.printed->set_value();
    }
  }

  // The whole line in one write where the pipe takes it, straight from the
  // line's own buffer rather than through stdio's.
  static void write_all(std::string_view line) {
    while (!line.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the reader has gone
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Item> lines_;
  bool stopping_ = false;
  std::thread thread_;
};

class PrintingSink : public EventSink {
 public:
  explicit PrintingSink(LineWriter& out) : out_(&out) {}
  void emit(Event event) override {
    std::string line = "{\"event\":";
    json::write_string(line, event.name);
    line += ",\"payload\":";
    line += event.payload_json.empty() ? "null" : event.payload_json;
    line += "}";
    out_->push(std::move(line));
  }

 private:
  LineWriter* out_;
};

std::string err_line(std::string_view message) {
  std::string line = "{\"err\":";
  json::write_string(line, message);
  line += "}";
  return line;
}

// Request lines from standard input, read in large blocks; a last line
// without its line feed counts too.
class LineReader {
 public:
  // The next line without its line feed, valid until the next call.
  bool next(std::string_view& line) {
    for (;;) {
      const char* from = buf_.data() + start_;
      if (const void* nl = std::memchr(buf_.data() + scanned_, '\n', buf_.size() - scanned_)) {
        const char* end = static_cast<const char*>(nl);
        line = std::string_view(from, static_cast<std::size_t>(end - from));
        start_ = scanned_ = static_cast<std::size_t>(end - buf_.data()) + 1;
        return true;
      }
      scanned_ = buf_.size();
      if (ended_) {
        if (start_ == buf_.size()) return false;
        line = std::string_view(from, buf_.size() - start_);
        start_ = scanned_ = buf_.size();
        return true;
      }
      fill();
    }
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;

  void fill() {
    buf_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    // A long line is read in blocks as large as what it holds already.
    const std::size_t held = buf_.size();
    const std::size_t block = std::max(kBlock, held);
    buf_.resize(held + block);
    ssize_t n;
    do {
      n = ::read(STDIN_FILENO, buf_.data() + held, block);
    } while (n < 0 && errno == EINTR);
    buf_.resize(held + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) ended_ = true;
  }

  std::string buf_;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // searched for a line feed up to here
  bool ended_ = false;
};

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t") == std::string_view::npos;
}

int usage(std::string_view why) {
  std::cerr << "mirl-dispatch: " << why << "\nusage: mirl-dispatch [--linger-ms N] [--shortcut-error TEXT] [--sync-job-throws TEXT]\n";
  return 2;
}

class HeadlessShortcut : public mirl::desktop::ShortcutPort {
 public:
  explicit HeadlessShortcut(std::optional<std::string> error) : error_(std::move(error)) {}
  std::expected<void, std::string> register_shortcut(std::string_view) override {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  std::optional<std::string> error_;
};

}  // namespace

int main(int argc, char** argv) {
  mirl::desktop::keep_freed_memory();
  mirl::desktop::ignore_file_size_signal();
  mirl::desktop::keep_crypto_through_exit();
  long linger_ms = 0;
  std::optional<std::string> shortcut_error;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::string_view value;
    if (a == "--shortcut-error") {
      if (i + 1 >= argc) return usage("--shortcut-error needs a value");
      shortcut_error = argv[++i];
      continue;
    }
    if (a == "--sync-job-throws") {
      if (i + 1 >= argc) return usage("--sync-job-throws needs a value");
      set_sync_job_fault(std::string(argv[++i]));
      continue;
    }
    if (a.starts_with("--shortcut-error=")) {
      shortcut_error = std::string(a.substr(std::strlen("--shortcut-error=")));
      continue;
    }
    if (a == "--linger-ms") {
      if (i + 1 >= argc) return usage("--linger-ms needs a value");
      value = argv[++i];
    } else if (a.starts_with("--linger-ms=")) {
      value = a.substr(std::strlen("--linger-ms="));
    } else {
      return usage("unknown option " + std::string(a));
    }
    auto r = std::from_chars(value.data(), value.data() + value.size(), linger_ms);
    if (r.ec != std::errc() || r.ptr != value.data() + value.size() || linger_ms < 0) {
      return usage("bad --linger-ms value " + std::string(value));
    }
  }

  LineWriter out;
  {
    // The program's own start-up, so HOME and the MIRL_* variables act alike.
    auto desktop = mirl::desktop::build_desktop_states(std::cerr, mirl::desktop::platform::secret_service_store());
    auto sink = std::make_shared<PrintingSink>(out);
    Dispatcher dispatcher(DesktopHandle(desktop.registry, sink));
    route_commands(dispatcher);
    route_secret_commands(dispatcher, desktop.secrets);
    route_sync_commands(dispatcher,
                        std::make_shared<mirl::desktop::sync::SecretSyncTokenSource>(desktop.secrets, kSecretService));
    route_login_command(dispatcher, [opener = std::make_shared<mirl::desktop::platform::GioOpener>()](
                                        const std::string& url) {
      return mirl::desktop::platform::open_in_system_browser(*opener, url);
    });
    route_sync_watch_commands(dispatcher);
    route_sync_watch_start(dispatcher,
                           std::make_shared<mirl::desktop::sync::SecretSyncTokenSource>(desktop.secrets, kSecretService));
    mirl::desktop::platform::route_clipboard_commands(dispatcher, std::make_shared<mirl::desktop::platform::MemoryClipboard>());

    // The set-up hook as the program runs it once its windows exist; there is
    // no capture window here, and the shortcut fails only when asked to.
    HeadlessShortcut shortcut{shortcut_error};
    mirl::desktop::SetupServices services;
    services.shortcut = &shortcut;
    services.status = &desktop.app->startup_status;
    services.start = desktop.started;
    const DesktopHandle& handle = dispatcher.handle();
    auto app = desktop.app;
    services.reopen_last_project = [&handle, app] { reopen_last_project(handle, *app); };
    services.start_agent_feed_watcher = [&handle, app, feed = desktop.ai_feed_path] {
      if (feed) mirl::desktop::watch::start_agent_feed_watcher(handle, app->ai_watcher, *feed);
    };
    services.start_token_refresh = [&handle] { mirl::desktop::auth::start_token_refresh_thread(handle); };
    if (auto set_up = mirl::desktop::setup_desktop(handle, services); !set_up) {
      std::cerr << "mirl-dispatch: " << set_up.error() << "\n";
    }

    LineReader requests;
    std::string_view line;
    while (requests.next(line)) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (blank(line)) continue;
      auto printed = std::make_shared<std::promise<void>>();
      auto done = printed->get_future();

      auto request = json::parse(line);
      const json::Value* cmd = request ? request->find("cmd") : nullptr;
      if (!request) {
        out.push(err_line("mirl-dispatch: bad request: " + request.error().message()), printed);
      } else if (!cmd || !cmd->is_string()) {
        out.push(err_line("mirl-dispatch: bad request: missing string cmd"), printed);
      } else {
        const json::Value* args = request->find("args");
        Invocation call{cmd->as_string(), Payload::json(args ? *args : json::Value::object()),
                        Responder(cmd->as_string(), [&out, printed](bool ok, std::string value) {
                          const std::string_view head = ok ? "{\"ok\":" : "{\"err\":";
                          std::string answer;
                          if (value.capacity() >= value.size() + 10) {
                            // Room left in the value's own buffer (the envelope and the
                            // line's end): the envelope goes round it there.
                            answer = std::move(value);
                            answer.insert(0, head);
                          } else {
                            answer.reserve(value.size() + 10);
                            answer += head;
                            answer += value;
                          }
                          answer += "}";
                          out.push(std::move(answer), printed);
                        })};
        dispatcher.invoke(std::move(call));
      }
      done.wait();
    }

    // Events raised after the last answer still reach the output for a while.
    if (linger_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
    // Watchers end with their slots.
    for (auto* slot : {&desktop.app->task_watcher, &desktop.app->ai_watcher}) {
      std::lock_guard lock(slot->mu);
      slot->handle.reset();
    }
  }
  out.stop();
  return 0;
}
