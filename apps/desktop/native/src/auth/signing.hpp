#pragma once
// Signatures made with the device key: ECDSA P-256 over SHA-256 with the
// per-signature scalar derived from the key and the message, so one message
// always gives one signature and no random source is read.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/device_key.hpp"

namespace mirl::desktop::auth {

// The DER SEQUENCE of r and s (at most 72 bytes). Throws std::bad_alloc when
// the crypto library cannot get memory, its only failure.
std::vector<unsigned char> sign_message_der(const DeviceKey& key, std::string_view message);

// The same in standard Base64 with "=" padding (at most 96 characters).
std::string sign_message(const DeviceKey& key, std::string_view message);

}  // namespace mirl::desktop::auth
