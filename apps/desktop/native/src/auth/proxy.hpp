#pragma once
// Signed requests with the device key, and the credentials that the image
// fetcher takes to the image proxy while the token stays valid.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "auth/device_key.hpp"
#include "mirl/reading/request_signer.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::desktop::auth {

class AuthState;

// Signs "{text}\n{timestamp}\n{nonce}": now in UNIX seconds, a nonce of 12
// random bytes in URL-safe Base64 without padding.
reading::RequestSignature sign_request(const DeviceKey& key, std::string_view text);

// A signer over one key; copies share it, and d is wiped when the last goes.
class DeviceKeySigner : public reading::RequestSigner {
 public:
  explicit DeviceKeySigner(DeviceKey key) : key_(std::make_shared<const DeviceKey>(std::move(key))) {}
  // Always answers.
  std::optional<reading::RequestSignature> sign(std::string_view text) const override;
  const std::shared_ptr<const DeviceKey>& key() const { return key_; }

 private:
  std::shared_ptr<const DeviceKey> key_;
};

// Tokens expiring within this many seconds are renewed, not handed out.
inline constexpr std::int64_t kTokenMarginSeconds = 300;

// The proxy prefix, the token and a signer when a key loads; none without a
// token or with one that expires within 300 seconds of `now`.
std::optional<reading::ImageProxyConfig> image_proxy_settings(const AuthState& state);
std::optional<reading::ImageProxyConfig> image_proxy_settings(const AuthState& state, std::int64_t now);

}  // namespace mirl::desktop::auth
