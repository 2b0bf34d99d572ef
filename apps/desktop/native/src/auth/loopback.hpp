#pragma once
// Browser sign-in: a listener on 127.0.0.1 waits for the sign-in server to
// send the browser back with a ticket, answers it with a small page and
// hands the ticket to device activation.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/state.hpp"
#include "commands/desktop_handle.hpp"

namespace mirl::desktop::auth {

inline constexpr std::string_view kLoginPending = "登录已在进行中，请先完成浏览器里的登录";
inline constexpr std::string_view kLoginTimedOut = "等待浏览器登录超时，请重试";
inline constexpr std::string_view kStateMismatch = "登录回跳校验失败（state 不匹配），请重试";

// Asks the system browser to open a URL; the error is the text to show.
using OpenBrowser = std::function<std::expected<void, std::string>(const std::string& url)>;

// Times and seams of one attempt; the program uses the defaults, tests
// scale the times and replace the clock, the bind and the thread start.
struct LoopbackOptions {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds wait{300'000};
  std::chrono::milliseconds poll{100};
  // The whole time one connection has to send its request line.
  std::chrono::milliseconds receive{10'000};
  // Returns the listening socket, or the system's error text.
  std::function<std::expected<int, std::string>()> bind_listener;
  // Runs the body on a new detached thread, or returns the system's error text.
  std::function<std::expected<void, std::string>(std::function<void()>)> start_thread;
};

struct ResultPage {
  std::string html;
  bool ok = false;
};

ResultPage login_result_page(bool ok, std::string_view title, std::string_view message);
// The whole HTTP answer: status line, four headers, blank line, page.
std::string login_reply(const ResultPage& page);
// "404 Not Found" with the invalid-callback page, for paths other than "/auth".
std::string not_found_reply();

// "+" is a space; "%" and two hex digits a byte; the bytes read as lossy UTF-8.
std::string percent_decode(std::string_view text);
// The decoded value of the first pair whose decoded key is `name`.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// How one request line is answered.
struct CallbackVerdict {
  enum class Kind : std::uint8_t { Stray, Invalid, Mismatch, Accepted } kind = Kind::Stray;
  std::string error;   // Invalid: the check's text
  std::string ticket;  // Accepted
};
CallbackVerdict judge_request_line(std::string_view line, std::string_view expected_state);

// The body of auth_start_login: the status with `pending`, or the error text.
std::expected<AuthStatus, std::string> begin_loopback_login(const commands::DesktopHandle& handle,
                                                            const OpenBrowser& open_browser,
                                                            const LoopbackOptions& options = {});

// The callback thread's body; owns and closes `listener`.
void serve_login_callback(const commands::DesktopHandle& handle, int listener, std::string expected_state,
                          std::uint64_t attempt, const LoopbackOptions& options);

}  // namespace mirl::desktop::auth
