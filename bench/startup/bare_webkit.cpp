// The yardstick of the desktop program's start-up: a bare WebKitGTK program
// that shows the same page from a web build folder in one window, with a
// stand-in host object whose calls cross one script message handler. It
// answers desktop_status with a fixed status and every other command with an
// error, so the page takes the same path to its first desktop_status answer.
//
//   bare_webkit <web build folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Shows a web build in a GTK window with as little native code as the page needs to start. The
// page loads over a custom URI scheme that on_request answers from files below this folder, so it
// must be set before the load starts. Calls from the page go through the injected host object as
// JSON text to on_message, which picks a canned reply; the script then turns that into a resolved
// or rejected promise. All callbacks are registered before the page is loaded.
std::string web_root;

// Each call sends an object with cmd and args and expects ok with value or error back; a reply
// that is not ok is thrown, so the caller's promise rejects. listen waits for its acknowledgement,
// but the function it returns does nothing, and no events are ever delivered. The property is not
// writable and the object is frozen, so page code cannot replace either.
constexpr const char* kHostScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.bench;
  const send = (cmd, args) =>
    channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args ?? {} })).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const host = {
    label: "main",
    invoke: (command, args) => send(command, args),
    listen: async (event) => {
      await send("plugin:event|listen", { event: String(event) });
      return () => {};
    },
    hideWindow: () => send("plugin:window|hide", {}).then(() => undefined),
    openDialog: (options) => send("plugin:dialog|open", options || {}),
    assetUrl: (path) => "mirl-asset://localhost/" + encodeURIComponent(path),
    _emit: () => {},
  };
  Object.defineProperty(window, "__MIRL_HOST__", { value: Object.freeze(host) });
})();)JS";

// The size test comes first because the subtraction would wrap for a shorter string and make
// substr throw.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Chosen by suffix alone, with case mattering: /app.mjs is JavaScript, /app.MJS is plain bytes.
// Browsers refuse module scripts without a JavaScript type, so those suffixes must stay listed.
std::string content_type(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  if (ends_with(path, ".json") || ends_with(path, ".webmanifest")) return "application/json";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void fail_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Unescaping gives null for a malformed escape, and the raw path is then kept. It has to come
  // before the check for parent folders, since %2e%2e turns into two dots only here.
  if (char* plain = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = plain;
    g_free(plain);
  }
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("/../") != std::string::npos || ends_with(path, "/..")) return fail_request(request, "refused");
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents((web_root + path).c_str(), &contents, &length, nullptr)) {
    return fail_request(request, "not found: " + path);
  }
  // Takes over contents, so there is no g_free for it; the stream keeps its own reference to the
  // bytes, and the three unrefs below drop only the local ones.
  GBytes* bytes = g_bytes_new_take(contents, length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, content_type(path).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Searches the text instead of parsing it. This relies on JSON.stringify adding no spaces, as in
// {"cmd":"desktop_status","args":{}}. The event test leaves the closing quote out, so it matches
// any command with that prefix.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const std::string_view message = text ? text : "";
  std::string answer = R"({"ok":false,"error":"unavailable in the bare program"})";
  if (message.find(R"("cmd":"desktop_status")") != std::string_view::npos) {
    answer = R"({"ok":true,"value":{"startup_ms":1,"shortcut_status":{"status":"registered"}}})";
  } else if (message.find(R"("cmd":"plugin:event|)") != std::string_view::npos) {
    answer = R"({"ok":true,"value":null})";
  }
  // message points into text, so this must stay below the last search.
  g_free(text);
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  // TRUE tells WebKit that the message was handled and a reply given.
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the count is checked because GTK removes its own options from argv.
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webkit <web build folder>\n");
    return 2;
  }
  web_root = argv[1];

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Makes pages of this scheme count as a secure context, which some web features require.
  webkit_security_manager_register_uri_scheme_as_secure(security, "mirl-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "mirl-app");
  webkit_web_context_register_uri_scheme(context, "mirl-app", on_request, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so the host object exists before the page's own scripts look for
  // it.
  WebKitUserScript* script = webkit_user_script_new(kHostScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  // The detail after the colons must equal the handler name registered above and the one used in
  // kHostScript, or messages would go unanswered.
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The view holds its own reference by now.
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Closing the window ends gtk_main, and with it the program.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "mirl-app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
