/*
 * Exchanges a sign-in ticket for a service token and puts the result into the shared AuthState.
 * The entry point runs a chain of steps in which the first failure ends the work and its text
 * becomes the login error. The chain needs the device key first, then the HTTP answer, then the
 * parsed token and account, and only then touches the state. Success and failure both end in the
 * same change event.
 */
#include "auth/activation.hpp"

#include "auth/device_key.hpp"
#include "auth/helpers.hpp"
#include "auth/http.hpp"
#include "auth/settings.hpp"
#include "auth/state.hpp"

namespace mirl::desktop::auth {

std::expected<ActivateResponse, std::string> parse_activate_response(std::string_view body) {
  auto doc = answers::read_object(body, "ActivateResponse", {"token", "expiresAt", "device"});
  if (!doc) return std::unexpected(std::move(doc.error()));
  ActivateResponse out;
  auto token = answers::string_member(*doc, "token");
  if (!token) return std::unexpected(std::move(token.error()));
  out.token = std::move(*token);
  auto expires = answers::i64_member(*doc, "expiresAt");
  if (!expires) return std::unexpected(std::move(expires.error()));
  out.expires_at = *expires;
  // An absent or null device is no parse error: the field stays empty, and activate() turns that
  // down with its own message.
  if (const json::Value* device = doc->find("device"); device && !device->is_null()) {
    if (auto ok = answers::check_object(body, *device, "DeviceBody", {"deviceName", "sub"}); !ok)
      return std::unexpected(std::move(ok.error()));
    auto name = answers::string_member(*device, "deviceName");
    if (!name) return std::unexpected(std::move(name.error()));
    auto sub = answers::string_member(*device, "sub");
    if (!sub) return std::unexpected(std::move(sub.error()));
    out.device = DeviceBody{std::move(*name), std::move(*sub)};
  }
  return out;
}

namespace {

// Steps up to the saved record; the error is the text to record.
std::expected<void, std::string> activate(AuthState& state, std::string_view ticket) {
  // Without a key there is nothing to register, so this comes before the request. A key created
  // here is already stored, so a later failure leaves it for the next attempt to reuse.
  auto public_key = ensure_device_key(state);
  if (!public_key) return std::unexpected(std::move(public_key.error()));
  if (state.auth_base.empty()) return std::unexpected(std::string(kNoAuthBase));
  auto client = auth_http_client();
  if (!client) return std::unexpected(std::move(client.error()));

  const std::string name = device_name();
  json::Value body = json::Value::object();
  body.add("deviceName", name);
  body.add("publicKey", *public_key);
  body.add("ticket", ticket);
  auto response = post_json(*client, state.auth_base, "/v1/activate", body);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status != 200) return std::unexpected(auth_failure_message(response->status, response->body));

  auto answer = parse_activate_response(response->body);
  if (!answer) return std::unexpected("激活响应无法解析：" + answer.error());
  if (answer->token.empty()) return std::unexpected(std::string("激活响应缺少令牌"));
  if (!answer->device || answer->device->sub.empty()) return std::unexpected(std::string("激活响应缺少账号标识"));

  // The record holds the same public key text that was sent. The local name stands in when the
  // service answers with an empty one.
  Account account{answer->device->sub, *public_key,
                  answer->device->device_name.empty() ? name : answer->device->device_name};
  {
    // Token, expiry and cleared error change under one lock, so no other holder of it sees a new
    // token with an old expiry. The scope ends before the record is written, so this lock is not
    // held during the save.
    auto held = lock_auth(state);
    held->token = std::move(answer->token);
    held->token_expires_at = answer->expires_at;
    held->error.reset();
  }
  // The new token stays in memory even when the record cannot be written.
  if (auto saved = save_account(state, account); !saved) return std::unexpected(std::move(saved.error()));
  // Reached only once the record is saved; on each earlier return this line is skipped and the
  // caller records the error instead.
  lock_auth(state)->pending = false;
  return {};
}

}  // namespace

void activate_device(const commands::DesktopHandle& handle, std::string_view ticket) {
  auto state = auth_state_of(handle);
  if (!state) return;
  // The snapshot for the event is taken after this, so it can already reflect a recorded error.
  if (auto done = activate(*state, ticket); !done) set_login_error(*state, std::move(done.error()));
  (void)emit_auth_changed(handle, auth_status_snapshot(*state));
}

}  // namespace mirl::desktop::auth
