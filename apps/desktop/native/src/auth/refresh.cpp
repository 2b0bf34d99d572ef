/*
 * Trades the stored account for a fresh token with one signed POST, and repeats this from a
 * background loop whenever the token is missing or close to expiry. An attempt copies the account
 * under the sign-in lock, signs and talks to the server without it, then locks again to store the
 * answer. Once a state exists, refresh_token emits the resulting status on success and on failure
 * alike; the loop discards the return value and relies on the error recorded in the state.
 */
#include "auth/refresh.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "auth/device_key.hpp"
#include "auth/helpers.hpp"
#include "auth/http.hpp"
#include "auth/proxy.hpp"
#include "auth/settings.hpp"
#include "auth/signing.hpp"
#include "util/utf8_text.hpp"

namespace mirl::desktop::auth {

std::expected<RefreshResponse, std::string> parse_refresh_response(std::string_view body) {
  auto doc = answers::read_object(body, "RefreshResponse", {"token", "expiresAt"});
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto token = answers::string_member(*doc, "token");
  if (!token) return std::unexpected(std::move(token.error()));
  auto expires = answers::i64_member(*doc, "expiresAt");
  if (!expires) return std::unexpected(std::move(expires.error()));
  return RefreshResponse{std::move(*token), *expires};
}

std::string refresh_message(std::string_view sub, std::int64_t timestamp, std::string_view nonce) {
  std::string m(sub);
  m += "\nPOST\n/v1/refresh\n";
  m += std::to_string(timestamp);
  m += '\n';
  m += nonce;
  return m;
}

namespace {

// The attempt up to the stored token; the error is the message to record.
std::expected<void, std::string> refresh(AuthState& state) {
  Account account;
  {
    // The account is copied because the lock ends with this block; holding it through the request
    // would block every status read until the server answers.
    auto held = lock_auth(state);
    if (!held->account) return std::unexpected(std::string(kNotSignedIn));
    account = *held->account;
  }
  if (state.auth_base.empty()) return std::unexpected(std::string(kNoAuthBase));
  const std::string nonce = random_token(18);
  // The nonce and timestamp sent in the body must be the ones signed here, or the signature would
  // cover values other than those sent.
  const std::int64_t timestamp = now_unix_seconds();
  const std::string message = refresh_message(account.sub, timestamp, nonce);

  auto key = load_device_key(state);
  if (!key) return std::unexpected(std::move(key.error()));
  // The outer result carries a load failure, while an empty inner value means that there is no
  // key; each gets its own message.
  if (!*key) return std::unexpected(std::string(kNoDeviceKey));
  const std::string signature = sign_message(**key, message);

  auto client = auth_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  json::Value body = json::Value::object();
  body.add("nonce", nonce);
  body.add("publicKey", account.public_key);
  body.add("signature", signature);
  body.add("sub", account.sub);
  body.add("timestamp", timestamp);
  auto response = post_json(*client, state.auth_base, "/v1/refresh", body);
  if (!response) return std::unexpected(std::move(response.error()));
  const std::string text = util::utf8_lossy(response->body);
  if (response->status != 200) return std::unexpected(auth_failure_message(response->status, text));

  auto answer = parse_refresh_response(text);
  if (!answer) return std::unexpected("刷新响应无法解析：" + answer.error());
  // An empty string stored as the token would still count for refresh_due, which tests only
  // presence and expiry.
  if (answer->token.empty()) return std::unexpected(std::string("刷新响应缺少令牌"));

  // When the account has changed, the answer is dropped but the attempt counts as a success, and
  // refresh_token reports the status as it stands.
  auto held = lock_auth(state);
  // A token signed for one account never lands on another that signed in
  // meanwhile.
  if (!held->account || held->account->sub != account.sub) return {};
  // Token and expiry change under one lock, so image_proxy_settings, which reads both under the
  // same mutex, cannot pair a new token with an old expiry.
  held->token = std::move(answer->token);
  held->token_expires_at = answer->expires_at;
  held->error.reset();
  return {};
}

}  // namespace

std::expected<AuthStatus, std::string> refresh_token(const commands::DesktopHandle& handle) {
  auto state = auth_state_of(handle);
  if (!state) return std::unexpected(std::string(kNotSignedIn));
  if (auto done = refresh(*state); !done) {
    // The error is stored before the snapshot is taken, so the emitted status already contains it.
    set_login_error_text(*state, done.error());
    (void)emit_auth_changed(handle, auth_status_snapshot(*state));
    return std::unexpected(std::move(done.error()));
  }
  AuthStatus status = auth_status_snapshot(*state);
  (void)emit_auth_changed(handle, status);
  return status;
}

bool refresh_due(AuthState& state, std::int64_t now) {
  auto held = lock_auth(state);
  if (!held->account) return false;
  // load_auth_state restores the account but no token, so the first check after a start with a
  // saved account lands here.
  if (!held->token) return true;
  // This is the same comparison as in image_proxy_settings, so a token withheld there for its
  // expiry is due here.
  return held->token_expires_at <= now + kTokenMarginSeconds;
}

RefreshClock system_refresh_clock() {
  return RefreshClock{[] { return now_unix_seconds(); }, [](std::chrono::seconds s) { std::this_thread::sleep_for(s); }};
}

void refresh_token_loop(const commands::DesktopHandle& handle, const RefreshClock& clock) {
  for (;;) {
    // The state is looked up again in each round, so a handle without one yet is simply tried
    // after the next pause.
    if (auto state = auth_state_of(handle); state && refresh_due(*state, clock.now())) {
      try {
        (void)refresh_token(handle);
      } catch (const std::exception& e) {
        // Only memory can run out here; the next check tries again.
        std::fprintf(stderr, "token refresh failed: %s\n", e.what());
      }
    }
    // The pause follows failed attempts too, which keeps an unreachable server from being asked in
    // a tight loop.
    clock.sleep(kRefreshPeriod);
  }
}

void refresh_token_loop(const commands::DesktopHandle& handle) { refresh_token_loop(handle, system_refresh_clock()); }

void start_token_refresh_thread(const commands::DesktopHandle& handle) {
  try {
    // The handle is captured by copy because the detached thread can outlive the caller's
    // reference.
    std::thread([handle] { refresh_token_loop(handle); }).detach();
  } catch (const std::system_error& e) {
    // The token then comes only from sign-in and auth_refresh.
    std::fprintf(stderr, "token refresh thread not started: %s\n", e.what());
  }
}

}  // namespace mirl::desktop::auth
