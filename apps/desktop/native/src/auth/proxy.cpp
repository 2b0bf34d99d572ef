/*
 * Signs text with the device key and gathers what the image fetcher takes to the proxy. The
 * settings combine sign-in fields copied under their lock with a signer that owns the loaded key,
 * so later signatures go back to neither the state nor the key store.
 */
#include "auth/proxy.hpp"

#include <mutex>
#include <string>

#include "auth/helpers.hpp"
#include "auth/signing.hpp"
#include "auth/state.hpp"

namespace mirl::desktop::auth {

reading::RequestSignature sign_request(const DeviceKey& key, std::string_view text) {
  reading::RequestSignature out;
  out.timestamp = static_cast<std::uint64_t>(now_unix_seconds());
  out.nonce = random_token(12);
  std::string message(text);
  message += '\n';
  message += std::to_string(out.timestamp);
  message += '\n';
  message += out.nonce;
  out.signature = sign_message(key, message);
  return out;
}

std::optional<reading::RequestSignature> DeviceKeySigner::sign(std::string_view text) const {
  return sign_request(*key_, text);
}

std::optional<reading::ImageProxyConfig> image_proxy_settings(const AuthState& state, std::int64_t now) {
  std::string token;
  std::int64_t expires_at = 0;
  {
    // The lock covers only the copying. The key is loaded after its release, so a slow key store
    // does not hold up other users of these fields.
    std::lock_guard lock(state.sign_in_mutex());
    const auto& fields = state.sign_in_fields();
    if (!fields.token) return std::nullopt;
    token = *fields.token;
    expires_at = fields.token_expires_at;
  }
  // With now = 1000, a token expiring at 1300 is withheld and one expiring at 1301 is handed out.
  if (expires_at <= now + kTokenMarginSeconds) return std::nullopt;
  reading::SharedRequestSigner signer;
  // A key that cannot be read only costs the signature headers.
  if (auto key = load_device_key(state); key && *key) signer = std::make_shared<DeviceKeySigner>(std::move(**key));
  return reading::ImageProxyConfig{
      .base = state.proxy_base, .token = std::move(token), .signer = std::move(signer), .token_header = true};
}

std::optional<reading::ImageProxyConfig> image_proxy_settings(const AuthState& state) {
  return image_proxy_settings(state, now_unix_seconds());
}

}  // namespace mirl::desktop::auth
