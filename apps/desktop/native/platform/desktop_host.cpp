/*
 * Runs the GTK and WebKitGTK side of the program: it opens the configured windows, gives each load
 * of a bridged page a token, checks the messages that come back and passes them to a plugin
 * command or to `Dispatch`. Answers and events return through the main loop, which looks the
 * window up by label before running script in it. The `windows` map is the state shared by
 * callbacks, replies and the WindowPort methods; an entry goes when GTK destroys its window. The
 * session window uses the same web context without a bridge. Create windows before run(), which
 * ends with the last one.
 */
#include "platform/desktop_host.hpp"

#include "platform/bridge_script.hpp"
#include "platform/glib_ptr.hpp"
#include "platform/navigation_policy.hpp"
#include "platform/uri_schemes.hpp"
#include "platform/window_fit.hpp"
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

// Has to match `messageHandlers.mirl` in the bridge script and the detail of the
// "script-message-received::mirl" signal below.
constexpr const char* kChannel = "mirl";

// 128 bits from the kernel's generator, as hex: the bridge's per-load token.
std::string new_token() {
  unsigned char bytes[16];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked for, so the next round goes on behind those
    // already there.
    const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
    if (got > 0) have += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High four bits first: the byte 0xa7 gives "a7", and 16 bytes give 32 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

class GtkClipboardPort final : public ClipboardPort {
 public:
  std::optional<std::string> read_text() override {
    // Without a display there is no GTK clipboard to ask; the caller sees the same result as for
    // an empty one.
    if (!gdk_display_get_default()) return std::nullopt;
    // This call runs the main loop while it waits for the clipboard's owner, so other handlers may
    // run before read_text returns. A null result means there was no text.
    GString_ text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    if (!text) return std::nullopt;
    return std::string(text.get());
  }

  std::expected<void, std::string> write_text(std::string text) override {
    if (!gdk_display_get_default()) return std::unexpected(std::string("剪贴板不可用"));
    // At once on the main thread; from another one the main loop takes it.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkClipboardPort::set_text,
                               new std::string(std::move(text)), &GtkClipboardPort::drop_text);
    // Success means that the text has been handed over; from another thread, set_text may still be
    // waiting for the main loop.
    return {};
  }

 private:
  // GTK makes its own copy of the text, so the string may be freed as soon as this returns.
  static gboolean set_text(gpointer data) {
    const auto* text = static_cast<const std::string*>(data);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(),
                           static_cast<gint>(text->size()));
    return G_SOURCE_REMOVE;
  }
  // GLib calls this on either road, after a direct call or when the queued source goes, so the
  // string is freed once.
  static void drop_text(gpointer data) { delete static_cast<std::string*>(data); }
};

}  // namespace

// One entry of `Impl::windows`. A load moves its token through two fields: it waits in
// `next_token` from the start and moves to `token` at the commit, and an empty string means there
// is none. The pointers own nothing, so the entry must go no later than the GTK window does.
struct HostWindow {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK
  // Floating until new_window adds it to the GTK window, which holds it from then on.
  WebKitWebView* view = nullptr;
  bool bridged = false;  // "main" and "capture" carry the bridge
  // The state GTK last reported through on_window_state, not one that was merely requested.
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

// Holds the host's state and is itself the WindowPort. GTK, WebKit and keybinder callbacks get its
// raw address as user data, so it must not move; DesktopHost keeps it behind a unique_ptr.
struct DesktopHost::Impl final : public WindowPort {
  // Held by reference: the context has to outlive the host.
  const config::ApplicationContext& ctx;
  HostOptions options;
  Dispatch dispatch;
  std::string policy;
  WebKitWebContext* web = nullptr;
  GPtr<WebKitWebsiteDataManager> data_manager;
  std::unique_ptr<UriSchemes> schemes;
  std::map<std::string, HostWindow> windows;
  EventHub hub;
  GioOpener gio_opener;
  GtkClipboardPort clipboard_port;
  std::function<void(std::uint32_t)> shortcut_handler;
  std::string shortcut_accelerator;
  WebKitWebView* first_bridged_view = nullptr;  // owned by its window
  // Counts GTK windows, raised in new_window and lowered in on_window_destroy; run() depends on it
  // to know when to end.
  int live_windows = 0;
  int automation_views = 0;
  bool running = false;
  // Answers look the host up through this: one that comes after the host
  // has gone finds nobody.
  std::shared_ptr<Impl> alive{this, [](Impl*) {}};

  Impl(const config::ApplicationContext& c, HostOptions o, Dispatch d)
      : ctx(c), options(std::move(o)), dispatch(std::move(d)) {
    // Has to be set before create_context(), which hands it to UriSchemes. A configuration without
    // a policy gives an empty string.
    policy = ctx.config.security.content_security_policy.value_or("");
    create_context();
    hub.set_wake([this] {
      // Puts delivery off to the main loop: g_idle_add_full may be called from any thread, while
      // the WebKit calls in on_events_idle belong on the main one.
      g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::on_events_idle, this, nullptr);
    });
  }

  ~Impl() override {
    // Unbound first, because keybinder would otherwise go on calling on_shortcut with this
    // address.
    if (!shortcut_accelerator.empty()) keybinder_unbind_all(shortcut_accelerator.c_str());
    // Released before the web context it was registered on.
    schemes.reset();
    if (web) g_object_unref(web);
  }

  // ---- web context ----------------------------------------------------------

  void create_context() {
    std::string data_dir, cache_dir;
    // With a home folder, site data is kept on disk below .mirl/webview and outlives the program;
    // without one, the ephemeral manager below keeps nothing on disk.
    if (options.home) {
      const auto base = *options.home / ".mirl" / "webview";
      // The mode given here applies just to folders that are created and is narrowed by the umask;
      // the chmod after it also covers a `webview` folder that was already there.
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

    // The callback tells UriSchemes whether a view belongs to a bridged window. It searches at the
    // time of the call because windows come and go; an unknown view gives false.
    schemes = std::make_unique<UriSchemes>(ctx, options.home, policy, options.fetch_image, [this](WebKitWebView* view) {
      HostWindow* w = window_of_view(view);
      return w != nullptr && w->bridged;
    });
    // Done before any view exists, so the first page load already finds the schemes.
    schemes->register_on(web);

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

  // Leads from the view a WebKit callback reports to its entry, or to null once the window has
  // gone. The pointer stays valid until that entry is erased, since std::map does not move its
  // entries when others are added.
  HostWindow* window_of_view(WebKitWebView* view) {
    for (auto& [label, w] : windows) {
      if (w.view == view) return &w;
    }
    return nullptr;
  }

  // ---- windows --------------------------------------------------------------

  // `related` names a view whose web process the new view shares.
  WebKitWebView* new_view(WebKitUserContentManager* content, bool automated, WebKitWebView* related = nullptr) {
    // These properties can be set only at construction, hence g_object_new with the full list. A
    // related view brings its own web context along, so "web-context" is passed only when there is
    // none.
    auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", content, "is-controlled-by-automation",
                                                        automated ? TRUE : FALSE, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                                        "user-content-manager", content, "is-controlled-by-automation",
                                                        automated ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Stops windows that script opens without a user's action; on_create refuses those that are
    // asked for with one.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    return view;
  }

  // Needs `w.view` and `w.label` set. The caller stores the result in `w.window` and decides when
  // to show it; only the view inside is made visible here.
  GtkWidget* new_window(HostWindow& w, const std::string& title, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_widget_set_name(window, w.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), w.label.c_str());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    // The destroy and state handlers receive the widget and not the entry, so the widget carries a
    // copy of the label, which g_free releases with it.
    g_object_set_data_full(G_OBJECT(window), "mirl-label", g_strdup(w.label.c_str()), g_free);
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_window_destroy), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&Impl::on_window_state), this);
    ++live_windows;
    return window;
  }

  // Builds in a fixed order: the view needs its content manager at construction, the window needs
  // the view, and the load needs the bridge script in place. Call it only for a label without a
  // window, because the entry's pointers are overwritten.
  void create_bridged_window(const config::WindowConfig& cfg) {
    HostWindow& w = windows[cfg.label];
    w.label = cfg.label;
    w.bridged = true;
    // The view takes a reference of its own, so `w.content` stays valid when this local one is
    // released at the end.
    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    w.content = content.get();
    webkit_user_content_manager_register_script_message_handler(content.get(), kChannel);
    g_signal_connect(content.get(), "script-message-received::mirl", G_CALLBACK(&Impl::on_message), this);
    // on_message receives the content manager and not the view, so the label travels on this
    // object.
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
    // The configured address is a path below the app's origin: "index.html" becomes "/index.html",
    // and an empty one loads the bare origin.
    if (!url.empty() && url.front() != '/') url.insert(0, "/");
    w.page_uri = std::string(kAppOrigin) + url;
    // Has to come before the load: the script must be there when the document starts, and a filled
    // `next_token` tells on_load_changed not to make another.
    begin_load(w);
    webkit_web_view_load_uri(w.view, w.page_uri.c_str());
    if (cfg.visible) {
      gtk_widget_show(w.window);
    } else {
      // Gives a hidden window its GDK resources without putting it on the screen; present_window
      // can show it later.
      gtk_widget_realize(w.window);
    }
  }

  // Removes what refers to the window while its entry can still be read: the listeners first, then
  // the uses of its view, and the entry itself last.
  static void on_window_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Points to the copy held by the widget, so it remains readable after the entry has been
    // erased.
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "mirl-label"));
    if (label) {
      self->hub.forget_window(label);
      if (auto it = self->windows.find(label); it != self->windows.end()) self->schemes->page_ended(it->second.view);
      if (auto it = self->windows.find(label); it != self->windows.end() && it->second.view == self->first_bridged_view) {
        // The next bridged window then starts from the web context again instead of relating
        // itself to a destroyed view.
        self->first_bridged_view = nullptr;
      }
      self->windows.erase(label);
    }
    // gtk_main_quit needs a running main loop, so a window destroyed outside run() just lowers the
    // count.
    if (--self->live_windows == 0 && self->running) gtk_main_quit();
  }

  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "mirl-label"));
    if (label) {
      if (auto it = self->windows.find(label); it != self->windows.end()) {
        // The event carries the complete new state, so this both sets and clears the flag.
        it->second.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      }
    }
    // FALSE lets GTK's other handlers see the event too.
    return FALSE;
  }

  // The bridge script a new document of the window gets: a token of its
  // own, made here for this load. The committed document keeps its token
  // until the new one takes its place.
  void install_bridge(HostWindow& w, const std::string& token) {
    // Leaves one bridge script in place. With two, the second would fail, because the first
    // defines `__MIRL_HOST__` as a property that cannot be defined again.
    webkit_user_content_manager_remove_all_scripts(w.content);
    const std::string script = bridge_script(w.label, token, w.restarted);
    // WebKit injects the script only into documents whose address matches this list, which the
    // null ends.
    const char* allow[] = {"mirl-app://localhost/*", nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w.content, user_script);
    webkit_user_script_unref(user_script);
  }

  // Prepares the token and the script but starts nothing: the caller loads the page itself, or
  // WebKit has already begun a load the page asked for.
  void begin_load(HostWindow& w) {
    w.next_token = new_token();
    install_bridge(w, w.next_token);
  }

  // Moves tokens along with the load. If the page holds token A and reloads, the start makes B;
  // messages with A still pass until the commit, and after it only those with B do.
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
      self->schemes->page_ended(view);
      // Leaves `next_token` empty, which is how the next start tells a load begun by the page from
      // one the host has prepared.
      w->token = std::exchange(w->next_token, std::string());
      // The notice is already in the script of this document; clearing the flag keeps it out of
      // the next load's.
      w->restarted = false;
    }
  }

  // A load that failed before it committed leaves the old document, which
  // keeps its token.
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    HostWindow* w = self->window_of_view(view);
    // An empty `next_token` means that no load is pending. A failure after the commit concerns the
    // new document, whose token has already moved.
    if (w && w->bridged && event != WEBKIT_LOAD_COMMITTED && !w->next_token.empty()) {
      w->next_token.clear();
      // The content manager still holds the script with the failed load's token, so the one for
      // the document on screen is put back. After a failed first load there is no such token and
      // nothing to restore.
      if (!w->token.empty()) self->install_bridge(*w, w->token);
    }
    // FALSE leaves WebKit to show its own error page.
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
    // Reached for a value outside the three cases; leaving out a default lets the compiler warn
    // when the enum grows.
    return "ended";
  }

  // The page's process died: the window loads the interface again on its
  // own, a few times in a row at most; the open project lives on this side.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    HostWindow* w = self->window_of_view(view);
    if (!w || !w->bridged) return;
    // The document and its listeners are gone. With both tokens empty, on_message and
    // deliver_reply turn away whatever still refers to it.
    self->hub.forget_window(w->label);
    w->token.clear();
    w->next_token.clear();
    // Ended on purpose: nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      std::fprintf(stderr, "web process of window %s %s\n", w->label.c_str(), termination_reason(reason));
      return;
    }
    // Each window has its own budget. When it refuses, no load is started, and the window stays
    // without a token.
    if (!w->restarts.take(RestartBudget::Clock::now())) {
      std::fprintf(stderr, "web process of window %s %s; not restarted: %d restarts in a row\n", w->label.c_str(),
                   termination_reason(reason), RestartBudget::kInRow);
      return;
    }
    std::fprintf(stderr, "web process of window %s %s; loading the page again\n", w->label.c_str(),
                 termination_reason(reason));
    // Set before begin_load, which writes the flag into the script.
    w->restarted = true;
    // on_message sets it again at the first accepted message, so the log shows once that the new
    // page runs.
    w->back_after_restart = false;
    self->begin_load(*w);
    webkit_web_view_load_uri(w->view, w->page_uri.c_str());
  }

  // ---- navigation -----------------------------------------------------------

  static gboolean on_bridged_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    // The decision has to be settled in this call: the TRUE below ends the signal, and WebKit's
    // default handling no longer runs.
    decide_bridged(decision, type, static_cast<Impl*>(data)->gio_opener);
    return TRUE;
  }

  static gboolean on_session_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    decide_session(decision, type);
    return TRUE;
  }

  // Null refuses the new view, so window.open and links that ask for a new window open nothing.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_session_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    return refuse_script_dialog(dialog);
  }

  static gboolean on_session_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) {
    return refuse_print(operation);
  }

  // ---- bridge ---------------------------------------------------------------

  // Answers go back into the window's page by script, the road events take:
  // the host makes, holds and frees no script-engine value of its own, so
  // WebKit alone owns every one and drops its contexts when it likes.
  struct PendingReply {
    // Weak, so that a queued answer does not count as a user of the host. The window is named by
    // its label for the same reason: it may be gone when the answer's turn comes.
    std::weak_ptr<Impl> host;
    std::string label;
    std::string token;
    std::uint64_t id = 0;
    std::string reply;
  };

  // The answer's text travels as the call's argument, not inside script
  // source: a board of thousands of tasks is then neither lexed as a string
  // literal nor kept by the engine as the text of a script it ran.
  static void call_reply(WebKitWebView* view, const PendingReply& r) {
    if (!g_utf8_validate(r.reply.data(), static_cast<gssize>(r.reply.size()), nullptr)) {
      // GVariant strings are UTF-8: anything else goes the escaped road.
      const std::string script = reply_script(r.token, r.id, r.reply);
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return;
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The keys of this dictionary become the variables that reply_call_body() reads.
    g_variant_builder_add(&args, "{sv}", "page", g_variant_new_string(r.token.c_str()));
    // The page numbers its requests with JavaScript numbers, and a double holds whole numbers
    // exactly up to 2^53.
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(r.id)));
    g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(r.reply.c_str()));
    const std::string_view body = reply_call_body();
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }

  // Runs on the main loop, perhaps long after the request, and so looks everything up again: the
  // host, the window, its address and its token. If the page has been reloaded in the meantime,
  // the tokens differ and the answer is dropped.
  static gboolean deliver_reply(gpointer data) {
    const auto* r = static_cast<const PendingReply*>(data);
    // `alive` has a deleter that does nothing, so the lock tells whether the host still exists but
    // does not prolong its life.
    const auto self = r->host.lock();
    if (!self) return G_SOURCE_REMOVE;
    auto it = self->windows.find(r->label);
    if (it == self->windows.end() || !it->second.bridged) return G_SOURCE_REMOVE;
    // Only the embedded document that asked may read an answer.
    const char* uri = webkit_web_view_get_uri(it->second.view);
    if (!uri || !is_app_uri(uri) || it->second.token.empty() || r->token != it->second.token) return G_SOURCE_REMOVE;
    call_reply(it->second.view, *r);
    return G_SOURCE_REMOVE;
  }

  // Replies always go out from the main loop, whichever thread answered; the
  // text is made all-ASCII here, off the main loop, so the page keeps it at
  // one byte a character.
  static void post_reply(std::weak_ptr<Impl> host, std::string label, const BridgeAddress& to,
                         std::string_view reply_json) {
    // Text that is not UTF-8 is passed on unchanged; call_reply makes the same test and sends it
    // as an escaped script.
    const bool utf8 = g_utf8_validate(reply_json.data(), static_cast<gssize>(reply_json.size()), nullptr);
    auto* pending = new PendingReply{std::move(host), std::move(label), to.page, to.id,
                                     utf8 ? ascii_json(reply_json) : std::string(reply_json)};
    // GLib runs the deleter after deliver_reply, and also if the source is removed before its
    // turn.
    g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::deliver_reply, pending,
                    [](gpointer p) { delete static_cast<PendingReply*>(p); });
  }

  // Answers exactly once; a responder dropped unanswered still answers.
  struct ReplyOnce {
    std::weak_ptr<Impl> host;
    std::string label;
    BridgeAddress to;
    // Copies of a responder may be called from different threads; the first exchange wins and
    // later answers are dropped.
    std::atomic<bool> done{false};
    ReplyOnce(std::weak_ptr<Impl> h, std::string l, BridgeAddress a)
        : host(std::move(h)), label(std::move(l)), to(std::move(a)) {}
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;
    // Runs when the last copy of the responder goes. Without this answer, the page's promise would
    // stay pending.
    ~ReplyOnce() {
      if (!done.exchange(true)) post_reply(host, label, to, reply_error("command produced no answer"));
    }
    void send(const std::string& text) {
      if (!done.exchange(true)) post_reply(host, label, to, text);
    }
  };

  Responder responder_for(const std::string& label, BridgeAddress to) {
    // The lambda shares one ReplyOnce, so all copies of the responder together give one answer.
    auto once = std::make_shared<ReplyOnce>(alive, label, std::move(to));
    return [once](CommandResult result) { once->send(result ? reply_ok(*result) : reply_error(result.error())); };
  }

  // The message is read as text while WebKit holds it, and nothing of it is
  // kept: reading a string value is all WebKit's message API allows.
  static std::string message_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Something other than a string, such as an object posted straight to the channel, yields an
    // empty text.
    if (!value || !jsc_value_is_string(value)) return {};
    GString_ text(jsc_value_to_string(value));
    return text ? std::string(text.get()) : std::string();
  }

  // Takes a page's request through its checks in order: a reply address, the window's current
  // token, the view's address, then the permission table for plugin commands or `dispatch` for the
  // rest. Before the token matches, a refusal is only logged; after that, outcomes go through the
  // responder, so the page's promise can settle.
  static void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto* label_c = static_cast<const char*>(g_object_get_data(G_OBJECT(content), "mirl-label"));
    const std::string label = label_c ? label_c : "";
    const std::string text = message_text(result);

    std::optional<BridgeMessage> message = parse_bridge_message(text);
    // A message that cannot be read in full may still show its address; the page then gets an
    // error instead of silence.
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
    // Moves the address away, so it has to follow the token check that reads it.
    Responder respond = self->responder_for(label, std::move(*address));
    if (!message) {
      respond(std::unexpected(std::string("malformed bridge message")));
      return;
    }
    const std::string& command = message->command;
    const std::string& args_json = message->args_json;

    const char* page_uri = webkit_web_view_get_uri(w->view);
    // The view's address must belong to the app as well; past the next test, `local` is true for
    // the rest of the function.
    const bool local = page_uri && is_app_uri(page_uri);
    if (!local) {
      respond(std::unexpected("command " + command + " not allowed on window " + label));
      return;
    }

    if (starts_with(command, "plugin:")) {
      if (auto ok = self->ctx.permissions.check(label, local, command); !ok) {
        // The table's own text goes to the page, for example "command plugin:event|emit not
        // allowed on window main".
        respond(std::unexpected(ok.error()));
        return;
      }
      self->run_plugin(*w, command, args_json, std::move(respond));
      return;
    }
    // A host may be built without a dispatcher; commands outside the plugins are then answered as
    // unknown.
    if (!self->dispatch) {
      respond(std::unexpected("unknown command: " + command));
      return;
    }
    // The responder now belongs to the dispatcher, which may answer later and from another thread,
    // since post_reply goes back to the main loop.
    self->dispatch(label, command, args_json, std::move(respond));
  }

  // Expects the permission check to have passed. The last branch answers a command that the table
  // grants but that has no code here.
  void run_plugin(HostWindow& w, const std::string& command, const std::string& args_json, Responder respond) {
    if (command == "plugin:window|hide") {
      gtk_widget_hide(w.window);
      // An answer is JSON text, so this is JSON's null and not a word; the page's promise resolves
      // with null.
      respond(std::string("null"));
    } else if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
      auto event = json_string_member(args_json, "event");
      if (!event) {
        respond(std::unexpected("invalid args `event` for command " + command));
        return;
      }
      // The page sends listen for its first handler of an event name and unlisten after its last,
      // so one call stands for all its handlers of that name.
      if (command == "plugin:event|listen") {
        hub.listen(w.label, *event);
      } else {
        hub.unlisten(w.label, *event);
      }
      respond(std::string("null"));
    } else if (command == "plugin:dialog|open") {
      // The dialog takes the responder and answers through it. The starting folder is asked for at
      // each opening, and there is none when the host was given no source for it.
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
      // As with answers, the payload is the call's argument, read by the
      // page's JSON parser, not script source the engine compiles.
      const std::string_view payload = event.payload_json.empty() ? std::string_view("null") : event.payload_json;
      const bool as_text = g_utf8_validate(event.name.data(), static_cast<gssize>(event.name.size()), nullptr) &&
                           g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr);
      // The script or text is made once for the event and then used for every listening window.
      const std::string script = as_text ? std::string() : emit_script(event.name, event.payload_json);
      const std::string text = as_text ? ascii_json(payload) : std::string();
      for (const auto& label : self->hub.listeners(event.name)) {
        auto it = self->windows.find(label);
        // A label whose window has gone or has no bridge is passed over, and the other listeners
        // still get the event.
        if (it == self->windows.end() || !it->second.bridged) continue;
        if (!as_text) {
          webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
          continue;
        }
        // Built again for each window, because g_variant_builder_end uses the builder up.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.name.c_str()));
        g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
        const std::string_view body = emit_call_body();
        webkit_web_view_call_async_javascript_function(it->second.view, body.data(), static_cast<gssize>(body.size()),
                                                       g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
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
    // `data` is the host that was given to "automation-started"; it goes on to the next callback.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), data);
  }

  // The driver's first browsing context is "main"; a second one it asks for
  // is "capture", so tests can drive the capture sheet too.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The counter rises before it is compared below: the first request gives "main" at 1, the
    // second "capture" at 2, and the third reaches 3 and gets null.
    const char* label = self->automation_views++ == 0 ? "main" : "capture";
    auto it = self->windows.find(label);
    return it == self->windows.end() || self->automation_views > 2 ? nullptr : it->second.view;
  }

  // ---- session window (WindowPort) -------------------------------------------

  HostWindow* session() {
    // Looked up at each use, since on_window_destroy erases the entry when the user closes the
    // window. Do not keep the pointer across a return to the main loop.
    auto it = windows.find(std::string(kSessionWindowLabel));
    return it == windows.end() ? nullptr : &it->second;
  }

  bool session_window_exists() override { return session() != nullptr; }

  // The work area of the monitor the pointer is on (where a new window
  // opens), or the primary one; zero when no monitor is known.
  static WindowSize work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
      }
    }
    // Each fallback applies only if the step before found nothing. GDK may know no primary
    // monitor, so the first one listed comes last.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    // The work area leaves out panels and docks and is measured in application pixels, as window
    // sizes are.
    gdk_monitor_get_workarea(monitor, &area);
    return {area.width, area.height};
  }

  std::expected<void, std::string> create_session_window(const std::string& url, const std::string& title, int width,
                                                         int height) override {
    // To be called only while session_window_exists() is false: with a live window this would
    // reuse its entry and lose its pointers.
    HostWindow& w = windows[std::string(kSessionWindowLabel)];
    w.label = kSessionWindowLabel;
    // Keeps the window out of answers and events and makes the callback given to UriSchemes report
    // false for its view.
    w.bridged = false;
    // Its own content manager: no injected script, no message channel.
    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // No related view is given, so this page is not tied to the web process the bridged windows
    // share.
    w.view = new_view(content.get(), false);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(&Impl::on_session_policy), this);
    g_signal_connect(w.view, "create", G_CALLBACK(&Impl::on_create), this);
    g_signal_connect(w.view, "script-dialog", G_CALLBACK(&Impl::on_session_dialog), this);
    g_signal_connect(w.view, "print", G_CALLBACK(&Impl::on_session_print), this);
    // Never larger than the screen leaves room for.
    const WindowSize size = fit_to_work_area({width, height}, work_area());
    w.window = new_window(w, title, size.width, size.height);
    webkit_web_view_load_uri(w.view, url.c_str());
    gtk_widget_show(w.window);
    gtk_window_present(GTK_WINDOW(w.window));
    return {};
  }

  std::expected<void, std::string> navigate_session_window(const std::string& url) override {
    HostWindow* w = session();
    if (!w) return std::unexpected(std::string("window not found"));
    // Starts the load and returns; success does not mean that the page has arrived.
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
    // A request to the window manager: `minimized` changes when the state event comes in, not
    // here.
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
    // Passes on the time of the key press, which present_window() can use: window managers judge
    // by it whether a window may take the focus.
    if (self->shortcut_handler) self->shortcut_handler(keybinder_get_current_event_time());
  }
};

DesktopHost::DesktopHost(const config::ApplicationContext& ctx, HostOptions options, Dispatch dispatch)
    : impl_(std::make_unique<Impl>(ctx, std::move(options), std::move(dispatch))) {}

// Defaulted here, where Impl is a complete type, as the unique_ptr needs to delete it.
DesktopHost::~DesktopHost() = default;

// Leaves out windows with `create` unset and those named in `later`. create_window() can open
// either kind, as it does not look at `create`.
void DesktopHost::create_windows(const std::vector<std::string>& later) {
  for (const auto& cfg : impl_->ctx.config.windows) {
    if (cfg.create && std::find(later.begin(), later.end(), cfg.label) == later.end()) impl_->create_bridged_window(cfg);
  }
}

// True means that the label is configured, whether its window was there or has just been made; an
// existing window is left as it is. False means the configuration has no such label.
bool DesktopHost::create_window(const std::string& label) {
  for (const auto& cfg : impl_->ctx.config.windows) {
    if (cfg.label != label) continue;
    if (!impl_->windows.contains(label)) impl_->create_bridged_window(cfg);
    return true;
  }
  return false;
}

// This reference and the three below point into `impl_` and end with the host.
EventHub& DesktopHost::events() { return impl_->hub; }
OpenerPort& DesktopHost::opener() { return impl_->gio_opener; }
WindowPort& DesktopHost::windows() { return *impl_; }
ClipboardPort& DesktopHost::clipboard() { return impl_->clipboard_port; }

// Works without a host: the port has no state, so separate instances reach the same system
// clipboard.
std::unique_ptr<ClipboardPort> gtk_clipboard() { return std::make_unique<GtkClipboardPort>(); }

std::expected<void, std::string> DesktopHost::register_shortcut(const std::string& accelerator,
                                                                std::function<void(std::uint32_t)> on_press) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected(std::string("当前桌面会话不是 X11，无法注册系统级快捷键"));
  }
  // Static because keybinder is set up for the whole process, not for one host.
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    initialised = true;
  }
  // In place before the bind, so that a key pressed right after the grab finds its handler; it is
  // taken back if the grab fails.
  impl_->shortcut_handler = std::move(on_press);
  // The grab is a request the server takes in its own time: the key counts
  // as bound once the server has answered it, and a grab another client
  // already holds (BadAccess) counts as taken.
  gdk_x11_display_error_trap_push(display);
  const bool bound = keybinder_bind(accelerator.c_str(), &Impl::on_shortcut, impl_.get());
  gdk_display_sync(display);
  const bool refused = gdk_x11_display_error_trap_pop(display) != 0;
  if (!bound || refused) {
    // keybinder has recorded the key as bound even though the server refused it, so that record is
    // removed as well.
    if (bound) keybinder_unbind_all(accelerator.c_str());
    impl_->shortcut_handler = nullptr;
    return std::unexpected("按键 " + accelerator + " 已被占用或无法抓取");
  }
  // Recorded only on success, for the destructor to unbind. There is room for one accelerator and
  // one handler, so register a single shortcut per host.
  impl_->shortcut_accelerator = accelerator;
  return {};
}

// `time` should be that of the user's action, such as the value given to `on_press`; with an old
// one, the window manager may leave the focus where it is.
std::expected<void, std::string> DesktopHost::present_window(const std::string& label, std::uint32_t time) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected("window " + label + " not found");
  gtk_widget_show(it->second.window);
  gtk_window_present_with_time(GTK_WINDOW(it->second.window), time);
  return {};
}

bool DesktopHost::window_exists(const std::string& label) const { return impl_->windows.contains(label); }

void DesktopHost::run() {
  // With no window, nothing would ever end the loop, so it is not entered.
  if (impl_->live_windows == 0) return;
  // Set only around gtk_main, so that on_window_destroy knows whether there is a loop to quit.
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

}  // namespace mirl::desktop::platform
