/*
 * Keeps the sign-in state: it restores the account record at start, saves a new one, and reports
 * the state to the interface. Only the account goes into the record; token, expiry, pending flag
 * and error stay in memory behind the mutex that lock_auth takes. For a report,
 * auth_status_snapshot copies the fields under the lock, and emit_auth_changed serializes that
 * copy and sends it without needing the lock.
 */
#include "auth/state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "mirl/io.hpp"
#include "mirl/json.hpp"

namespace mirl::desktop::auth {

namespace fs = std::filesystem;

std::optional<Account> parse_account(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Account a;
  std::string* slots[] = {&a.sub, &a.public_key, &a.device_name};
  const char* keys[] = {"sub", "public_key", "device_name"};
  for (int i = 0; i < 3; ++i) {
    // Each key must occur exactly once, which rejects duplicates and guarantees that find has a
    // member to return. One bad key rejects the whole record, so no half-filled account comes out;
    // additional keys are ignored.
    if (doc->count(keys[i]) != 1) return std::nullopt;
    const auto* s = doc->find(keys[i])->get_string();
    if (!s) return std::nullopt;
    *slots[i] = *s;
  }
  return a;
}

std::string account_json(const Account& account) {
  // The keys must match those that parse_account looks for; if one differed, the next start would
  // come up signed out.
  return "{\n  \"sub\": " + json::quoted(account.sub) + ",\n  \"public_key\": " + json::quoted(account.public_key) +
         ",\n  \"device_name\": " + json::quoted(account.device_name) + "\n}";
}

std::shared_ptr<AuthState> load_auth_state(const AuthFolder& folder, std::shared_ptr<SecretStore> secrets,
                                           std::string proxy_base) {
  auto s = std::make_shared<AuthState>();
  s->proxy_base = std::move(proxy_base);
  // A refused folder still gives a working state: the reason is kept for save_account to report,
  // and the key store is set up without a folder.
  if (!folder) {
    s->folder_refusal = folder.error();
    s->set_key_store(device_key_store(std::nullopt, std::move(secrets)));
    return s;
  }
  s->folder = *folder;
  s->record_path = *folder / "auth.json";
  s->set_key_store(device_key_store(*folder, std::move(secrets)));
  // Anything but a small regular file (a folder, a FIFO, a device) is as
  // unusable as a damaged one: signed out.
  if (auto text = io::read_file_bytes(s->record_path, kAuthRecordReadLimit)) {
    // No lock is needed, as the state is still local to this function. A record that does not
    // parse leaves the account empty.
    s->sign_in_fields().account = parse_account(*text);
  }
  return s;
}

namespace {

std::string os_error(int e) { return std::strerror(e); }

// Creates the folder and missing parents, each 0700.
std::expected<void, std::string> create_private_folders(const fs::path& dir) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is accepted. An existing folder keeps its
  // mode; 0700 applies only to folders made here.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(os_error(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(os_error(errno));
  // Parents come first: with only /a present, /a/b/c makes /a/b and then itself. The root is its
  // own parent, and the comparison stops the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto up = create_private_folders(dir.parent_path()); !up) return up;
  }
  // EEXIST is no failure, because another instance may have made the folder since the stat call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> save_account(AuthState& state, const Account& account) {
  if (!state.folder) return std::unexpected("创建目录失败：" + state.folder_refusal);
  const fs::path dir = state.record_path.parent_path();
  if (auto made = create_private_folders(dir); !made) return std::unexpected("创建目录失败：" + made.error());
  // A temporary name of its own per write (several instances may save at
  // once), private from the start; a failed rename leaves the new record there.
  io::StoreWrite how;
  how.replace = io::Replace::Always;
  how.temporary = io::TemporaryName::Suffix;
  how.mode = 0600;
  how.keep_target_mode = false;
  how.keep_failed_rename = true;
  if (auto written = io::write_store_file(state.record_path, account_json(account), how); !written) {
    const std::string& why = written.error().error.text;
    if (written.error().step == io::WriteStep::Rename) return std::unexpected("保存账号信息失败：" + why);
    return std::unexpected("写入账号信息失败：" + why);
  }
  // Memory changes only after the write has succeeded, so a failed save leaves the current account
  // in place. The lock is not held during the file work.
  auto held = lock_auth(state);
  held->account = account;
  held->error.reset();
  return {};
}

void set_login_error(AuthState& state, std::string message) {
  // Error and pending flag change under one lock, so a snapshot cannot show the new error with the
  // flag still set.
  auto held = lock_auth(state);
  held->error = std::move(message);
  held->pending = false;
}

void set_login_error_text(AuthState& state, std::string_view message) { set_login_error(state, std::string(message)); }

// The lock lasts as long as the returned object. Callers here let it go before calling another
// function that locks, as refresh does before refresh_token takes its snapshot.
AuthLock lock_auth(AuthState& state) { return AuthLock(state.sign_in_mutex(), state.sign_in_fields()); }

AuthStatus auth_status_snapshot(AuthState& state) {
  AuthStatus s;
  // Read outside the lock, as in image_proxy_settings; this relies on the value staying unchanged
  // after load_auth_state sets it.
  s.proxy_base = state.proxy_base;
  auto held = lock_auth(state);
  s.signed_in = held->account.has_value();
  // Without an account the expiry stays unset and is serialized as null. The token itself is not
  // copied, so it does not reach the emitted JSON.
  if (held->account) {
    s.sub = held->account->sub;
    s.device_name = held->account->device_name;
    s.token_expires_at = held->token_expires_at;
  }
  s.pending = held->pending;
  s.error = held->error;
  return s;
}

std::expected<std::string, std::string> serialize_auth_status(const AuthStatus& status) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("signed_in").boolean(status.signed_in);
  w.key("sub").optional_string(status.sub);
  w.key("device_name").optional_string(status.device_name);
  w.key("token_expires_at");
  if (status.token_expires_at) {
    w.integer(*status.token_expires_at);
  } else {
    w.null();
  }
  w.key("pending").boolean(status.pending);
  w.key("proxy_base").string(status.proxy_base);
  w.key("error").optional_string(status.error);
  w.end_object();
  return out;
}

std::expected<void, std::string> emit_auth_changed(const commands::DesktopHandle& handle, const AuthStatus& status) {
  auto text = serialize_auth_status(status);
  if (!text) return std::unexpected(std::move(text.error()));
  handle.emit("auth://changed", std::move(*text));
  return {};
}

std::shared_ptr<AuthState> auth_state_of(const commands::DesktopHandle& handle) {
  // The result can be null, and refresh_token and the loop both test it before use.
  return handle.states().get<AuthState>(commands::StateKind::Auth);
}

}  // namespace mirl::desktop::auth
