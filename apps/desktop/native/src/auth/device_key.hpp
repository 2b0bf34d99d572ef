#pragma once
// The device key: one P-256 key pair per installation, kept in the key store
// as a fixed 138-byte PKCS#8 document and in memory once loaded.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "auth/key_store.hpp"

namespace mirl::desktop::auth {

class AuthState;

// d and Q = d·G, each 32 bytes big-endian. d is overwritten whenever a
// value is released or replaced.
struct DeviceKey {
  std::array<unsigned char, 32> d{};
  std::array<unsigned char, 32> x{};
  std::array<unsigned char, 32> y{};

  DeviceKey() = default;
  DeviceKey(const DeviceKey&) = default;
  DeviceKey& operator=(const DeviceKey& other);
  ~DeviceKey();
};

// Draws 32 random bytes for a new d; replaceable in tests.
using ScalarDraw = std::function<void(std::span<unsigned char, 32>)>;
ScalarDraw system_scalar_draw();

// The key of scalar d (1 ≤ d < n), or a description of the fault.
std::expected<DeviceKey, std::string> key_of_scalar(std::span<const unsigned char, 32> d);

// The 138-byte stored document.
KeyBytes encode_private_document(const DeviceKey& key);
// Accepts the PKCS#8 forms of a P-256 key; the error describes the fault.
std::expected<DeviceKey, std::string> decode_private_document(std::span<const unsigned char> der);

// The SubjectPublicKeyInfo of Q in standard Base64 (124 characters).
std::expected<std::string, std::string> encode_public_key(const DeviceKey& key);

// The key; none when nothing is stored; or the error text.
std::expected<std::optional<DeviceKey>, std::string> load_device_key(const AuthState& state);
// The public-key text, creating and storing a key when none is stored.
std::expected<std::string, std::string> ensure_device_key(AuthState& state);

}  // namespace mirl::desktop::auth
