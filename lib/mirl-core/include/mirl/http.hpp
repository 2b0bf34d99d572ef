#pragma once
// Blocking HTTP over libcurl with our own redirect loop, so every hop is
// checked: http and https only, a redirect rule that sees each target, the
// address actually connected judged against the address rule, a body cap
// enforced while the body streams, and one deadline for the whole chain.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/url.hpp"

namespace mirl::http {

struct Header {
  std::string name;
  std::string value;
};

enum class RedirectAction : std::uint8_t { Follow, Stop };

struct RedirectAttempt {
  const url::Url& target;
  // Addresses already requested in this chain, the first request's included.
  const std::vector<url::Url>& previous;
};

// Stop makes the redirect response itself the answer of the request.
using RedirectRule = std::function<RedirectAction(const RedirectAttempt&)>;

enum class AddressRule : std::uint8_t {
  PublicOnly,  // no socket to a loopback, private or link-local address
  Any,         // the user's own servers
};

struct ClientOptions {
  // One deadline for the redirect chain and the body together.
  std::chrono::milliseconds timeout{30000};
  std::string user_agent;  // empty: no User-Agent header
  RedirectRule redirect_rule;  // empty: redirects are not followed
  std::size_t body_cap = 0;    // largest body in bytes; 0: no cap
  AddressRule address_rule = AddressRule::PublicOnly;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order; a name given here replaces the client's default of
  // that name (User-Agent).
  std::vector<Header> headers;
  std::string body;  // sent when not empty
  // One origin ("https://host[:port]", as origin_of writes it) let past the
  // address rule on the first hop only.
  std::string exempt_origin;
  // A tighter body cap for this request; 0 keeps the client's.
  std::size_t body_cap = 0;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the response that was read, in order
  std::string body;
  std::string url;  // serialised address of that response
  std::string reason;  // the reason phrase of its status line, as sent ("" when none)

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class ErrorKind : std::uint8_t {
  Timeout,         // the deadline passed
  Connect,         // the name did not resolve or the connection was refused
  AddressRefused,  // the address rule refused the socket
  BodyTooLarge,    // the body passed the cap
  InvalidRequest,  // refused before any connection
  Transport,       // anything else; text is curl's
};

struct Error {
  ErrorKind kind = ErrorKind::Transport;
  std::string text;
};

// Headers whose credentials must not follow a redirect to another origin.
inline constexpr std::string_view kCredentialHeaders[] = {
    "Authorization", "X-Bresk-Token", "X-Bresk-Ts", "X-Bresk-Nonce", "X-Bresk-Sig",
};

// "scheme://host" plus ":port" when a port was written (the default port is
// never kept by the parser).
std::string origin_of(const url::Url& u);

class Client {
 public:
  static std::expected<Client, Error> create(ClientOptions options);

  // Blocking. Safe to call from several threads at once.
  std::expected<Response, Error> send(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

// Readies libcurl; Client::create calls it, and a program may call it early,
// before it starts threads.
void global_init();

}  // namespace mirl::http
