#pragma once
// Where the device private key lives between runs: a Base64 text secret in
// the credential store, with the file "device.key" of the auth folder read
// (never written) when the credential store cannot be used.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/secret_store.hpp"

namespace mirl::desktop::auth {

inline constexpr std::string_view kKeyService = "com.ostrel.bresk.auth";
inline constexpr std::string_view kKeyAccount = "device-key";

// Key material: its bytes are overwritten when it is released.
class KeyBytes {
 public:
  KeyBytes() = default;
  explicit KeyBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  KeyBytes(const KeyBytes&) = default;
  KeyBytes& operator=(const KeyBytes& other);
  KeyBytes(KeyBytes&&) noexcept = default;
  KeyBytes& operator=(KeyBytes&& other) noexcept;
  ~KeyBytes();

  std::span<const unsigned char> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool operator==(const KeyBytes& other) const { return bytes_ == other.bytes_; }

 private:
  void wipe();
  std::vector<unsigned char> bytes_;
};

struct DeviceKeyStore {
  std::string service{kKeyService};
  std::string account{kKeyAccount};
  // The folder joined with "device.key"; none when there is no auth folder.
  std::optional<std::filesystem::path> file;
  std::shared_ptr<SecretStore> secrets;
};

// Touches nothing on disk.
DeviceKeyStore device_key_store(const std::optional<std::filesystem::path>& folder,
                                std::shared_ptr<SecretStore> secrets);

// The key bytes; none when no key is stored; or the error text.
std::expected<std::optional<KeyBytes>, std::string> read_device_key(const DeviceKeyStore& store);
std::expected<void, std::string> write_device_key(const DeviceKeyStore& store, std::span<const unsigned char> bytes);

// Strict standard Base64: "=" padding exactly as written, no spare bits set,
// no white space. The error is a description of the fault.
std::expected<KeyBytes, std::string> decode_base64_strict(std::string_view text);

}  // namespace mirl::desktop::auth
