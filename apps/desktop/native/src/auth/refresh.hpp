#pragma once
// Token refresh: a request signed with the device key trades the stored
// sign-in record for a fresh service token, from a background thread and on
// the interface's demand.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "auth/state.hpp"
#include "commands/desktop_handle.hpp"

namespace mirl::desktop::auth {

inline constexpr std::string_view kNotSignedIn = "尚未登录";
inline constexpr std::string_view kNoDeviceKey = "这台电脑上没有设备私钥，请重新登录";
inline constexpr std::chrono::seconds kRefreshPeriod{600};

struct RefreshResponse {
  std::string token;
  std::int64_t expires_at = 0;
};

// Strict as the activation answer; the error is the reader's text.
std::expected<RefreshResponse, std::string> parse_refresh_response(std::string_view body);

// "{sub}\nPOST\n/v1/refresh\n{timestamp}\n{nonce}"
std::string refresh_message(std::string_view sub, std::int64_t timestamp, std::string_view nonce);

// One attempt, ending with one "auth://changed": the status or the message.
std::expected<AuthStatus, std::string> refresh_token(const commands::DesktopHandle& handle);

// Whether a check at `now` refreshes: signed in, and no token or one that
// expires within 300 seconds.
bool refresh_due(AuthState& state, std::int64_t now);

// What the loop reads and waits with; the program uses the system's.
struct RefreshClock {
  std::function<std::int64_t()> now;
  std::function<void(std::chrono::seconds)> sleep;
};
RefreshClock system_refresh_clock();

// A check at once, then one every 600 seconds after the last ended. Returns
// only when `sleep` throws (tests end it that way).
void refresh_token_loop(const commands::DesktopHandle& handle, const RefreshClock& clock);
void refresh_token_loop(const commands::DesktopHandle& handle);

// Starts the loop on a thread of its own, detached; the process ends it.
void start_token_refresh_thread(const commands::DesktopHandle& handle);

}  // namespace mirl::desktop::auth
