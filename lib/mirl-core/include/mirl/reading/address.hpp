#pragma once
// The gate every article address passes before anything is fetched: one
// normal written form, or a refusal in the user's words. Loopback and
// private targets are refused however they are written.

#include <string>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/url.hpp"

struct sockaddr;

namespace mirl::reading {

// The address trimmed, parsed and serialised without its fragment; a refusal
// is InvalidInput whose text is the Chinese reason alone.
Result<std::string> validate_article_url(std::string_view text);

// True when the host is missing, a local name (localhost, *.localhost,
// *.local, trailing dots ignored) or a loopback, private, link-local or
// unspecified address. Names are never looked up.
bool is_local_or_private_host(const url::Url& url);

// The same ranges for an address actually connected to (AF_INET or
// AF_INET6); anything else, or nullptr, counts as local.
bool is_local_or_private_address(const sockaddr* address);

}  // namespace mirl::reading
