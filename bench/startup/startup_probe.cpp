// Preloaded into the program under test (LD_PRELOAD). It wraps the function
// that hands a script message's reply back to the page and, on the first
// reply carrying a non-null "startup_ms", writes the CLOCK_MONOTONIC time in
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

int probe_fd = -1;
bool reported = false;

__attribute__((constructor)) void probe_init() {
  if (const char* fd = std::getenv("MIRL_STARTUP_PROBE_FD")) probe_fd = std::atoi(fd);
  // WebKit's own processes inherit the environment; they need no probe.
  unsetenv("LD_PRELOAD");
}

// True when the text has "startup_ms" followed by a number.
bool has_startup_time(const char* text) {
  const char* at = std::strstr(text, "\"startup_ms\"");
  if (!at) return false;
  at += std::strlen("\"startup_ms\"");
  while (*at == ' ' || *at == ':') ++at;
  return std::isdigit(static_cast<unsigned char>(*at)) != 0;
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
