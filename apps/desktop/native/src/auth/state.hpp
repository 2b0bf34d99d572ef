#pragma once
// The account in memory: the sign-in record from "auth.json", the service
// token, the last sign-in error, and the device key once loaded. Two locks,
// never nested and never held across file, network or event work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/device_key.hpp"
#include "auth/key_store.hpp"
#include "commands/desktop_handle.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::desktop::auth {

// The most of "auth.json" read; a larger file is as unusable as a damaged one.
inline constexpr std::uint64_t kAuthRecordReadLimit = std::uint64_t{64} << 10;

struct Account {
  std::string sub;
  std::string public_key;
  std::string device_name;
  bool operator==(const Account&) const = default;
};

struct AuthStatus {
  bool signed_in = false;
  std::optional<std::string> sub;
  std::optional<std::string> device_name;
  std::optional<std::int64_t> token_expires_at;
  bool pending = false;
  std::string proxy_base;
  std::optional<std::string> error;
};

// What the sign-in lock guards.
struct SignInFields {
  bool pending = false;
  std::optional<Account> account;
  std::optional<std::string> token;
  std::int64_t token_expires_at = 0;
  std::optional<std::string> error;
  // The browser sign-in attempt whose outcome counts; 0 for none. Only the
  // thread of this attempt may record its outcome.
  std::uint64_t attempt = 0;
  std::uint64_t attempts_begun = 0;
};

// The sign-in lock held, with the fields it guards.
class AuthLock {
 public:
  AuthLock(std::mutex& m, SignInFields& f) : lock_(m), fields_(&f) {}
  SignInFields* operator->() const { return fields_; }
  SignInFields& operator*() const { return *fields_; }

 private:
  std::unique_lock<std::mutex> lock_;
  SignInFields* fields_;
};

class AuthState {
 public:
  AuthState() = default;
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;

  // The auth folder; none when no safe folder was found (then `folder_refusal`
  // says why and nothing is read or written).
  std::optional<std::filesystem::path> folder;
  std::string folder_refusal;
  std::filesystem::path record_path;
  // The image proxy prefix ("" with no proxy address).
  std::string proxy_base;
  // The sign-in server's origin ("" when not configured).
  std::string auth_base;
  const DeviceKeyStore& key_store() const { return key_store_; }
  void set_key_store(DeviceKeyStore s) { key_store_ = std::move(s); }
  const ScalarDraw& scalar_draw() const { return draw_; }
  void set_scalar_draw(ScalarDraw d) { draw_ = std::move(d); }

  std::mutex& sign_in_mutex() const { return sign_in_mutex_; }
  SignInFields& sign_in_fields() { return fields_; }
  const SignInFields& sign_in_fields() const { return fields_; }
  // The loaded key is a cache: readers of a const state may fill it.
  std::mutex& key_mutex() const { return key_mutex_; }
  std::optional<DeviceKey>& device_key_slot() const { return device_key_; }

 private:
  DeviceKeyStore key_store_ = device_key_store(std::nullopt, nullptr);
  ScalarDraw draw_ = system_scalar_draw();
  mutable std::mutex sign_in_mutex_;
  SignInFields fields_;
  mutable std::mutex key_mutex_;
  mutable std::optional<DeviceKey> device_key_;
};

// The folder, or the reason no folder could be used.
using AuthFolder = std::expected<std::filesystem::path, std::string>;

// Reads "auth.json" of the folder; never fails.
std::shared_ptr<AuthState> load_auth_state(const AuthFolder& folder, std::shared_ptr<SecretStore> secrets,
                                           std::string proxy_base = {});
// The record as "auth.json" holds it; none when the text is unusable.
std::optional<Account> parse_account(std::string_view text);
std::string account_json(const Account& account);

std::expected<void, std::string> save_account(AuthState& state, const Account& account);
void set_login_error(AuthState& state, std::string message);
void set_login_error_text(AuthState& state, std::string_view message);
AuthLock lock_auth(AuthState& state);
AuthStatus auth_status_snapshot(AuthState& state);
std::expected<std::string, std::string> serialize_auth_status(const AuthStatus& status);
std::expected<void, std::string> emit_auth_changed(const commands::DesktopHandle& handle, const AuthStatus& status);
// The state registered with the application; nullptr before start-up.
std::shared_ptr<AuthState> auth_state_of(const commands::DesktopHandle& handle);

}  // namespace mirl::desktop::auth
