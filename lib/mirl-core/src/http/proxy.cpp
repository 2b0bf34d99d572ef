/*
 * Chooses a proxy variable by the target's scheme, then discards the result if the exclusion list
 * covers the target's host. The host is parsed as an IP address once, before the list is walked,
 * and that decides how entries are read: as addresses or CIDR ranges compared bit by bit, or as
 * domain names compared by suffix. The environment is read afresh on each call, so a changed
 * variable takes effect at the next one.
 */
#include "http/proxy.hpp"
#include "util/text.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace mirl::http {
namespace {

std::string env_first(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so the search moves on to the next name.
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}


struct Ip {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
};

std::optional<Ip> parse_ip(std::string_view text) {
  std::string s(text);
  Ip ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool ip_in_range(const Ip& host, std::string_view entry) {
  std::string_view addr = entry;
  std::optional<unsigned> bits;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    addr = entry.substr(0, slash);
    unsigned n = 0;
    std::string_view digits = entry.substr(slash + 1);
    // The three-digit cap keeps n at 999 or less, so it cannot overflow before the range check
    // below.
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    bits = n;
  }
  auto net = parse_ip(addr);
  if (!net || net->family != host.family) return false;
  const unsigned total = host.family == AF_INET ? 32 : 128;
  const unsigned prefix = bits.value_or(total);
  if (prefix > total) return false;
  // Compares from the high bit down: /20 covers bytes 0 and 1 and the top four bits of byte 2,
  // while /0 compares nothing and matches the whole family.
  for (unsigned i = 0; i < prefix; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((host.bytes[i / 8] & mask) != (net->bytes[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
  list = trim_blanks(list);
  if (list == "*") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto host_ip = parse_ip(host);
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = trim_blanks(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (host_ip) {
      if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
      if (ip_in_range(*host_ip, entry)) return true;
      continue;
    }
    if (entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (text::ascii_iequals(entry, host)) return true;
    // The dot keeps the match on a label boundary: for entry example.com, a.example.com has '.' at
    // index 13 - 11 - 1 = 1 and matches, but badexample.com has 'd' at index 2 and does not.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        text::ascii_iequals(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

std::string proxy_for(const url::Url& target) {
  std::string proxy = target.scheme == "https" ? env_first({"https_proxy", "HTTPS_PROXY"}) : env_first({"http_proxy"});
  if (proxy.empty()) proxy = env_first({"all_proxy", "ALL_PROXY"});
  if (proxy.empty()) return {};
  if (no_proxy_matches(env_first({"no_proxy", "NO_PROXY"}), target.host)) return {};
  return proxy;
}

}  // namespace mirl::http
