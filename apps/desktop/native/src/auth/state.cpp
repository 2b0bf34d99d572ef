#include "auth/state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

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
    if (doc->count(keys[i]) != 1) return std::nullopt;
    const auto* s = doc->find(keys[i])->get_string();
    if (!s) return std::nullopt;
    *slots[i] = *s;
  }
  return a;
}

std::string account_json(const Account& account) {
  return "{\n  \"sub\": " + json::quoted(account.sub) + ",\n  \"public_key\": " + json::quoted(account.public_key) +
         ",\n  \"device_name\": " + json::quoted(account.device_name) + "\n}";
}

namespace {

// The file's bytes; none on any failure (a folder in its place included).
std::optional<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::shared_ptr<AuthState> load_auth_state(const AuthFolder& folder, std::shared_ptr<SecretStore> secrets,
                                           std::string proxy_base) {
  auto s = std::make_shared<AuthState>();
  s->proxy_base = std::move(proxy_base);
  if (!folder) {
    s->folder_refusal = folder.error();
    s->set_key_store(device_key_store(std::nullopt, std::move(secrets)));
    return s;
  }
  s->folder = *folder;
  s->record_path = *folder / "auth.json";
  s->set_key_store(device_key_store(*folder, std::move(secrets)));
  if (auto text = read_whole_file(s->record_path)) s->sign_in_fields().account = parse_account(*text);
  return s;
}

namespace {

std::string os_error(int e) { return std::strerror(e); }

// Creates the folder and missing parents, each 0700.
std::expected<void, std::string> create_private_folders(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(os_error(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(os_error(errno));
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto up = create_private_folders(dir.parent_path()); !up) return up;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  return {};
}

// Creates a temporary sibling of `target` under a name no other writer uses
// (process id and a counter), so two processes saving at once never write
// into one file. `path` names it, also on failure.
int open_private_temporary(const fs::path& target, fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  const std::string pid = std::to_string(static_cast<long>(::getpid()));
  for (;;) {
    path = target;
    path += ".tmp-" + pid + "-" + std::to_string(counter.fetch_add(1));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

std::expected<void, std::string> write_new_private_file(const fs::path& target, fs::path& path,
                                                        std::string_view bytes) {
  const int fd = open_private_temporary(target, path);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(os_error(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(os_error(e));
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return std::unexpected(os_error(e));
  }
  return {};
}

void sync_folder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, std::string> save_account(AuthState& state, const Account& account) {
  if (!state.folder) return std::unexpected("创建目录失败：" + state.folder_refusal);
  const fs::path dir = state.record_path.parent_path();
  if (auto made = create_private_folders(dir); !made) return std::unexpected("创建目录失败：" + made.error());
  const std::string text = account_json(account);
  fs::path tmp;
  if (auto written = write_new_private_file(state.record_path, tmp, text); !written)
    return std::unexpected("写入账号信息失败：" + written.error());
  if (::rename(tmp.c_str(), state.record_path.c_str()) != 0)
    return std::unexpected("保存账号信息失败：" + os_error(errno));
  sync_folder(dir);
  auto held = lock_auth(state);
  held->account = account;
  held->error.reset();
  return {};
}

void set_login_error(AuthState& state, std::string message) {
  auto held = lock_auth(state);
  held->error = std::move(message);
  held->pending = false;
}

void set_login_error_text(AuthState& state, std::string_view message) { set_login_error(state, std::string(message)); }

AuthLock lock_auth(AuthState& state) { return AuthLock(state.sign_in_mutex(), state.sign_in_fields()); }

AuthStatus auth_status_snapshot(AuthState& state) {
  AuthStatus s;
  s.proxy_base = state.proxy_base;
  auto held = lock_auth(state);
  s.signed_in = held->account.has_value();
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
  return handle.states().get<AuthState>(commands::StateKind::Auth);
}

}  // namespace mirl::desktop::auth
