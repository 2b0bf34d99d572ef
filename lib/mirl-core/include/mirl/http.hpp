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
#include <memory>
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
  // Not zero: `timeout` bounds each hop's wait for its response head only,
  // and the body has this long of its own once the head is in.
  std::chrono::milliseconds body_timeout{0};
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
  Cancelled,       // the caller's stop check said so
  Transport,       // anything else; text is curl's
};

struct Error {
  ErrorKind kind = ErrorKind::Transport;
  std::string text;
  bool after_head = false;  // the response head had arrived: the body failed
};

// Headers whose credentials must not follow a redirect to another origin.
inline constexpr std::string_view kCredentialHeaders[] = {
    "Authorization", "X-Bresk-Token", "X-Bresk-Ts", "X-Bresk-Nonce", "X-Bresk-Sig",
};

// "scheme://host" plus ":port" when a port was written (the default port is
// never kept by the parser).
std::string origin_of(const url::Url& u);

// The limits of a long-lived GET: the connection, the response head (from
// the start), and each read of the body on its own, so a stream that sends a
// byte now and then stays open for good.
struct StreamLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds head{30000};
  std::chrono::milliseconds read{30000};
};

// Asked at least every 250 ms while a stream waits; true ends the transfer.
using StopCheck = std::function<bool()>;

// The body of an open stream, pumped only while read() runs: between reads
// nothing is taken from the connection, and no read limit counts.
class BodyStream {
 public:
  static constexpr std::size_t kBlock = 8192;

  BodyStream(BodyStream&&) noexcept;
  BodyStream& operator=(BodyStream&&) noexcept;
  ~BodyStream();  // releases the connection, unread body and all

  int status() const;
  const std::string& reason() const;  // as sent ("" when none)
  const std::vector<Header>& headers() const;

  // The next bytes of the body, at most kBlock; empty once the body has
  // ended. The bytes stay valid until the next call. Timeout when no byte
  // came within the read limit, Cancelled when `stop` said so.
  std::expected<std::string_view, Error> read(const StopCheck& stop);

  struct Transfer;

 private:
  friend class Client;
  explicit BodyStream(std::unique_ptr<Transfer> t);
  std::unique_ptr<Transfer> t_;
};

class Client {
 public:
  static std::expected<Client, Error> create(ClientOptions options);

  // Blocking. Safe to call from several threads at once.
  std::expected<Response, Error> send(const Request& request) const;

  // Sends `request` and returns once the response head is in, its body left
  // to read. Redirects are not followed: a redirect is the answer. The
  // client's address rule, headers and proxy apply; its timeouts do not.
  std::expected<BodyStream, Error> open_stream(const Request& request, const StreamLimits& limits,
                                               const StopCheck& stop) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

// Readies libcurl; Client::create calls it, and a program may call it early,
// before it starts threads.
void global_init();

}  // namespace mirl::http
