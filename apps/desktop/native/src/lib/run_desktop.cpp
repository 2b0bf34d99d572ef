#include "lib/run_desktop.hpp"

#include "mirl/desktop/config/app_context.hpp"
#include "mirl/desktop/config/web_files.hpp"
#include "platform/desktop_host.hpp"
#include "platform/json_text.hpp"
#include "platform/open_routes.hpp"
#include "platform/policy.hpp"

#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "mirl/json.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::desktop {
namespace {

constexpr std::size_t kContextStackBytes = 8'388'608;
constexpr const char* kCaptureShortcut = "<Ctrl><Shift>space";
constexpr std::string_view kShortcutFailure = "全局快捷键 Ctrl+Shift+Space 注册失败，可能已被其他应用占用：";

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(101);
}

std::optional<std::filesystem::path> home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

// What `desktop_status` reports until the start-up state of the shell owns it.
struct StartupStatus {
  std::mutex mu;
  std::optional<std::uint64_t> startup_ms;
  enum class Shortcut { Pending, Registered, Error } shortcut = Shortcut::Pending;
  std::string message;

  std::string json() {
    std::lock_guard lock(mu);
    std::string out = "{\"startup_ms\":";
    out += startup_ms ? std::to_string(*startup_ms) : "null";
    out += ",\"shortcut_status\":{\"status\":";
    switch (shortcut) {
      case Shortcut::Pending: out += "\"pending\"}"; break;
      case Shortcut::Registered: out += "\"registered\"}"; break;
      case Shortcut::Error: out += "\"error\",\"message\":" + platform::json_quote(message) + "}"; break;
    }
    out += '}';
    return out;
  }
};

// The context is built on a thread with a large stack, as the start-up asks.
config::ApplicationContext build_context_on_thread() {
  struct Job {
    std::optional<config::ApplicationContext> ctx;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->ctx = config::build_app_context(config::embedded_web_files());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.ctx) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return *std::move(job.ctx);
}

}  // namespace

int run_desktop(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  if (!gtk_init_check(&argc, &argv)) fatal("desktop runtime failed: cannot open the display");

  config::ApplicationContext ctx = build_context_on_thread();
  ctx.config.security.content_security_policy = platform::content_security_policy();

  StartupStatus status;

  // Command layer: managed states, events into the host's queue, the routes.
  struct HubSink final : commands::EventSink {
    platform::EventHub* hub = nullptr;
    void emit(commands::Event event) override { hub->emit(std::move(event.name), std::move(event.payload_json)); }
  };
  auto sink = std::make_shared<HubSink>();
  auto states = std::make_shared<commands::StateRegistry>();
  commands::Dispatcher dispatcher(commands::DesktopHandle(states, sink));
  commands::route_commands(dispatcher);

  auto dispatch = [&](const std::string&, const std::string& command, const std::string& args,
                      platform::Responder respond) {
    // Until the start-up state owns it, the shell answers desktop_status itself.
    if (command == "desktop_status" && !dispatcher.routed(command)) return respond(status.json());
    auto parsed = json::parse(args);
    if (!parsed) return respond(std::unexpected("invalid args for command " + command + ": " + parsed.error().message()));
    commands::Responder responder(command, [respond](bool ok, std::string text) {
      if (ok) return respond(std::move(text));
      // A failure's value is the message as a JSON string.
      auto message = json::parse(text);
      respond(std::unexpected(message && message->is_string() ? message->as_string() : text));
    });
    dispatcher.invoke(commands::Invocation{command, commands::Payload::json(*std::move(parsed)), std::move(responder)});
  };

  platform::DesktopHost host(ctx, platform::HostOptions{.home = home_folder(), .automation = automation}, dispatch);
  sink->hub = &host.events();
  // The host outlives every call: the ports are borrowed, not owned.
  platform::route_open_commands(dispatcher, std::shared_ptr<platform::OpenerPort>(&host.opener(), [](auto*) {}),
                                std::shared_ptr<platform::WindowPort>(&host.windows(), [](auto*) {}));
  host.create_windows();

  // Set-up once the windows exist.
  std::string shortcut_error;
  auto registered = host.register_shortcut(kCaptureShortcut, [&host](std::uint32_t time) {
    std::string message;
    if (!host.window_exists("capture")) {
      message = "capture window is unavailable";
    } else if (auto shown = host.present_window("capture", time); !shown) {
      message = shown.error();
    }
    if (!message.empty()) host.events().emit("desktop://shortcut-error", platform::json_quote(message));
  });
  if (!registered) {
    shortcut_error = std::string(kShortcutFailure) + registered.error();
    host.events().emit("desktop://shortcut-error", platform::json_quote(shortcut_error));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const std::uint64_t startup_ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  {
    std::lock_guard lock(status.mu);
    status.startup_ms = startup_ms;
    status.shortcut = registered ? StartupStatus::Shortcut::Registered : StartupStatus::Shortcut::Error;
    status.message = shortcut_error;
  }
  host.events().emit("desktop://ready", std::to_string(startup_ms));

  host.run();
  return 0;
}

}  // namespace mirl::desktop
