#pragma once
// The proxy a request goes through, picked by us from the usual environment
// variables so the client knows when the socket goes to a proxy.

#include <string>
#include <string_view>

#include "mirl/url.hpp"

namespace mirl::http {

// https_proxy/HTTPS_PROXY for https, http_proxy for http, else
// all_proxy/ALL_PROXY; "" when none applies or no_proxy/NO_PROXY names the
// host.
std::string proxy_for(const url::Url& target);

// curl's matching: "*" matches all; otherwise comma-separated names (a
// leading dot ignored) matching the host or a parent domain, and IP
// addresses or CIDR ranges.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace mirl::http
