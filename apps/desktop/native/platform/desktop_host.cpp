#include "platform/desktop_host.hpp"

#include "mirl/desktop/config/asset_scope.hpp"
#include "platform/bridge_script.hpp"
#include "platform/file_dialog.hpp"
#include "platform/json_text.hpp"
#include "platform/gio_opener.hpp"
#include "platform/open_commands.hpp"
#include "platform/restart_budget.hpp"
#include "mirl/json.hpp"

#include <algorithm>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <keybinder.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace mirl::desktop::platform {
namespace {

constexpr std::string_view kAppScheme = "mirl-app";
constexpr std::string_view kAssetScheme = "mirl-asset";
constexpr std::string_view kAppOrigin = "mirl-app://localhost";
constexpr std::string_view kAssetPrefix = "mirl-asset://localhost/";
// Web images of saved pages, fetched by the program: the page itself may
// load no http(s) image at all.
constexpr std::string_view kImageScheme = "mirl-image";
constexpr std::string_view kImagePrefix = "mirl-image://localhost/";
constexpr gint kImageWorkers = 6;
constexpr const char* kChannel = "mirl";

// RAII for GLib-owned memory and GObjects.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;
template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// True for a URI on the embedded files' origin.
bool is_app_uri(std::string_view uri) {
  return starts_with(uri, kAppOrigin) && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(uri.substr(0, colon));
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// 128 bits from the kernel's generator, as hex: the bridge's per-load token.
std::string new_token() {
  unsigned char bytes[16];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
    if (got > 0) have += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// An answer that says "save me": an attachment, whatever its type.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!disposition) return false;
  std::string_view v(disposition);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  return g_ascii_strncasecmp(v.data(), "attachment", 10) == 0 && (v.size() == 10 || v[10] == ';' || v[10] == ' ');
}

class GtkClipboardPort final : public ClipboardPort {
 public:
  std::optional<std::string> read_text() override {
    if (!gdk_display_get_default()) return std::nullopt;
    GString_ text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    if (!text) return std::nullopt;
    return std::string(text.get());
  }

  std::expected<void, std::string> write_text(std::string text) override {
    if (!gdk_display_get_default()) return std::unexpected(std::string("剪贴板不可用"));
    // At once on the main thread; from another one the main loop takes it.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkClipboardPort::set_text,
                               new std::string(std::move(text)), &GtkClipboardPort::drop_text);
    return {};
  }

 private:
  static gboolean set_text(gpointer data) {
    const auto* text = static_cast<const std::string*>(data);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(),
                           static_cast<gint>(text->size()));
    return G_SOURCE_REMOVE;
  }
  static void drop_text(gpointer data) { delete static_cast<std::string*>(data); }
};

}  // namespace

struct HostWindow {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK
  WebKitWebView* view = nullptr;
  bool bridged = false;  // "main" and "capture" carry the bridge
  bool minimized = false;
  // Bridged windows: the page's address, the content manager holding the
  // bridge script, the committed document's token and the one of a load
  // under way, and the restarts after its web process died.
  std::string page_uri;
  WebKitUserContentManager* content = nullptr;  // owned by the view
  std::string token;
  std::string next_token;
  bool restarted = false;        // the next document gets the restart notice
  bool back_after_restart = true;  // false until a restarted page has talked
  RestartBudget restarts;
};

struct DesktopHost::Impl final : public WindowPort {
  const config::ApplicationContext& ctx;
  HostOptions options;
  Dispatch dispatch;
  std::string policy;
  WebKitWebContext* web = nullptr;
  GPtr<WebKitWebsiteDataManager> data_manager;
  std::shared_ptr<const ImageFetch> image_fetch;
  GThreadPool* image_pool = nullptr;
  std::map<std::string, HostWindow> windows;
  EventHub hub;
  GioOpener gio_opener;
  GtkClipboardPort clipboard_port;
  std::function<void(std::uint32_t)> shortcut_handler;
  std::string shortcut_accelerator;
  WebKitWebView* first_bridged_view = nullptr;  // owned by its window
  int live_windows = 0;
  int automation_views = 0;
  bool running = false;
  // Answers look the host up through this: one that comes after the host
  // has gone finds nobody.
  std::shared_ptr<Impl> alive{this, [](Impl*) {}};

  Impl(const config::ApplicationContext& c, HostOptions o, Dispatch d)
      : ctx(c), options(std::move(o)), dispatch(std::move(d)) {
    policy = ctx.config.security.content_security_policy.value_or("");
    create_context();
    hub.set_wake([this] {
      g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::on_events_idle, this, nullptr);
    });
  }

  ~Impl() override {
    if (!shortcut_accelerator.empty()) keybinder_unbind_all(shortcut_accelerator.c_str());
    // Running fetches finish on their own and hold nothing of the host.
    if (image_pool) g_thread_pool_free(image_pool, TRUE, FALSE);
    if (web) g_object_unref(web);
  }

  // ---- web context ----------------------------------------------------------

  void create_context() {
    std::string data_dir, cache_dir;
    if (options.home) {
      const auto base = *options.home / ".mirl" / "webview";
      g_mkdir_with_parents(base.c_str(), 0700);
      ::chmod(base.c_str(), 0700);
      data_dir = (base / "data").string();
      cache_dir = (base / "cache").string();
    }
    if (!data_dir.empty()) {
      data_manager.reset(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory", cache_dir.c_str(), nullptr));
    } else {
      data_manager.reset(webkit_website_data_manager_new_ephemeral());
    }
    web = webkit_web_context_new_with_website_data_manager(data_manager.get());

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    for (auto scheme : {kAppScheme, kAssetScheme, kImageScheme}) {
      const std::string s(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
    }
    webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), &Impl::on_app_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(web, std::string(kAssetScheme).c_str(), &Impl::on_asset_request, this,
                                           nullptr);
    if (options.fetch_image) {
      image_fetch = std::make_shared<const ImageFetch>(options.fetch_image);
      image_pool = g_thread_pool_new(&Impl::run_image_job, nullptr, kImageWorkers, FALSE, nullptr);
    }
    webkit_web_context_register_uri_scheme(web, std::string(kImageScheme).c_str(), &Impl::on_image_request, this,
                                           nullptr);

    // No page of this program saves anything on its own: a download that
    // got past the response policy is stopped before it writes.
    g_signal_connect(web, "download-started", G_CALLBACK(&Impl::on_download_started), this);

    if (options.automation) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::fprintf(stderr, "download refused: %s\n", uri ? uri : "");
    webkit_download_cancel(download);
  }

  HostWindow* window_of_view(WebKitWebView* view) {
    for (auto& [label, w] : windows) {
      if (w.view == view) return &w;
    }
    return nullptr;
  }

  static void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  void respond(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& content_type, bool with_policy) {
    respond_with(request, bytes, content_type, with_policy ? policy : std::string());
  }

  static void respond_with(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& content_type,
                           const std::string& policy) {
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // Only the bridged windows may load the embedded files or assets.
  bool request_allowed(WebKitURISchemeRequest* request) {
    HostWindow* w = window_of_view(webkit_uri_scheme_request_get_web_view(request));
    return w != nullptr && w->bridged;
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!self->request_allowed(request)) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "request refused: " + uri);
      return;
    }
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed || g_strcmp0(g_uri_get_host(parsed), "localhost") != 0) {
      if (parsed) g_uri_unref(parsed);
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + uri);
      return;
    }
    // Keys are raw UTF-8 paths; the request's path is percent-encoded.
    GString_ path(g_uri_unescape_string(g_uri_get_path(parsed), nullptr));
    g_uri_unref(parsed);
    if (!path) {
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + uri);
      return;
    }
    std::string key = path.get();
    if (key.empty() || key == "/") key = "/index.html";
    const config::EmbeddedFile* file = self->ctx.files ? self->ctx.files->find(key) : nullptr;
    if (!file) {
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + key);
      return;
    }
    auto bytes = config::decode(*file);
    if (!bytes) {
      finish_error(request, G_IO_ERROR_FAILED, bytes.error());
      return;
    }
    auto* owned = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    self->respond(request, gbytes, std::string(config::content_type(key)), true);
    g_bytes_unref(gbytes);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!self->request_allowed(request) || !starts_with(uri, kAssetPrefix)) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "request refused: " + uri);
      return;
    }
    std::string encoded = uri.substr(kAssetPrefix.size());
    if (const auto cut = encoded.find_first_of("?#"); cut != std::string::npos) encoded.resize(cut);
    GString_ decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
    if (!decoded) {
      finish_error(request, G_IO_ERROR_INVALID_ARGUMENT, "asset path refused: " + encoded);
      return;
    }
    auto path = config::resolve_asset_path(decoded.get(), self->options.home);
    if (!path) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, path.error());
      return;
    }
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path->c_str(), &contents, &length, &error)) {
      finish_error(request, G_IO_ERROR_FAILED, take_error(error));
      return;
    }
    gboolean uncertain = FALSE;
    GString_ type(g_content_type_guess(path->c_str(), reinterpret_cast<const guchar*>(contents), length, &uncertain));
    GString_ mime(g_content_type_get_mime_type(type.get()));
    GBytes* gbytes = g_bytes_new_take(contents, length);
    self->respond(request, gbytes, mime ? mime.get() : "application/octet-stream", false);
    g_bytes_unref(gbytes);
  }

  // A web image: fetched on a worker, answered from the main loop.
  struct ImageJob {
    GPtr<WebKitURISchemeRequest> request;
    std::string url;
    std::shared_ptr<const ImageFetch> fetch;
    std::optional<WebImage> image;
  };

  static void on_image_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!self->request_allowed(request) || !starts_with(uri, kImagePrefix) || !self->image_pool) {
      finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "request refused: " + uri);
      return;
    }
    std::string encoded = uri.substr(kImagePrefix.size());
    if (const auto cut = encoded.find_first_of("?#"); cut != std::string::npos) encoded.resize(cut);
    GString_ decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
    if (!decoded || !*decoded.get()) {
      finish_error(request, G_IO_ERROR_INVALID_ARGUMENT, "image address refused");
      return;
    }
    g_object_ref(request);
    auto* job = new ImageJob{GPtr<WebKitURISchemeRequest>(request), decoded.get(), self->image_fetch, std::nullopt};
    g_thread_pool_push(self->image_pool, job, nullptr);
  }

  static void run_image_job(gpointer data, gpointer) {
    auto* job = static_cast<ImageJob*>(data);
    job->image = (*job->fetch)(job->url);
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::finish_image_job, job,
                    [](gpointer p) { delete static_cast<ImageJob*>(p); });
  }

  static gboolean finish_image_job(gpointer data) {
    auto* job = static_cast<ImageJob*>(data);
    if (!job->image) {
      finish_error(job->request.get(), G_IO_ERROR_NOT_FOUND, "image not available");
      return G_SOURCE_REMOVE;
    }
    auto* owned = new std::string(std::move(job->image->body));
    GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    respond_with(job->request.get(), gbytes, job->image->media_type, std::string());
    g_bytes_unref(gbytes);
    return G_SOURCE_REMOVE;
  }

  // ---- windows --------------------------------------------------------------

  // `related` names a view whose web process the new view shares.
  WebKitWebView* new_view(WebKitUserContentManager* content, bool automated, WebKitWebView* related = nullptr) {
    auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", content, "is-controlled-by-automation",
                                                        automated ? TRUE : FALSE, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                                        "user-content-manager", content, "is-controlled-by-automation",
                                                        automated ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    return view;
  }

  GtkWidget* new_window(HostWindow& w, const std::string& title, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_widget_set_name(window, w.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), w.label.c_str());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    g_object_set_data_full(G_OBJECT(window), "mirl-label", g_strdup(w.label.c_str()), g_free);
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_window_destroy), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&Impl::on_window_state), this);
    ++live_windows;
    return window;
  }

  void create_bridged_window(const config::WindowConfig& cfg) {
    HostWindow& w = windows[cfg.label];
    w.label = cfg.label;
    w.bridged = true;
    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    w.content = content.get();
    webkit_user_content_manager_register_script_message_handler(content.get(), kChannel);
    g_signal_connect(content.get(), "script-message-received::mirl", G_CALLBACK(&Impl::on_message), this);
    g_object_set_data_full(G_OBJECT(content.get()), "mirl-label", g_strdup(cfg.label.c_str()), g_free);

    const bool automated = options.automation;
    // The bridged windows show the same embedded origin: one web process
    // serves them all, which halves the start-up work and the memory.
    w.view = new_view(content.get(), automated, first_bridged_view);
    if (!first_bridged_view) first_bridged_view = w.view;
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(&Impl::on_bridged_policy), this);
    g_signal_connect(w.view, "create", G_CALLBACK(&Impl::on_create), this);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    g_signal_connect(w.view, "load-failed", G_CALLBACK(&Impl::on_load_failed), this);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), this);

    w.window = new_window(w, cfg.title, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_set_decorated(win, cfg.decorations);
    gtk_window_set_resizable(win, cfg.resizable);
    gtk_window_set_keep_above(win, cfg.alwaysOnTop);
    gtk_window_set_keep_below(win, cfg.alwaysOnBottom);
    gtk_window_set_skip_taskbar_hint(win, cfg.skipTaskbar);
    gtk_window_set_accept_focus(win, cfg.focusable);
    gtk_window_set_deletable(win, cfg.closable);
    if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (cfg.maximized) gtk_window_maximize(win);
    if (cfg.fullscreen) gtk_window_fullscreen(win);

    std::string url = cfg.url;
    if (!url.empty() && url.front() != '/') url.insert(0, "/");
    w.page_uri = std::string(kAppOrigin) + url;
    begin_load(w);
    webkit_web_view_load_uri(w.view, w.page_uri.c_str());
    if (cfg.visible) {
      gtk_widget_show(w.window);
    } else {
      gtk_widget_realize(w.window);
    }
  }

  static void on_window_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "mirl-label"));
    if (label) {
      self->hub.forget_window(label);
      if (auto it = self->windows.find(label); it != self->windows.end() && it->second.view == self->first_bridged_view) {
        self->first_bridged_view = nullptr;
      }
      self->windows.erase(label);
    }
    if (--self->live_windows == 0 && self->running) gtk_main_quit();
  }

  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "mirl-label"));
    if (label) {
      if (auto it = self->windows.find(label); it != self->windows.end()) {
        it->second.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      }
    }
    return FALSE;
  }

  // The bridge script a new document of the window gets: a token of its
  // own, made here for this load. The committed document keeps its token
  // until the new one takes its place.
  void install_bridge(HostWindow& w, const std::string& token) {
    webkit_user_content_manager_remove_all_scripts(w.content);
    const std::string script = bridge_script(w.label, token, w.restarted);
    const char* allow[] = {"mirl-app://localhost/*", nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w.content, user_script);
    webkit_user_script_unref(user_script);
  }

  void begin_load(HostWindow& w) {
    w.next_token = new_token();
    install_bridge(w, w.next_token);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    HostWindow* w = self->window_of_view(view);
    if (!w || !w->bridged) return;
    if (event == WEBKIT_LOAD_STARTED) {
      // The host's own first load has its token already.
      if (w->next_token.empty()) self->begin_load(*w);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      // A new document starts with no listeners of its own, and only its
      // token counts from now on.
      self->hub.forget_window(w->label);
      w->token = std::exchange(w->next_token, std::string());
      w->restarted = false;
    }
  }

  // A load that failed before it committed leaves the old document, which
  // keeps its token.
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    HostWindow* w = self->window_of_view(view);
    if (w && w->bridged && event != WEBKIT_LOAD_COMMITTED && !w->next_token.empty()) {
      w->next_token.clear();
      if (!w->token.empty()) self->install_bridge(*w, w->token);
    }
    return FALSE;
  }

  static const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "terminated by the program";
    }
    return "ended";
  }

  // The page's process died: the window loads the interface again on its
  // own, a few times in a row at most; the open project lives on this side.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    HostWindow* w = self->window_of_view(view);
    if (!w || !w->bridged) return;
    self->hub.forget_window(w->label);
    w->token.clear();
    w->next_token.clear();
    // Ended on purpose: nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      std::fprintf(stderr, "web process of window %s %s\n", w->label.c_str(), termination_reason(reason));
      return;
    }
    if (!w->restarts.take(RestartBudget::Clock::now())) {
      std::fprintf(stderr, "web process of window %s %s; not restarted: %d restarts in a row\n", w->label.c_str(),
                   termination_reason(reason), RestartBudget::kInRow);
      return;
    }
    std::fprintf(stderr, "web process of window %s %s; loading the page again\n", w->label.c_str(),
                 termination_reason(reason));
    w->restarted = true;
    w->back_after_restart = false;
    self->begin_load(*w);
    webkit_web_view_load_uri(w->view, w->page_uri.c_str());
  }

  // ---- navigation -----------------------------------------------------------

  void hand_to_opener(const std::string& uri) {
    const std::string scheme = scheme_of(uri);
    if (scheme == "http" || scheme == "https") {
      if (auto r = open_in_system_browser(gio_opener, uri); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
    } else if (scheme == "mailto" || scheme == "tel") {
      if (auto r = gio_opener.launch_uri(uri); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
    }
  }

  static std::string decision_uri(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
  }

  // A response is shown or dropped, never saved: an attachment or a type
  // WebKit cannot show goes nowhere.
  static void decide_response(WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    if (response && !is_attachment(response) && webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_use(decision);
      return;
    }
    const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    std::fprintf(stderr, "download refused: %s\n", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
  }

  static gboolean on_bridged_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      decide_response(decision);
      return TRUE;
    }
    const std::string uri = decision_uri(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Any other origin, in any frame or a new window, stays out of the
    // bridged views; web links go to the system's browser instead.
    webkit_policy_decision_ignore(decision);
    self->hand_to_opener(uri);
    return TRUE;
  }

  static gboolean on_session_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      decide_response(decision);
      return TRUE;
    }
    const std::string uri = decision_uri(decision);
    const std::string scheme = scheme_of(uri);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (scheme == "http" || scheme == "https" || uri == "about:blank")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // ---- bridge ---------------------------------------------------------------

  // Answers go back into the window's page by script, the road events take:
  // the host makes, holds and frees no script-engine value of its own, so
  // WebKit alone owns every one and drops its contexts when it likes.
  struct PendingReply {
    std::weak_ptr<Impl> host;
    std::string label;
    std::string token;
    std::string script;
  };

  static gboolean deliver_reply(gpointer data) {
    const auto* r = static_cast<const PendingReply*>(data);
    const auto self = r->host.lock();
    if (!self) return G_SOURCE_REMOVE;
    auto it = self->windows.find(r->label);
    if (it == self->windows.end() || !it->second.bridged) return G_SOURCE_REMOVE;
    // Only the embedded document that asked may read an answer.
    const char* uri = webkit_web_view_get_uri(it->second.view);
    if (!uri || !is_app_uri(uri) || it->second.token.empty() || r->token != it->second.token) return G_SOURCE_REMOVE;
    webkit_web_view_evaluate_javascript(it->second.view, r->script.c_str(), static_cast<gssize>(r->script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }

  // Replies always go out from the main loop, whichever thread answered.
  static void post_reply(std::weak_ptr<Impl> host, std::string label, const BridgeAddress& to,
                         std::string_view reply_json) {
    auto* pending =
        new PendingReply{std::move(host), std::move(label), to.page, reply_script(to.page, to.id, reply_json)};
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::deliver_reply, pending,
                    [](gpointer p) { delete static_cast<PendingReply*>(p); });
  }

  // Answers exactly once; a responder dropped unanswered still answers.
  struct ReplyOnce {
    std::weak_ptr<Impl> host;
    std::string label;
    BridgeAddress to;
    std::atomic<bool> done{false};
    ReplyOnce(std::weak_ptr<Impl> h, std::string l, BridgeAddress a)
        : host(std::move(h)), label(std::move(l)), to(std::move(a)) {}
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    ~ReplyOnce() {
      if (!done.exchange(true)) post_reply(host, label, to, reply_error("command produced no answer"));
    }
    void send(const std::string& text) {
      if (!done.exchange(true)) post_reply(host, label, to, text);
    }
  };

  Responder responder_for(const std::string& label, BridgeAddress to) {
    auto once = std::make_shared<ReplyOnce>(alive, label, std::move(to));
    return [once](CommandResult result) { once->send(result ? reply_ok(*result) : reply_error(result.error())); };
  }

  // The message is read as text while WebKit holds it, and nothing of it is
  // kept: reading a string value is all WebKit's message API allows.
  static std::string message_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return {};
    GString_ text(jsc_value_to_string(value));
    return text ? std::string(text.get()) : std::string();
  }

  static void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* label_c = static_cast<const char*>(g_object_get_data(G_OBJECT(content), "mirl-label"));
    const std::string label = label_c ? label_c : "";
    const std::string text = message_text(result);

    std::optional<BridgeMessage> message = parse_bridge_message(text);
    std::optional<BridgeAddress> address = message ? message->address : parse_bridge_address(text);
    if (!address) {
      // Nothing could take its answer: it does not run.
      std::fprintf(stderr, "bridge message without a reply address on window %s\n", label.c_str());
      return;
    }
    HostWindow* w = nullptr;
    if (auto it = self->windows.find(label); it != self->windows.end()) w = &it->second;
    // Only the committed document's top frame holds this load's token: a
    // message from a sub-frame, another document or a guess runs nothing.
    if (!w || !w->bridged || w->token.empty() || address->page != w->token) {
      std::fprintf(stderr, "bridge message refused on window %s: not this page's token\n", label.c_str());
      return;
    }
    if (!w->back_after_restart) {
      w->back_after_restart = true;
      std::fprintf(stderr, "page of window %s running again after its restart\n", label.c_str());
    }
    Responder respond = self->responder_for(label, std::move(*address));
    if (!message) {
      respond(std::unexpected(std::string("malformed bridge message")));
      return;
    }
    const std::string& command = message->command;
    const std::string& args_json = message->args_json;

    const char* page_uri = webkit_web_view_get_uri(w->view);
    const bool local = page_uri && is_app_uri(page_uri);
    if (!local) {
      respond(std::unexpected("command " + command + " not allowed on window " + label));
      return;
    }

    if (starts_with(command, "plugin:")) {
      if (auto ok = self->ctx.permissions.check(label, local, command); !ok) {
        respond(std::unexpected(ok.error()));
        return;
      }
      self->run_plugin(*w, command, args_json, std::move(respond));
      return;
    }
    if (!self->dispatch) {
      respond(std::unexpected("unknown command: " + command));
      return;
    }
    self->dispatch(label, command, args_json, std::move(respond));
  }

  void run_plugin(HostWindow& w, const std::string& command, const std::string& args_json, Responder respond) {
    if (command == "plugin:window|hide") {
      gtk_widget_hide(w.window);
      respond(std::string("null"));
    } else if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
      auto event = json_string_member(args_json, "event");
      if (!event) {
        respond(std::unexpected("invalid args `event` for command " + command));
        return;
      }
      if (command == "plugin:event|listen") {
        hub.listen(w.label, *event);
      } else {
        hub.unlisten(w.label, *event);
      }
      respond(std::string("null"));
    } else if (command == "plugin:dialog|open") {
      open_file_dialog(GTK_WINDOW(w.window), args_json,
                       options.dialog_folder ? options.dialog_folder() : std::nullopt, std::move(respond));
    } else {
      respond(std::unexpected("command " + command + " not allowed on window " + w.label));
    }
  }

  // ---- events ---------------------------------------------------------------

  static gboolean on_events_idle(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (const auto& event : self->hub.drain()) {
      const std::string script = emit_script(event.name, event.payload_json);
      for (const auto& label : self->hub.listeners(event.name)) {
        auto it = self->windows.find(label);
        if (it == self->windows.end() || !it->second.bridged) continue;
        webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
      }
    }
    return G_SOURCE_REMOVE;
  }

  // ---- automation -----------------------------------------------------------

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bresk");
    webkit_application_info_set_version(info, 0, 1, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), data);
  }

  // The driver's first browsing context is "main"; a second one it asks for
  // is "capture", so tests can drive the capture sheet too.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* label = self->automation_views++ == 0 ? "main" : "capture";
    auto it = self->windows.find(label);
    return it == self->windows.end() || self->automation_views > 2 ? nullptr : it->second.view;
  }

  // ---- session window (WindowPort) -------------------------------------------

  HostWindow* session() {
    auto it = windows.find(std::string(kSessionWindowLabel));
    return it == windows.end() ? nullptr : &it->second;
  }

  bool session_window_exists() override { return session() != nullptr; }

  std::expected<void, std::string> create_session_window(const std::string& url, const std::string& title, int width,
                                                         int height) override {
    HostWindow& w = windows[std::string(kSessionWindowLabel)];
    w.label = kSessionWindowLabel;
    w.bridged = false;
    // Its own content manager: no injected script, no message channel.
    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    w.view = new_view(content.get(), false);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(&Impl::on_session_policy), this);
    g_signal_connect(w.view, "create", G_CALLBACK(&Impl::on_create), this);
    w.window = new_window(w, title, width, height);
    webkit_web_view_load_uri(w.view, url.c_str());
    gtk_widget_show(w.window);
    gtk_window_present(GTK_WINDOW(w.window));
    return {};
  }

  std::expected<void, std::string> navigate_session_window(const std::string& url) override {
    HostWindow* w = session();
    if (!w) return std::unexpected(std::string("window not found"));
    webkit_web_view_load_uri(w->view, url.c_str());
    return {};
  }

  std::expected<bool, std::string> session_window_minimized() override {
    HostWindow* w = session();
    if (!w) return std::unexpected(std::string("window not found"));
    return w->minimized;
  }

  std::expected<void, std::string> unminimize_session_window() override {
    HostWindow* w = session();
    if (!w) return std::unexpected(std::string("window not found"));
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
  }

  std::expected<void, std::string> show_session_window() override {
    HostWindow* w = session();
    if (!w) return std::unexpected(std::string("window not found"));
    gtk_widget_show(w->window);
    return {};
  }

  std::expected<void, std::string> focus_session_window() override {
    HostWindow* w = session();
    if (!w) return std::unexpected(std::string("window not found"));
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }

  // ---- shortcut -------------------------------------------------------------

  static void on_shortcut(const char*, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (self->shortcut_handler) self->shortcut_handler(keybinder_get_current_event_time());
  }
};

DesktopHost::DesktopHost(const config::ApplicationContext& ctx, HostOptions options, Dispatch dispatch)
    : impl_(std::make_unique<Impl>(ctx, std::move(options), std::move(dispatch))) {}

DesktopHost::~DesktopHost() = default;

void DesktopHost::create_windows(const std::vector<std::string>& later) {
  for (const auto& cfg : impl_->ctx.config.windows) {
    if (cfg.create && std::find(later.begin(), later.end(), cfg.label) == later.end()) impl_->create_bridged_window(cfg);
  }
}

bool DesktopHost::create_window(const std::string& label) {
  for (const auto& cfg : impl_->ctx.config.windows) {
    if (cfg.label != label) continue;
    if (!impl_->windows.contains(label)) impl_->create_bridged_window(cfg);
    return true;
  }
  return false;
}

EventHub& DesktopHost::events() { return impl_->hub; }
OpenerPort& DesktopHost::opener() { return impl_->gio_opener; }
WindowPort& DesktopHost::windows() { return *impl_; }
ClipboardPort& DesktopHost::clipboard() { return impl_->clipboard_port; }

std::unique_ptr<ClipboardPort> gtk_clipboard() { return std::make_unique<GtkClipboardPort>(); }

std::expected<void, std::string> DesktopHost::register_shortcut(const std::string& accelerator,
                                                                std::function<void(std::uint32_t)> on_press) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected(std::string("当前桌面会话不是 X11，无法注册系统级快捷键"));
  }
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    initialised = true;
  }
  impl_->shortcut_handler = std::move(on_press);
  // The grab is a request the server takes in its own time: the key counts
  // as bound once the server has answered it, and a grab another client
  // already holds (BadAccess) counts as taken.
  gdk_x11_display_error_trap_push(display);
  const bool bound = keybinder_bind(accelerator.c_str(), &Impl::on_shortcut, impl_.get());
  gdk_display_sync(display);
  const bool refused = gdk_x11_display_error_trap_pop(display) != 0;
  if (!bound || refused) {
    if (bound) keybinder_unbind_all(accelerator.c_str());
    impl_->shortcut_handler = nullptr;
    return std::unexpected("按键 " + accelerator + " 已被占用或无法抓取");
  }
  impl_->shortcut_accelerator = accelerator;
  return {};
}

std::expected<void, std::string> DesktopHost::present_window(const std::string& label, std::uint32_t time) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected("window " + label + " not found");
  gtk_widget_show(it->second.window);
  gtk_window_present_with_time(GTK_WINDOW(it->second.window), time);
  return {};
}

bool DesktopHost::window_exists(const std::string& label) const { return impl_->windows.contains(label); }

void DesktopHost::run() {
  if (impl_->live_windows == 0) return;
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

}  // namespace mirl::desktop::platform
