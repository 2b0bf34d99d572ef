#pragma once
// Checks a device-key signature the way a server would: OpenSSL's own ECDSA
// over the public key text that the device sends.

#include <string_view>

namespace mirl::desktop::testing {

// `public_key`: Base64 SubjectPublicKeyInfo; `signature`: Base64 DER.
bool signature_verifies(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace mirl::desktop::testing
