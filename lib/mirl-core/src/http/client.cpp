/*
 * Sends HTTP requests through libcurl in two ways. `Client::send` performs whole transfers on one
 * easy handle, collects the body in memory and follows redirects itself, so that the address,
 * credential and method rules are applied anew on each hop. `Client::open_stream` runs a multi
 * handle until the final response head is in, then gives the transfer to a `BodyStream`, whose
 * `read` takes the body piece by piece. Both paths share `Hop`, which the curl callbacks fill and
 * `transfer_error` later reads to tell why a transfer ended. curl keeps raw pointers to that
 * state, so it must outlive the transfer.
 */
#include <curl/curl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "http/proxy.hpp"
#include "http/test_hooks.hpp"
#include "mirl/http.hpp"
#include "mirl/reading/address.hpp"
#include "util/text.hpp"

namespace mirl::http {
namespace {

// Ignores case, as header names do; `send` leaves matching headers out once a redirect has led to
// another origin.
bool is_credential_header(std::string_view name) {
  return std::any_of(std::begin(kCredentialHeaders), std::end(kCredentialHeaders),
                     [&](std::string_view c) { return text::ascii_iequals(c, name); });
}

// TAB is the only control character a header value may hold.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    // Without the cast, a signed `char` from 0x80 up would be negative, count as below 0x20, and
    // get UTF-8 values refused. CR and LF fall under the same test, so a value cannot start a
    // header line of its own.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

}  // namespace

// Named, as a stream's transfer holds them.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Frees the whole chain from the node it is given, so the owner must hold the head of the list.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

namespace {

void slist_add(Slist& list, const std::string& line) {
  // curl copies the line and returns the head of the list: a new pointer for the first line, the
  // same one afterwards, null on failure with the old list untouched.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown != nullptr) {
    (void)list.release();
    // The old pointer is released first because `grown` is usually the same node: a plain `reset`
    // would free the list and then keep the dangling pointer.
    list.reset(grown);
  }
}

}  // namespace

// What one hop's callbacks see and fill (outside the unnamed namespace: a
// stream's transfer holds one).
struct Hop {
  // Most body bytes accepted; 0 is no cap.
  std::size_t cap = 0;
  bool keeps_body = true;  // false: a stream's reader takes the body, and no room is made for it
  bool check_addresses = false;
  // Borrowed, and read during the transfer when `check_addresses` is set, so the vector must live
  // as long as the transfer does.
  const std::vector<std::uint16_t>* loopback_ports = nullptr;
  std::string body;
  // Of the latest head only, in the order received; `on_header` clears them at each status line.
  std::vector<Header> headers;
  std::string reason;  // of the last status line
  // This flag, `address_refused` and `timed_out` are set just before a callback makes curl fail,
  // since curl's own code would not tell the reason.
  bool too_large = false;
  bool address_refused = false;
  // Separate head and body limits (body_limit not zero), on the test clock.
  bool head_done = false;
  // Looked at by `on_progress`, which `send` installs only when the client has a body timeout.
  std::chrono::steady_clock::time_point head_deadline{};
  std::chrono::milliseconds body_limit{0};
  // Set when the blank line ending a head arrives, so the body's time does not depend on how long
  // the head took.
  std::chrono::steady_clock::time_point body_deadline{};
  bool timed_out = false;
};

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  // Any return value other than `n` makes curl abort with a write error. With a cap of 10 and 8
  // bytes held, a piece of 3 is refused whole (11 > 10), while a piece of 2 still fits.
  const std::size_t n = size * count;
  // Counted as it streams, whatever Content-Length announced.
  if (hop->cap != 0 && hop->body.size() + n > hop->cap) {
    hop->too_large = true;
    return 0;
  }
  hop->body.append(data, n);
  return n;
}

// curl passes one header line per call, with its line ending and without a terminating NUL. Lines
// that are skipped still return `n`, because a different count would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // A new status line (100 Continue, a proxy's CONNECT answer) starts over.
  if (line.starts_with("HTTP/")) {
    hop->headers.clear();
    // Puts `on_progress` back on the head deadline until the new head is complete.
    hop->head_done = false;
    // "HTTP/1.1 401 Nope": what follows the code, as the server wrote it.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    hop->reason.clear();
    // The reason starts after the second space: in "HTTP/1.1 401 Nope" the spaces are at 8 and 12,
    // which leaves "Nope". A status line without a second space leaves the reason empty.
    if (const auto sp = line.find(' '); sp != std::string_view::npos) {
      if (const auto sp2 = line.find(' ', sp + 1); sp2 != std::string_view::npos) hop->reason = line.substr(sp2 + 1);
    }
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    hop->head_done = true;
    if (hop->body_limit.count() > 0) hop->body_deadline = test_hooks::now() + hop->body_limit;
    return n;
  }
  const auto colon = line.find(':');
  // A line with no colon, or with nothing before it, is no header and is skipped without failing
  // the transfer.
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const std::string_view name = line.substr(0, colon);
  // Room for the announced body up front; the cap is still counted as it streams.
  if (hop->keeps_body && text::ascii_iequals(name, "Content-Length") && hop->body.empty()) {
    // Stays 0, meaning no reservation, unless the value is all digits: "1200" grows 1, 12, 120,
    // 1200, while "12, 12" stops at the comma and falls back to 0.
    std::size_t announced = 0;
    for (char c : value) {
      // The size is tested before the multiplication, so the number stays far below the 64-bit
      // limit however many digits are sent.
      if (c < '0' || c > '9' || announced > (std::size_t{1} << 40)) {
        announced = 0;
        break;
      }
      announced = announced * 10 + static_cast<std::size_t>(c - '0');
    }
    // A head may announce far more than ever comes: room up front stays bounded.
    constexpr std::size_t kMostReservedUpFront = std::size_t{8} << 20;
    // A length above the cap reserves nothing, as `on_body` will refuse that body anyway. Without
    // a cap, an announced 20 MiB reserves 8 MiB and the string grows from there.
    if (announced != 0 && (hop->cap == 0 || announced <= hop->cap))
      hop->body.reserve(std::min(announced, kMostReservedUpFront));
  }
  hop->headers.push_back({std::string(name), std::string(value)});
  return n;
}

// The address is copied out with `memcpy` so that it need not be aligned or accessed as another
// type; it must have the full size for its family.
bool is_loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, a, sizeof in);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    sockaddr_in6 in{};
    std::memcpy(&in, a, sizeof in);
    // Either ::1 or an IPv4 loopback address in mapped form, where byte 12 holds the first IPv4
    // octet.
    return IN6_IS_ADDR_LOOPBACK(&in.sin6_addr) ||
           (IN6_IS_ADDR_V4MAPPED(&in.sin6_addr) && in.sin6_addr.s6_addr[12] == 127);
  }
  return false;
}

// Reads any family but IPv4 as IPv6, so call it only with one of the two; `on_open_socket` asks
// `is_loopback` first, which is false for other families.
std::uint16_t port_of(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, a, sizeof in);
    return ntohs(in.sin_port);
  }
  sockaddr_in6 in{};
  std::memcpy(&in, a, sizeof in);
  return ntohs(in.sin6_port);
}

// Through a proxy the socket goes to the proxy, which looks the name up on
// its own: the name is looked up here first and judged as a direct
// connection's address would be. A name that does not resolve here is left
// to the proxy, as a direct request could not reach anything by it either.
bool proxied_target_refused(const url::Url& target, const test_hooks::Hooks& hooks) {
  std::string host = target.host;
  // An IPv6 host is written "[::1]" in a URL, but the lookup takes it without brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::uint16_t port = target.port.value_or(target.scheme == "https" ? 443 : 80);
  std::vector<sockaddr_storage> found;
  auto add = [&](const sockaddr* a, socklen_t length) {
    sockaddr_storage s{};
    // Copied because the list from `getaddrinfo` is freed before the addresses are judged.
    std::memcpy(&s, a, std::min<std::size_t>(length, sizeof s));
    found.push_back(s);
  };
  // The tests' name overrides, as curl would read them: "host:port:addr,addr".
  bool overridden = false;
  const std::string prefix = text::ascii_lowered(host) + ":" + std::to_string(port) + ":";
  for (const auto& entry : hooks.resolve) {
    if (!text::ascii_lowered(entry).starts_with(prefix)) continue;
    // A matching entry replaces the real lookup even if none of its addresses can be read.
    overridden = true;
    // Lowering ASCII letters keeps the length, so the prefix's size also fits the entry as
    // written.
    std::string_view rest = std::string_view(entry).substr(prefix.size());
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string one(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (one.size() >= 2 && one.front() == '[') one = one.substr(1, one.size() - 2);
      sockaddr_in in{};
      sockaddr_in6 in6{};
      if (inet_pton(AF_INET, one.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        add(reinterpret_cast<const sockaddr*>(&in), sizeof in);
      } else if (inet_pton(AF_INET6, one.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        add(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
      }
    }
  }
  if (!overridden) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) add(a->ai_addr, a->ai_addrlen);
    freeaddrinfo(list);
  }
  // The addresses found carry no port of their own, so the loopback exception below compares the
  // target's port, where `on_open_socket` uses the port in the socket address.
  for (const auto& s : found) {
    const auto* a = reinterpret_cast<const sockaddr*>(&s);
    if (!reading::is_local_or_private_address(a)) continue;
    // Any one such answer could be the one the proxy connects to.
    const bool let_through = is_loopback(a) && std::find(hooks.loopback_ports.begin(), hooks.loopback_ports.end(),
                                                         port) != hooks.loopback_ports.end();
    if (!let_through) return true;
  }
  return false;
}

// The address actually connected is judged, so a public name that resolves
// to a private address (or rebinds to one) is refused too.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* hop = static_cast<Hop*>(user);
  if (hop->check_addresses && purpose == CURLSOCKTYPE_IPCXN) {
    const sockaddr* a = &address->addr;
    if (reading::is_local_or_private_address(a)) {
      const bool let_through =
          is_loopback(a) && std::find(hop->loopback_ports->begin(), hop->loopback_ports->end(), port_of(a)) !=
                                hop->loopback_ports->end();
      if (!let_through) {
        // curl may go on to the host's next address after this. The flag only matters if the
        // transfer then fails to connect, when it turns the error into `AddressRefused`.
        hop->address_refused = true;
        return CURL_SOCKET_BAD;
      }
    }
  }
  // Replaces curl's own socket creation; `SOCK_CLOEXEC` keeps the socket from being inherited by
  // programs started with exec.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Called about once a second while idle, more often while data flows.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  const auto now = test_hooks::now();
  // Once the head is complete only the body deadline counts, so a head that arrives late does not
  // shorten the body's time. A nonzero return makes curl abort.
  if (hop->head_done ? now >= hop->body_deadline : now >= hop->head_deadline) {
    hop->timed_out = true;
    return 1;
  }
  return 0;
}

// Other 3xx answers, such as 300 and 304, go back to the caller as ordinary responses.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error transfer_error_kind(CURLcode code, const Hop& hop, const char* errbuf, std::size_t cap);

// Sets `after_head` in one place for every kind of error, so callers can tell whether the head had
// fully arrived.
Error transfer_error(CURLcode code, const Hop& hop, const char* errbuf, std::size_t cap) {
  Error e = transfer_error_kind(code, hop, errbuf, cap);
  e.after_head = hop.head_done;
  return e;
}

Error transfer_error_kind(CURLcode code, const Hop& hop, const char* errbuf, std::size_t cap) {
  // curl leaves the buffer empty when it has no detail to give; the general text for the code then
  // stands in.
  const std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  // The two flags come before the code, because curl reports these cases only as a failed write or
  // an abort by a callback.
  if (hop.too_large) return {ErrorKind::BodyTooLarge, fmt::format("response body exceeds {} bytes", cap)};
  if (hop.timed_out) return {ErrorKind::Timeout, hop.head_done ? "response body timed out" : "no response head in time"};
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {ErrorKind::Timeout, text};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      if (hop.address_refused) return {ErrorKind::AddressRefused, "connection to a local or private address refused"};
      return {ErrorKind::Connect, text};
    default: return {ErrorKind::Transport, text};
  }
}

// The request's headers and the client's User-Agent, refused before anything
// connects when a value holds a control character.
std::expected<std::vector<Header>, Error> request_headers(const Request& request, const ClientOptions& options) {
  std::vector<Header> headers;
  // A User-Agent in the request, however its case is written, takes the place of the client's, so
  // two are never sent because of the default.
  const bool own_agent = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const Header& h) { return text::ascii_iequals(h.name, "User-Agent"); });
  for (const auto& h : request.headers) headers.push_back(h);
  if (!own_agent && !options.user_agent.empty()) headers.push_back({"User-Agent", options.user_agent});
  for (const auto& h : headers) {
    if (!valid_header_value(h.value)) {
      return std::unexpected(Error{ErrorKind::InvalidRequest, fmt::format("invalid header value for `{}`", h.name)});
    }
  }
  return headers;
}

}  // namespace

// Gives the first match when a header is repeated. The view points into this response and is valid
// only while its headers are unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// The port appears only when the URL holds one. `send` compares these strings as they are, so a
// different scheme, host or port makes another origin.
std::string origin_of(const url::Url& u) {
  std::string out = u.scheme + "://" + u.host;
  if (u.port) out += fmt::format(":{}", *u.port);
  return out;
}

// Runs once per process, however many clients are made; `Client::create` calls it before any
// client can create a handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<Client, Error> Client::create(ClientOptions options) {
  global_init();
  if (!valid_header_value(options.user_agent)) {
    return std::unexpected(Error{ErrorKind::InvalidRequest, "invalid header value for `User-Agent`"});
  }
  return Client(std::move(options));
}

std::expected<Response, Error> Client::send(const Request& request) const {
  const test_hooks::Hooks hooks = test_hooks::current();
  const auto limit = hooks.time_limit.value_or(options_.timeout);
  // One deadline for the whole redirect chain: with a limit of 10 s and a first hop of 4 s, the
  // second hop has 6 s left. A separate body timeout comes on top for each hop's body.
  const auto deadline = test_hooks::now() + limit;

  auto prepared = request_headers(request, options_);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const std::vector<Header> headers = std::move(*prepared);

  auto first = url::parse(request.url);
  if (!first) return std::unexpected(Error{ErrorKind::InvalidRequest, first.error()});

  // One handle serves every hop, so curl can reuse its open connections along the chain.
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Transport, "curl_easy_init failed"});
  CURL* h = easy.get();

  std::vector<url::Url> chain;
  url::Url current = *first;
  const std::string first_origin = origin_of(current);
  std::string method = request.method;
  std::string body = request.body;
  // Never set back: a chain that leaves the first origin and returns to it goes on without the
  // credentials.
  bool other_origin = false;

  // The smaller of the client's and the request's caps (0 is no cap).
  std::size_t cap = options_.body_cap;
  // Client 1000 and request 500 give 500; client 0 and request 500 give 500; client 1000 and
  // request 0 keep 1000.
  if (request.body_cap != 0 && (cap == 0 || request.body_cap < cap)) cap = request.body_cap;

  for (;;) {
    chain.push_back(current);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - test_hooks::now());
    // Must return here, since curl takes a timeout of 0 as no limit at all.
    if (left.count() <= 0) return std::unexpected(Error{ErrorKind::Timeout, "deadline passed before the request"});

    // Credentials stay with the origin they were meant for.
    if (origin_of(current) != first_origin) other_origin = true;
    Slist header_list;
    for (const auto& hd : headers) {
      if (other_origin && is_credential_header(hd.name)) continue;
      // For curl "Name;" sends the header with an empty value, while "Name:" would remove it.
      slist_add(header_list, hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
    }
    // Stops curl from announcing a body with "Expect: 100-continue" and waiting for the server's
    // go-ahead.
    if (!body.empty()) slist_add(header_list, "Expect:");
    Slist resolve_list;
    for (const auto& entry : hooks.resolve) slist_add(resolve_list, entry);

    const std::string proxy = proxy_for(current);
    // New for each hop, so flags, headers and body bytes of a redirect response do not reach the
    // next one.
    Hop hop;
    hop.cap = cap;
    hop.loopback_ports = &hooks.loopback_ports;
    // `chain` already holds the current URL, so size 1 means the first hop: a redirect is judged
    // in full even when it stays on the exempt origin.
    const bool exempt = chain.size() == 1 && !request.exempt_origin.empty() && request.exempt_origin == first_origin;
    // Through a proxy the socket goes to the proxy; the written-host rules
    // still apply to the target.
    hop.check_addresses = options_.address_rule == AddressRule::PublicOnly && !exempt && proxy.empty();
    if (options_.address_rule == AddressRule::PublicOnly && !exempt && !proxy.empty() &&
        proxied_target_refused(current, hooks)) {
      return std::unexpected(Error{ErrorKind::AddressRefused, "connection to a local or private address refused"});
    }

    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string target = current.href_without_fragment();
    // Clears the previous hop's method, body and pointers to locals that are gone, but keeps the
    // connections.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself, or the checks made at each turn of this loop would be
    // passed by.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (options_.body_timeout.count() > 0) {
      hop.body_limit = hooks.time_limit.value_or(options_.body_timeout);
      hop.head_deadline = test_hooks::now() + left;
      // curl's own limit only backs up the two of ours.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>((left + hop.body_limit).count()));
      // curl calls the progress function only when this is off.
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
    } else {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    // An empty string also keeps curl from taking a proxy out of the environment on its own.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    if (resolve_list) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_list.get());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);  // fewer callbacks on large pages
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop);
    // An unchecked connection must not carry a later hop.
    if (exempt) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      // This replaces only the method word; whether a body is sent is decided by the fields below.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "POST" || !body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // curl does not copy the body, so `body` must stay unchanged until the transfer returns.
        // The size is given separately, so NUL bytes do not cut it short.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      }
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) return std::unexpected(transfer_error(code, hop, errbuf, cap));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    Response response{static_cast<int>(status), std::move(hop.headers), std::move(hop.body), current.href(),
                      std::move(hop.reason)};

    if (!is_redirect(status)) return response;
    const auto location = response.header("Location");
    // Without a redirect rule the redirect response itself is the result.
    if (!location || !options_.redirect_rule) return response;
    // Only http and https targets parse; anything else ends the chain here.
    auto next = url::parse(*location, current);
    if (!next) return response;
    // The rule sees the chain including the URL just fetched. If it always follows, the shared
    // deadline is what ends an endless chain.
    if (options_.redirect_rule(RedirectAttempt{*next, chain}) == RedirectAction::Stop) return response;
    // A 303 turns every method but HEAD into GET, and 301 and 302 do so only for POST. A PUT
    // answered with 302, or anything answered with 307 or 308, is repeated with its method and
    // body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.clear();
    }
    current = std::move(*next);
  }
}

// A stream's transfer on a multi handle of its own, so the caller decides
// when the connection is read.
struct BodyStream::Transfer {
  CURLM* multi = nullptr;
  // The lists outlive the handle that points at them.
  Slist header_list;
  Slist resolve_list;
  Easy easy;
  std::string target;
  std::string proxy;
  // A copy, because `hop` points at it and the hooks in `open_stream` end with that call.
  std::vector<std::uint16_t> loopback_ports;
  Hop hop;
  char errbuf[CURL_ERROR_SIZE] = {0};
  int status = 0;
  // The final head is complete, status 200 or above; `hop.head_done` is also set by interim ones.
  bool head_in = false;
  std::string pending;  // taken from curl, not yet read
  std::string out;      // what the last read handed out
  // curl is holding back a piece that `on_stream_body` refused; `read` must resume it or no more
  // arrives.
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::chrono::milliseconds read_limit{30000};

  Transfer() = default;
  // curl holds the address of this object and its members, so it is neither copied nor moved; a
  // `BodyStream` moves only the pointer to it.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (multi != nullptr) {
      // The easy handle has to leave the multi handle before either is cleaned up; the members are
      // destroyed only after this body has run.
      if (easy) curl_multi_remove_handle(multi, easy.get());
      curl_multi_cleanup(multi);
    }
  }
};

namespace {

using StreamTransfer = BodyStream::Transfer;

// Longest single sleep, so that the waiting loops look at `stop` and the clock again at least this
// often.
constexpr std::chrono::milliseconds kStreamStep{250};

// Holds one block at most: more waits inside curl (paused) until it is read.
std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<StreamTransfer*>(user);
  // Tested before appending, so `pending` can pass `kBlock` by the last piece taken; `read` hands
  // it out in cuts. A paused piece is not lost: curl delivers it again on resuming.
  if (t->pending.size() >= BodyStream::kBlock) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->pending.append(data, size * count);
  return size * count;
}

std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<StreamTransfer*>(user);
  // `on_header` expects the `Hop`, not the transfer that holds it.
  const std::size_t n = on_header(data, size, count, &t->hop);
  // An interim answer (100 Continue) is not the head.
  if (t->hop.head_done && !t->head_in) {
    long code = 0;
    curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->head_in = true;
      t->status = static_cast<int>(code);
    }
  }
  return n;
}

// Does what can be done without blocking, then drains the messages. The multi handle has a single
// transfer, so a done message is about that one.
void pump_stream(StreamTransfer& t) {
  int running = 0;
  curl_multi_perform(t.multi, &running);
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(t.multi, &left)) {
    if (m->msg == CURLMSG_DONE) {
      t.done = true;
      t.result = m->data.result;
    }
  }
}

// Sleeps until the socket has something, curl wants to run, or `most` passed.
void wait_stream_io(StreamTransfer& t, std::chrono::milliseconds most) {
  long hint = -1;
  curl_multi_timeout(t.multi, &hint);
  // With 900 ms left the wait is 250; a curl hint of 40 shortens it to 40, and a hint of -1 means
  // curl has no timer. A time already past becomes 0.
  long ms = std::clamp<long>(static_cast<long>(most.count()), 0, kStreamStep.count());
  if (hint >= 0 && hint < ms) ms = hint;
  int ready = 0;
  curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(ms), &ready);
}

std::chrono::milliseconds ms_until(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

Error stream_finished_error(const StreamTransfer& t) {
  // Reached only from `open_stream`, when the transfer ended without an error but no final head
  // came; `read` treats such a result as the end of the body.
  if (t.result == CURLE_OK) return Error{ErrorKind::Transport, "empty reply from server", t.hop.head_done};
  return transfer_error(t.result, t.hop, t.errbuf, 0);
}

}  // namespace

BodyStream::BodyStream(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
// Defaulted here rather than in the class, as destroying the pointer needs the complete
// `Transfer`.
BodyStream::BodyStream(BodyStream&&) noexcept = default;
BodyStream& BodyStream::operator=(BodyStream&&) noexcept = default;
BodyStream::~BodyStream() = default;

int BodyStream::status() const { return t_->status; }
const std::string& BodyStream::reason() const { return t_->hop.reason; }
const std::vector<Header>& BodyStream::headers() const { return t_->hop.headers; }

// The view points into `out` and is valid until the next `read`; an empty one means the body has
// ended. Bytes that came before a failure are handed out first, and the error follows once
// `pending` is empty.
std::expected<std::string_view, Error> BodyStream::read(const StopCheck& stop) {
  Transfer& t = *t_;
  // Counted from here: the time between reads is the caller's.
  const auto deadline = test_hooks::now() + t.read_limit;
  for (;;) {
    // The clock first: bytes sent before it moved are then seen below.
    const auto now = test_hooks::now();
    if (t.pending.empty() && t.paused) {
      // Cleared before resuming, because curl may call `on_stream_body` from within
      // `curl_easy_pause`, and that can pause again or fill `pending` at once.
      t.paused = false;
      curl_easy_pause(t.easy.get(), CURLPAUSE_CONT);
    }
    if (t.pending.empty() && !t.done) pump_stream(t);
    if (!t.pending.empty()) {
      const std::size_t n = std::min(kBlock, t.pending.size());
      t.out.assign(t.pending, 0, n);
      t.pending.erase(0, n);
      return std::string_view(t.out);
    }
    if (t.done) {
      if (t.result == CURLE_OK) return std::string_view();
      return std::unexpected(stream_finished_error(t));
    }
    if (stop && stop()) return std::unexpected(Error{ErrorKind::Cancelled, "cancelled", true});
    if (now >= deadline) return std::unexpected(Error{ErrorKind::Timeout, "response body timed out", true});
    wait_stream_io(t, ms_until(deadline, now));
  }
}

std::expected<BodyStream, Error> Client::open_stream(const Request& request, const StreamLimits& limits,
                                                     const StopCheck& stop) const {
  const test_hooks::Hooks hooks = test_hooks::current();
  const auto head_deadline = test_hooks::now() + limits.head;
  auto headers = request_headers(request, options_);
  if (!headers) return std::unexpected(std::move(headers.error()));
  auto parsed = url::parse(request.url);
  if (!parsed) return std::unexpected(Error{ErrorKind::InvalidRequest, parsed.error()});

  // On the heap, so the addresses given to curl stay the same when the result is moved to the
  // caller.
  auto t = std::make_unique<StreamTransfer>();
  t->easy.reset(curl_easy_init());
  t->multi = curl_multi_init();
  // Returning with only one of the two handles made is fine: the destructor checks each.
  if (!t->easy || t->multi == nullptr) return std::unexpected(Error{ErrorKind::Transport, "curl_easy_init failed"});
  CURL* h = t->easy.get();
  for (const auto& hd : *headers) slist_add(t->header_list, hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  for (const auto& entry : hooks.resolve) slist_add(t->resolve_list, entry);
  t->target = parsed->href_without_fragment();
  t->proxy = proxy_for(*parsed);
  t->loopback_ports = hooks.loopback_ports;
  t->hop.loopback_ports = &t->loopback_ports;
  t->hop.check_addresses = options_.address_rule == AddressRule::PublicOnly && t->proxy.empty();
  if (options_.address_rule == AddressRule::PublicOnly && !t->proxy.empty() && proxied_target_refused(*parsed, hooks))
    return std::unexpected(Error{ErrorKind::AddressRefused, "connection to a local or private address refused"});
  t->hop.keeps_body = false;
  t->read_limit = limits.read;

  curl_easy_setopt(h, CURLOPT_URL, t->target.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed on this path; the caller gets it as the stream's status and
  // headers.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->errbuf);
  // Our own clock bounds the head and each read; curl bounds the connection.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_PROXY, t->proxy.c_str());
  // Keeps a proxy's answer to CONNECT out of the header callback, where its 200 could pass for the
  // server's own head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->header_list.get());
  if (t->resolve_list) curl_easy_setopt(h, CURLOPT_RESOLVE, t->resolve_list.get());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(BodyStream::kBlock));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_stream_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_stream_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t->hop);
  // A stream is a GET without a body; the request's method and body are not read here.
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (curl_multi_add_handle(t->multi, h) != CURLM_OK) {
    return std::unexpected(Error{ErrorKind::Transport, "curl_multi_add_handle failed"});
  }

  for (;;) {
    // Read before pumping, so a head that arrives in this turn is accepted even if the deadline
    // passes meanwhile.
    const auto now = test_hooks::now();
    pump_stream(*t);
    // Tested before `done`: a short response may be finished already, with its body in `pending`,
    // and a failure after the head is reported by `read`.
    if (t->head_in) return BodyStream(std::move(t));
    if (t->done) return std::unexpected(stream_finished_error(*t));
    if (stop && stop()) return std::unexpected(Error{ErrorKind::Cancelled, "cancelled"});
    if (now >= head_deadline) return std::unexpected(Error{ErrorKind::Timeout, "no response head in time"});
    wait_stream_io(*t, ms_until(head_deadline, now));
  }
}

}  // namespace mirl::http
