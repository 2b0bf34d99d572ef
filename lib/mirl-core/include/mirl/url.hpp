#pragma once
// Parsing of http and https URLs by the WHATWG URL rules for special schemes:
// IPv4 and IPv6 hosts, percent-encoding, international host names to ASCII
// (UTS #46, non-transitional), and references resolved against a base.
// Other schemes are refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::url {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6 };

struct Url {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;  // serialised: ASCII domain, dotted IPv4 or "[...]" IPv6
  HostKind host_kind = HostKind::Domain;
  std::optional<std::uint16_t> port;  // absent when default or not given
  std::string path;                   // always begins with "/"
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  // The serialised URL.
  std::string href() const;
  // The serialised URL without "#" and the fragment.
  std::string href_without_fragment() const;
};

// The error is a short English text such as "empty host". A reference
// without a scheme needs a base ("relative URL without a base").
std::expected<Url, std::string> parse(std::string_view input);

// `input` resolved against `base` (an http or https URL): "//host/x", "/x",
// relative paths, "?q", "#f", "" and "http:x" against an http base.
std::expected<Url, std::string> parse(std::string_view input, const Url& base);

// parse(input) without a base.
std::expected<Url, std::string> parse_http_url(std::string_view input);

}  // namespace mirl::url
