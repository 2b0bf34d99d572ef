#include <curl/curl.h>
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

bool is_credential_header(std::string_view name) {
  return std::any_of(std::begin(kCredentialHeaders), std::end(kCredentialHeaders),
                     [&](std::string_view c) { return text::ascii_iequals(c, name); });
}

// TAB is the only control character a header value may hold.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void slist_add(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown != nullptr) {
    (void)list.release();
    list.reset(grown);
  }
}

// What one hop's callbacks see and fill.
struct Hop {
  std::size_t cap = 0;
  bool check_addresses = false;
  const std::vector<std::uint16_t>* loopback_ports = nullptr;
  std::string body;
  std::vector<Header> headers;
  std::string reason;  // of the last status line
  bool too_large = false;
  bool address_refused = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  // Counted as it streams, whatever Content-Length announced.
  if (hop->cap != 0 && hop->body.size() + n > hop->cap) {
    hop->too_large = true;
    return 0;
  }
  hop->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // A new status line (100 Continue, a proxy's CONNECT answer) starts over.
  if (line.starts_with("HTTP/")) {
    hop->headers.clear();
    // "HTTP/1.1 401 Nope": what follows the code, as the server wrote it.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    hop->reason.clear();
    if (const auto sp = line.find(' '); sp != std::string_view::npos) {
      if (const auto sp2 = line.find(' ', sp + 1); sp2 != std::string_view::npos) hop->reason = line.substr(sp2 + 1);
    }
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const std::string_view name = line.substr(0, colon);
  // Room for the announced body up front; the cap is still counted as it streams.
  if (text::ascii_iequals(name, "Content-Length") && hop->body.empty()) {
    std::size_t announced = 0;
    for (char c : value) {
      if (c < '0' || c > '9' || announced > (std::size_t{1} << 40)) {
        announced = 0;
        break;
      }
      announced = announced * 10 + static_cast<std::size_t>(c - '0');
    }
    if (announced != 0 && (hop->cap == 0 || announced <= hop->cap)) hop->body.reserve(announced);
  }
  hop->headers.push_back({std::string(name), std::string(value)});
  return n;
}

bool is_loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, a, sizeof in);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    sockaddr_in6 in{};
    std::memcpy(&in, a, sizeof in);
    return IN6_IS_ADDR_LOOPBACK(&in.sin6_addr) ||
           (IN6_IS_ADDR_V4MAPPED(&in.sin6_addr) && in.sin6_addr.s6_addr[12] == 127);
  }
  return false;
}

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
        hop->address_refused = true;
        return CURL_SOCKET_BAD;
      }
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error transfer_error(CURLcode code, const Hop& hop, const char* errbuf, std::size_t cap) {
  const std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  if (hop.too_large) return {ErrorKind::BodyTooLarge, fmt::format("response body exceeds {} bytes", cap)};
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

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string origin_of(const url::Url& u) {
  std::string out = u.scheme + "://" + u.host;
  if (u.port) out += fmt::format(":{}", *u.port);
  return out;
}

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
  const auto deadline = test_hooks::now() + limit;

  // Refused before anything connects.
  std::vector<Header> headers;
  const bool own_agent = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const Header& h) { return text::ascii_iequals(h.name, "User-Agent"); });
  for (const auto& h : request.headers) headers.push_back(h);
  if (!own_agent && !options_.user_agent.empty()) headers.push_back({"User-Agent", options_.user_agent});
  for (const auto& h : headers) {
    if (!valid_header_value(h.value)) {
      return std::unexpected(Error{ErrorKind::InvalidRequest, fmt::format("invalid header value for `{}`", h.name)});
    }
  }

  auto first = url::parse(request.url);
  if (!first) return std::unexpected(Error{ErrorKind::InvalidRequest, first.error()});

  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Transport, "curl_easy_init failed"});
  CURL* h = easy.get();

  std::vector<url::Url> chain;
  url::Url current = *first;
  const std::string first_origin = origin_of(current);
  std::string method = request.method;
  std::string body = request.body;
  bool other_origin = false;

  // The smaller of the client's and the request's caps (0 is no cap).
  std::size_t cap = options_.body_cap;
  if (request.body_cap != 0 && (cap == 0 || request.body_cap < cap)) cap = request.body_cap;

  for (;;) {
    chain.push_back(current);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - test_hooks::now());
    if (left.count() <= 0) return std::unexpected(Error{ErrorKind::Timeout, "deadline passed before the request"});

    // Credentials stay with the origin they were meant for.
    if (origin_of(current) != first_origin) other_origin = true;
    Slist header_list;
    for (const auto& hd : headers) {
      if (other_origin && is_credential_header(hd.name)) continue;
      slist_add(header_list, hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
    }
    if (!body.empty()) slist_add(header_list, "Expect:");
    Slist resolve_list;
    for (const auto& entry : hooks.resolve) slist_add(resolve_list, entry);

    const std::string proxy = proxy_for(current);
    Hop hop;
    hop.cap = cap;
    hop.loopback_ports = &hooks.loopback_ports;
    const bool exempt = chain.size() == 1 && !request.exempt_origin.empty() && request.exempt_origin == first_origin;
    // Through a proxy the socket goes to the proxy; the written-host rules
    // still apply to the target.
    hop.check_addresses = options_.address_rule == AddressRule::PublicOnly && !exempt && proxy.empty();

    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string target = current.href_without_fragment();
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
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
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "POST" || !body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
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
    if (!location || !options_.redirect_rule) return response;
    // Only http and https targets parse; anything else ends the chain here.
    auto next = url::parse(*location, current);
    if (!next) return response;
    if (options_.redirect_rule(RedirectAttempt{*next, chain}) == RedirectAction::Stop) return response;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body.clear();
    }
    current = std::move(*next);
  }
}

}  // namespace mirl::http
