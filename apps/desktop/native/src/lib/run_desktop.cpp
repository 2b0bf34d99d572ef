#include "lib/run_desktop.hpp"

#include "mirl/desktop/config/app_context.hpp"
#include "mirl/desktop/config/web_files.hpp"
#include "auth/refresh.hpp"
#include "platform/desktop_host.hpp"
#include "platform/json_text.hpp"
#include "platform/open_commands.hpp"
#include "platform/open_routes.hpp"
#include "platform/policy.hpp"
#include "platform/engine_memory.hpp"
#include "platform/render_mode.hpp"

#include "commands/auth_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/project_commands.hpp"
#include "commands/routes.hpp"
#include "commands/secret_commands.hpp"
#include "lib/setup_hook.hpp"
#include "lib/startup.hpp"
#include "platform/credentials.hpp"
#include "preferences.hpp"
#include "reading/web_image.hpp"
#include "mirl/desktop.hpp"
#include "watch/watchers.hpp"
#include "mirl/json.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <functional>
#include <iostream>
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
[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(101);
}

std::optional<std::filesystem::path> known_home() {
  auto home = mirl::desktop::home_folder();
  if (home.empty()) return std::nullopt;
  return home;
}

// The capture shortcut through the host; a press shows the capture window.
class HostShortcut final : public ShortcutPort {
 public:
  // `make_capture` makes the capture window when it is not there yet.
  HostShortcut(platform::DesktopHost& host, std::function<void()> make_capture)
      : host_(&host), make_capture_(std::move(make_capture)) {}
  std::expected<void, std::string> register_shortcut(std::string_view accelerator) override {
    auto* host = host_;
    return host->register_shortcut(std::string(accelerator), [host, make = make_capture_](std::uint32_t time) {
      if (make) make();
      std::string message;
      if (!host->window_exists("capture")) {
        message = "capture window is unavailable";
      } else if (auto shown = host->present_window("capture", time); !shown) {
        message = shown.error();
      }
      if (!message.empty()) host->events().emit("desktop://shortcut-error", platform::json_quote(message));
    });
  }

 private:
  platform::DesktopHost* host_;
  std::function<void()> make_capture_;
};

// The deferred windows, made from the main loop.
struct LaterWindows {
  DeferredWindows waiting;
  platform::DesktopHost* host = nullptr;
  guint idle = 0;
  guint fallback = 0;

  void make_all() {
    for (const std::string& label : waiting.take_all()) host->create_window(label);
  }
  void make(std::string_view label) {
    if (waiting.take(label)) host->create_window(std::string(label));
  }
  static gboolean on_idle(gpointer p) {
    auto* self = static_cast<LaterWindows*>(p);
    self->idle = 0;
    self->make_all();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_fallback(gpointer p) {
    auto* self = static_cast<LaterWindows*>(p);
    self->fallback = 0;
    self->make_all();
    return G_SOURCE_REMOVE;
  }
  // After the answers already queued, the status answer among them.
  void soon() {
    if (idle == 0) idle = g_idle_add_full(G_PRIORITY_LOW, &LaterWindows::on_idle, this, nullptr);
  }
  void cancel() {
    for (guint* id : {&idle, &fallback}) {
      if (*id != 0) g_source_remove(*id);
      *id = 0;
    }
  }
};

// A page that never asks for its status gets its other windows after this.
constexpr guint kLaterWindowsFallbackSeconds = 5;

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
  keep_freed_memory();
  ignore_file_size_signal();
  keep_crypto_through_exit();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  // Before any thread of GTK's or ours reads the environment.
  platform::prefer_cpu_painting_on_software_gl();
  platform::bound_page_heap_growth();
  if (!gtk_init_check(&argc, &argv)) fatal("desktop runtime failed: cannot open the display");

  config::ApplicationContext ctx = build_context_on_thread();
  ctx.config.security.content_security_policy = platform::content_security_policy();

  // Stores, managed states and the command layer, as mirl-dispatch builds them.
  auto desktop = build_desktop_states(std::cerr, platform::secret_service_store());
  // The command pool outlives the host: a job still running at exit finds
  // the hub gone instead of freed.
  struct HubSink final : commands::EventSink {
    std::mutex mu;
    platform::EventHub* hub = nullptr;
    void attach(platform::EventHub* h) {
      std::lock_guard lock(mu);
      hub = h;
    }
    void emit(commands::Event event) override {
      std::lock_guard lock(mu);
      if (!hub) return;
      if (event.until_listened) {
        hub->emit_when_listened(std::move(event.name), std::move(event.payload_json));
      } else {
        hub->emit(std::move(event.name), std::move(event.payload_json));
      }
    }
  };
  auto sink = std::make_shared<HubSink>();
  commands::Dispatcher dispatcher(commands::DesktopHandle(desktop.registry, sink));
  commands::route_commands(dispatcher);
  commands::route_secret_commands(dispatcher, desktop.secrets);
  commands::route_sync_commands(
      dispatcher, std::make_shared<sync::SecretSyncTokenSource>(desktop.secrets, commands::kSecretService));
  commands::route_sync_watch_commands(dispatcher);
  commands::route_sync_watch_start(
      dispatcher, std::make_shared<sync::SecretSyncTokenSource>(desktop.secrets, commands::kSecretService));

  // The capture window's page is the whole interface a second time, in the
  // web process of the main window's page: loading both at once slowed the
  // main window's start by the second page's work. It is made once the main
  // page asks for its first status, or when the shortcut wants it first.
  // Under automation the driver expects both windows from the start.
  LaterWindows later{DeferredWindows(automation ? std::vector<std::string>{} : std::vector<std::string>{"capture"})};

  auto dispatch = [&](const std::string& window, const std::string& command, const std::string& args,
                      platform::Responder respond) {
    if (later.waiting.main_page_up(window, command)) later.soon();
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

  auto dialog_folder = [] {
    auto prefs = preferences_path();
    return chooser_start_folder(prefs ? load_last_project(*prefs) : std::nullopt, home_folder());
  };
  auto fetch_image = [auth = desktop.auth](const std::string& url) -> std::optional<platform::WebImage> {
    auto image = reading_images::fetch_web_image(auth.get(), url);
    if (!image) return std::nullopt;
    return platform::WebImage{std::move(image->body), std::move(image->media_type)};
  };
  platform::DesktopHost host(ctx,
                             platform::HostOptions{.home = known_home(),
                                                   .automation = automation,
                                                   .dialog_folder = dialog_folder,
                                                   .fetch_image = fetch_image},
                             dispatch);
  sink->attach(&host.events());
  // The host outlives every call: the ports are borrowed, not owned.
  platform::route_open_commands(dispatcher, std::shared_ptr<platform::OpenerPort>(&host.opener(), [](auto*) {}),
                                std::shared_ptr<platform::WindowPort>(&host.windows(), [](auto*) {}));
  platform::route_clipboard_commands(dispatcher, std::shared_ptr<platform::ClipboardPort>(&host.clipboard(), [](auto*) {}));
  commands::route_login_command(dispatcher, [&host](const std::string& url) {
    return platform::open_in_system_browser(host.opener(), url);
  });
  later.host = &host;
  host.create_windows(later.waiting.waiting());
  later.fallback = g_timeout_add_seconds(kLaterWindowsFallbackSeconds, &LaterWindows::on_fallback, &later);

  // Set-up once the windows exist.
  HostShortcut shortcut(host, [&later] { later.make("capture"); });
  SetupServices services;
  services.shortcut = &shortcut;
  services.status = &desktop.app->startup_status;
  services.start = desktop.started;
  const commands::DesktopHandle& handle = dispatcher.handle();
  auto app = desktop.app;
  services.reopen_last_project = [&handle, app] { commands::reopen_last_project(handle, *app); };
  services.start_agent_feed_watcher = [&handle, app, feed = desktop.ai_feed_path] {
    if (feed) watch::start_agent_feed_watcher(handle, app->ai_watcher, *feed);
  };
  services.start_token_refresh = [&handle] { auth::start_token_refresh_thread(handle); };
  if (auto set_up = setup_desktop(handle, services); !set_up) std::fprintf(stderr, "%s\n", set_up.error().c_str());

  host.run();
  later.cancel();
  sink->attach(nullptr);
  // Watchers stop before the states they read go away.
  for (auto* slot : {&app->task_watcher, &app->ai_watcher}) {
    std::lock_guard lock(slot->mu);
    slot->handle.reset();
  }
  return 0;
}

}  // namespace mirl::desktop
