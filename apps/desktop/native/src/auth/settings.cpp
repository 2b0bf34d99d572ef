/*
 * Chooses the sign-in and image proxy addresses at start. Built values are the defaults, and an
 * environment variable replaces one only when acceptable_origin passes its text. That check works
 * on characters alone, with no name lookup, and proxy_prefix turns the chosen proxy address into
 * the prefix for image requests.
 */
#include "auth/settings.hpp"

#include <cstdlib>

#ifndef MIRL_AUTH_BASE_BUILT
#define MIRL_AUTH_BASE_BUILT ""
#endif
#ifndef MIRL_IMAGE_PROXY_BASE_BUILT
#define MIRL_IMAGE_PROXY_BASE_BUILT ""
#endif

namespace mirl::desktop::auth {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ":port" or nothing; port 1 to 65535.
bool valid_port(std::string_view p) {
  if (p.empty()) return true;
  // Six characters are the colon and five digits, so the value stays at 99999 or below and cannot
  // overflow. ":65536" passes this test and fails the range check at the end.
  if (p[0] != ':' || p.size() < 2 || p.size() > 6) return false;
  unsigned value = 0;
  for (char c : p.substr(1)) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool valid_host_name(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.front() == '-') return false;
  for (char c : h) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool acceptable_origin(std::string_view address) {
  if (address.starts_with("https://")) {
    auto rest = address.substr(8);
    if (rest.starts_with('[')) {
      const auto close = rest.find(']');
      // At least two characters must stand between the brackets: "[::]" has close = 3 and passes,
      // "[:]" has close = 2 and fails.
      if (close == std::string_view::npos || close < 3) return false;
      for (char c : rest.substr(1, close - 1)) {
        const bool ok = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        if (!ok) return false;
      }
      return valid_port(rest.substr(close + 1));
    }
    const auto colon = rest.find(':');
    // Without a colon the whole rest is the host. A path or trailing slash fails in either half:
    // "host/x" has a character no host name allows, and "host:80/" has a non-digit in the port.
    return valid_host_name(rest.substr(0, colon)) &&
           valid_port(colon == std::string_view::npos ? std::string_view{} : rest.substr(colon));
  }
  // The prefix is 16 characters long, and only a port may follow it; a longer host that merely
  // begins this way leaves a rest such as ".host", which has no leading colon and is refused.
  if (address.starts_with("http://127.0.0.1")) return valid_port(address.substr(16));
  return false;
}

AuthSettings auth_settings(std::ostream& err, std::string built_auth_base, std::string built_proxy_base) {
  AuthSettings s{std::move(built_auth_base), std::move(built_proxy_base)};
  auto take = [&](std::string_view name, std::string& slot) {
    // An empty variable counts as unset, as the store variables do.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v || *v == '\0') return;
    if (acceptable_origin(v)) {
      slot = v;
    } else {
      err << "sign-in address refused: " << name << '\n';
    }
  };
  take(kAuthBaseVariable, s.auth_base);
  take(kImageProxyVariable, s.image_proxy_base);
  return s;
}

AuthSettings auth_settings(std::ostream& err) {
  return auth_settings(err, MIRL_AUTH_BASE_BUILT, MIRL_IMAGE_PROXY_BASE_BUILT);
}

std::string proxy_prefix(const AuthSettings& settings) {
  if (settings.image_proxy_base.empty()) return {};
  return settings.image_proxy_base + "/img?url=";
}

}  // namespace mirl::desktop::auth
