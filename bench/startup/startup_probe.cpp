// Preloaded into the program under test (LD_PRELOAD). It wraps the functions
// that hand an answer back to the page (a script message's reply, or a script
// run in the page that carries the answer as a quoted text) and, on the first
// answer carrying a non-null "startup_ms", writes the CLOCK_MONOTONIC time in
// nanoseconds to the file descriptor named by MIRL_STARTUP_PROBE_FD.
#include <dlfcn.h>
#include <jsc/jsc.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ReturnValue = void (*)(WebKitScriptMessageReply*, JSCValue*);
using Evaluate = void (*)(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*,
                          GAsyncReadyCallback, gpointer);

int probe_fd = -1;
bool reported = false;

__attribute__((constructor)) void probe_init() {
  if (const char* fd = std::getenv("MIRL_STARTUP_PROBE_FD")) probe_fd = std::atoi(fd);
  // WebKit's own processes inherit the environment; they need no probe.
  unsetenv("LD_PRELOAD");
}

// True when the text has "startup_ms" followed by a number, also inside a
// quoted text (where its quotes are escaped).
bool has_startup_time(const char* text) {
  for (const char* at = std::strstr(text, "startup_ms"); at; at = std::strstr(at + 1, "startup_ms")) {
    const char* p = at + std::strlen("startup_ms");
    if (*p == '\\') ++p;
    if (*p != '"') continue;
    ++p;
    while (*p == ' ' || *p == ':') ++p;
    if (std::isdigit(static_cast<unsigned char>(*p))) return true;
  }
  return false;
}

void report() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string line =
      std::to_string(static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec) + "\n";
  if (probe_fd >= 0 && write(probe_fd, line.data(), line.size()) < 0) std::perror("startup probe");
}

}  // namespace

extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  static auto real = reinterpret_cast<ReturnValue>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value"));
  if (!reported && value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text && has_startup_time(text)) {
      reported = true;
      report();
    }
    g_free(text);
  }
  real(reply, value);
}

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length,
                                                    const char* world_name, const char* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer user_data) {
  static auto real = reinterpret_cast<Evaluate>(dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript"));
  if (!reported && script) {
    const std::string text = length < 0 ? std::string(script) : std::string(script, static_cast<std::size_t>(length));
    if (text.find("_reply(") != std::string::npos && has_startup_time(text.c_str())) {
      reported = true;
      report();
    }
  }
  real(view, script, length, world_name, source_uri, cancellable, callback, user_data);
}
