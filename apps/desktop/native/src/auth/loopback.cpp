/*
 * Runs one browser sign-in from opening the page to handing over the ticket. begin_loopback_login
 * claims the attempt in the shared AuthState, binds a port, starts a thread and opens the browser
 * with the port and a random state in the URL. On that thread serve_login_callback accepts
 * connections one at a time, and judge_request_line decides whether each is a stray, a failure or
 * the awaited callback. The attempt number ties both sides together: whoever ends the attempt
 * clears it under the lock, and the thread stops once its number is no longer current.
 */
#include "auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "auth/activation.hpp"
#include "auth/device_key.hpp"
#include "auth/helpers.hpp"
#include "auth/settings.hpp"
#include "util/utf8_text.hpp"

namespace mirl::desktop::auth {

namespace {

constexpr std::string_view kLoopbackInvalidTitle = "登录回跳无效";
// Bounds both the receive buffer and the total kept from one connection.
constexpr std::size_t kMostRequestBytes = 2048;

std::string socket_error_text(int e) { return std::strerror(e); }

int hex_digit_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Content-Length counts the UTF-8 bytes of the page, not its characters. "Connection: close" fits
// the caller, which closes the socket after one reply.
std::string reply_with_status(std::string_view status, const ResultPage& page) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(page.html.size());
  out += "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  out += page.html;
  return out;
}

// CRYPTO_memcmp takes the same time wherever the texts differ, so timing does not reveal how much
// of a guess was right. The sizes are compared first because it reads a.size() bytes from both.
bool states_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<int, std::string> bind_loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("无法监听本机回跳端口：" + socket_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system choose a free port; listener_port reads the choice back afterwards.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected("无法监听本机回跳端口：" + socket_error_text(e));
  }
  // The listener must not block, or the serving loop could not look at its deadline and attempt
  // number while no browser connects.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected("设置回跳监听失败：" + socket_error_text(e));
  }
  return fd;
}

std::expected<int, std::string> listener_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected("读取回跳端口失败：" + socket_error_text(errno));
  return ntohs(addr.sin_port);
}

// The std::thread constructor throws when no thread can be started. The body has not run in that
// case, so the listener still belongs to the caller.
std::expected<void, std::string> start_detached_login_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

// Records the outcome of `attempt` while it is the current one.
bool end_attempt(AuthState& state, std::uint64_t attempt, std::string message) {
  // The lock is held across the comparison and the writes, so an old thread cannot overwrite the
  // outcome of a newer attempt. Only the call that really ended the attempt gets true.
  auto held = lock_auth(state);
  if (held->attempt != attempt) return false;
  held->error = std::move(message);
  held->pending = false;
  held->attempt = 0;
  return true;
}

// The answer can be out of date as soon as the lock is released, which is why end_attempt compares
// the number again.
bool attempt_current(AuthState& state, std::uint64_t attempt) { return lock_auth(state)->attempt == attempt; }

void fail_attempt(const commands::DesktopHandle& handle, AuthState& state, std::uint64_t attempt,
                  std::string message) {
  // The change is announced only by the call that ended the attempt, and after end_attempt has let
  // go of its lock.
  if (end_attempt(state, attempt, std::move(message))) (void)emit_auth_changed(handle, auth_status_snapshot(state));
}

void write_login_reply(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a browser that has already gone into an error return; without it SIGPIPE
    // could end the whole program. A send may take only part of the bytes, so the loop continues
    // with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A lost reply is only logged, because the verdict on the request stands whether or not the
      // page arrived.
      std::fprintf(stderr, "loopback reply failed: %s\n", socket_error_text(errno).c_str());
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The bytes of the request up to its first LF, at most 2048, read within
// `budget`; what came before an end, a time-out or an error counts.
std::expected<std::string, std::string> read_request_head(int fd, std::chrono::milliseconds budget) {
  // SO_RCVTIMEO limits only a blocking recv, so the non-blocking flag is cleared first.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected("回跳连接不可用：" + socket_error_text(errno));
  const auto until = std::chrono::steady_clock::now() + budget;
  std::string got;
  char buf[kMostRequestBytes];
  while (got.size() < kMostRequestBytes && got.find('\n') == std::string::npos) {
    // The remaining time is worked out anew each round, so a peer sending byte by byte cannot
    // stretch the budget. With 10 s allowed and 7.5 s gone, 2500000 µs remain: tv_sec 2, tv_usec
    // 500000.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
    // This must come before setting the time-out, as a zero timeval would mean waiting without
    // limit.
    if (left.count() <= 0) break;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
      return std::unexpected("设置回跳超时失败：" + socket_error_text(errno));
    // Asking only for the room left keeps the total within the limit.
    const ssize_t n = ::recv(fd, buf, kMostRequestBytes - got.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace

// Title and message are inserted as they are, so they must be plain text without HTML markup; the
// calls in this code pass fixed wordings.
ResultPage login_result_page(bool ok, std::string_view title, std::string_view message) {
  std::string html = R"(<!doctype html><html lang="zh"><meta charset="utf-8"><title>)";
  html += title;
  html +=
      R"( · Bresk</title><body style="margin:0;display:grid;place-items:center;height:100vh;font:16px/1.5 -apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;background:#faf9f6;color:#1c1b19"><main style="text-align:center;padding:32px"><div style="font-size:40px;color:)";
  html += ok ? "#b8860b" : "#b3261e";
  html += R"(">●</div><h1 style="font-size:20px;margin:12px 0">)";
  html += title;
  html += R"(</h1><p style="color:#6b6a66;max-width:28em">)";
  html += message;
  html += "</p></main></body></html>";
  return ResultPage{std::move(html), ok};
}

std::string login_reply(const ResultPage& page) { return reply_with_status(page.ok ? "200 OK" : "400 Bad Request", page); }

std::string not_found_reply() {
  return reply_with_status("404 Not Found", login_result_page(false, kLoopbackInvalidTitle, "回跳路径不对"));
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text; a cut-off "%4" or a bad "%zz" is kept literally. Since
    // a decoded byte skips the plus rule below, "a%2Bb+c" becomes "a+b c".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_of(text[i + 1]);
      const int lo = hex_digit_of(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c == '+' ? ' ' : c);
  }
  return util::utf8_lossy(bytes);
}

// The query is split at "&" before anything is decoded, so "%26" inside a value stays part of it.
// Pieces without "=" are skipped, and "ticket=a=b" gives "a=b" because only the first "=" divides.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const auto eq = piece.find('='); eq != std::string_view::npos && percent_decode(piece.substr(0, eq)) == name)
      return percent_decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// The checks run from path to method to ticket to state, and the first that fails decides the
// verdict. For "GET /auth?ticket=t1&state=s1 HTTP/1.1" with "s1" expected, the result is Accepted
// with ticket "t1".
CallbackVerdict judge_request_line(std::string_view line, std::string_view expected_state) {
  using Kind = CallbackVerdict::Kind;
  std::string_view pieces[2];
  std::size_t count = 0;
  // Only method and target are collected; the HTTP version is not looked at. Missing pieces stay
  // empty, so a blank line has an empty target and counts as a stray.
  for (std::size_t i = 0; i < line.size() && count < 2;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' ||
                               line[i] == '\f'))
      ++i;
    const std::size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\v' ||
                                line[i] == '\f'))
      ++i;
    if (i > start) pieces[count++] = line.substr(start, i - start);
  }
  const std::string_view method = pieces[0];
  const std::string_view target = pieces[1];
  // Without a question mark the whole target is compared as the path. So "/auth" alone passes that
  // test and fails later for its missing ticket, while "/auth/" and "/authx" are strays.
  const auto question = target.find('?');
  // Only the callback's own path ends the attempt; anything else a browser
  // asks for is answered 404 and the wait goes on.
  if (target.substr(0, question) != "/auth") return {Kind::Stray, {}, {}};
  if (method != "GET") return {Kind::Invalid, "回跳请求方法不对", {}};
  if (question == std::string_view::npos) return {Kind::Invalid, "回跳地址缺少票据", {}};
  const std::string_view query = target.substr(question + 1);
  auto ticket = query_param(query, "ticket");
  if (!ticket) return {Kind::Invalid, "回跳缺少票据", {}};
  if (ticket->empty()) return {Kind::Invalid, "回跳票据为空", {}};
  // An absent state is compared as empty text and so does not match a non-empty expected one.
  const std::string state = query_param(query, "state").value_or("");
  if (!states_equal(state, expected_state)) return {Kind::Mismatch, {}, {}};
  return {Kind::Accepted, {}, std::move(*ticket)};
}

// Returns as soon as the browser has been asked to open; the outcome arrives later through the
// shared state. Each failure after the claim has to go through `fail`, or `pending` would stay set
// and block the next login.
std::expected<AuthStatus, std::string> begin_loopback_login(const commands::DesktopHandle& handle,
                                                            const OpenBrowser& open_browser,
                                                            const LoopbackOptions& options) {
  auto state = auth_state_of(handle);
  if (!state) return std::unexpected(std::string(kNoAuthBase));
  if (state->auth_base.empty()) return std::unexpected(std::string(kNoAuthBase));
  std::uint64_t attempt = 0;
  {
    // Testing and setting `pending` under one lock keeps two simultaneous calls from both starting
    // a login.
    auto held = lock_auth(*state);
    if (held->pending) return std::unexpected(std::string(kLoginPending));
    held->pending = true;
    held->error.reset();
    // Each attempt takes a fresh number, so a thread left over from an earlier one can tell that
    // it has been replaced.
    attempt = ++held->attempts_begun;
    held->attempt = attempt;
  }
  // Sends no change event, since the caller gets the error directly. end_attempt takes a copy
  // because the message is still needed for the return.
  auto fail = [&](std::string message) -> std::expected<AuthStatus, std::string> {
    end_attempt(*state, attempt, message);
    return std::unexpected(std::move(message));
  };

  if (auto key = ensure_device_key(*state); !key) return fail(std::move(key.error()));
  auto listener = options.bind_listener ? options.bind_listener() : bind_loopback_listener();
  if (!listener) return fail(std::move(listener.error()));
  auto port = listener_port(*listener);
  if (!port) {
    ::close(*listener);
    return fail(std::move(port.error()));
  }
  // The browser has to bring this value back, which ties the callback to the login started here.
  std::string expected_state = random_token(24);
  const std::string url = state->auth_base + "/auth/login?client=loopback&port=" + std::to_string(*port) +
                          "&state=" + expected_state;

  // Everything is captured by value, because the thread goes on after this function and its locals
  // are gone.
  auto body = [handle, fd = *listener, expected_state, attempt, options] {
    serve_login_callback(handle, fd, expected_state, attempt, options);
  };
  auto started = options.start_thread ? options.start_thread(std::move(body)) : start_detached_login_thread(std::move(body));
  // Only a failed start leaves the listener to this function. Once the thread runs it owns the
  // descriptor; closing it here as well could hit an unrelated file that was given the same
  // number.
  if (!started) {
    ::close(*listener);
    return fail("无法启动登录回跳线程：" + started.error());
  }
  // A failed start ends the attempt: its listener closes at the next poll.
  if (auto opened = open_browser(url); !opened) return fail(std::move(opened.error()));
  return auth_status_snapshot(*state);
}

void serve_login_callback(const commands::DesktopHandle& handle, int listener, std::string expected_state,
                          std::uint64_t attempt, const LoopbackOptions& options) {
  using Kind = CallbackVerdict::Kind;
  auto state = auth_state_of(handle);
  if (!state) {
    ::close(listener);
    return;
  }
  const auto now = options.now ? options.now : [] { return std::chrono::steady_clock::now(); };
  const auto deadline = now() + options.wait;
  // When another party ends the attempt, the loop just stops and closes the listener, recording no
  // error of its own.
  while (attempt_current(*state, attempt)) {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      const int e = errno;
      // These concern an interrupted call or a single connection that went away, not the listener,
      // so accepting continues.
      if (e == EINTR || e == ECONNABORTED) continue;
      if (e != EAGAIN && e != EWOULDBLOCK) {
        ::close(listener);
        fail_attempt(handle, *state, attempt, "接收回跳失败：" + socket_error_text(e));
        return;
      }
      // This test is reached only when no connection is queued, so a browser already waiting is
      // still served at the deadline. With the defaults, an idle wait looks about every 100 ms for
      // up to 300 s.
      if (now() >= deadline) {
        ::close(listener);
        fail_attempt(handle, *state, attempt, std::string(kLoginTimedOut));
        return;
      }
      std::this_thread::sleep_for(options.poll);
      continue;
    }

    auto head = read_request_head(conn, options.receive);
    if (!head) {
      ::close(conn);
      ::close(listener);
      // An error here means the socket could not be set up, not that the browser was slow;
      // slowness just yields fewer bytes.
      fail_attempt(handle, *state, attempt, std::move(head.error()));
      return;
    }
    // A browser's idle pre-connection, or one that stays silent.
    if (head->empty()) {
      ::close(conn);
      continue;
    }
    // `line` is a view into `text`, so `text` has to live until the request has been judged.
    std::string text = util::utf8_lossy(*head);
    std::string_view line = text;
    // If no LF arrived, find gives npos and the whole text is judged as the line.
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    CallbackVerdict verdict = judge_request_line(line, expected_state);
    if (verdict.kind == Kind::Stray) {
      write_login_reply(conn, not_found_reply());
      ::close(conn);
      // A stream of strays must not hold the wait open past its deadline.
      if (now() >= deadline) {
        ::close(listener);
        fail_attempt(handle, *state, attempt, std::string(kLoginTimedOut));
        return;
      }
      continue;
    }
    const ResultPage page = verdict.kind == Kind::Accepted   ? login_result_page(true, "登录成功", "可以关闭这个页面，回到 Bresk 继续。")
                            : verdict.kind == Kind::Mismatch ? login_result_page(false, "登录状态不匹配", "请回到应用重新发起登录。")
                                                             : login_result_page(false, kLoopbackInvalidTitle, verdict.error);
    // The browser gets its page and both sockets are closed before activation begins, so the
    // browser does not wait for it.
    write_login_reply(conn, login_reply(page));
    ::close(conn);
    ::close(listener);
    switch (verdict.kind) {
      case Kind::Accepted:
        // The attempt may have ended while the request was being read; its ticket is then dropped
        // without activating anything.
        if (attempt_current(*state, attempt)) activate_device(handle, verdict.ticket);
        return;
      case Kind::Mismatch: fail_attempt(handle, *state, attempt, std::string(kStateMismatch)); return;
      // Only Invalid arrives here, as strays have already gone back to the loop. The error can be
      // moved because the page holds its own copy.
      default: fail_attempt(handle, *state, attempt, std::move(verdict.error)); return;
    }
  }
  ::close(listener);
}

}  // namespace mirl::desktop::auth
