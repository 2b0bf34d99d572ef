/*
 * Refuses plain http for a sync server unless the parsed host is the user's own machine.
 */
#include "sync/base_check.hpp"

#include "mirl/url.hpp"
#include "util/text.hpp"

namespace mirl::desktop::sync {

namespace {

bool is_own_machine(const url::Url& u) {
  switch (u.host_kind) {
    // The parser's host kind guards this prefix, so a domain such as 127.example.org is not taken
    // for loopback.
    case url::HostKind::Ipv4: return u.host.starts_with("127.");
    case url::HostKind::Ipv6: return u.host == "[::1]";
    case url::HostKind::Domain: return u.host == "localhost";
  }
  return false;
}

}  // namespace

std::optional<std::string> check_sync_base(std::string_view base) {
  auto parsed = url::parse_http_url(text::trim_white_space(base));
  if (!parsed || parsed->scheme != "http" || is_own_machine(*parsed)) return std::nullopt;
  return std::string(kHttpsRequired);
}

}  // namespace mirl::desktop::sync
