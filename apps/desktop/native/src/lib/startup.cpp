/*
 * Prepares the process and resolves where the program's data lives. build_desktop_states lets a
 * MIRL_* variable override a store's default folder, and a store that cannot be resolved costs a
 * line on the error stream and an empty state, not the start. The empty state turns into an error
 * later, when reading_fetch_settings or workspace_store_dir is asked for it. The process-wide
 * settings for memory, signals and the crypto library stand apart from the states, as does the
 * bookkeeping of windows made late.
 */
#include "lib/startup.hpp"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "auth/helpers.hpp"
#include "auth/proxy.hpp"
#include "auth/settings.hpp"
#include "mirl/workspace.hpp"
#include "preferences.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;
using commands::StateKind;

namespace {

constexpr std::string_view kWorkspaceUnavailable = "工作空间注册表不可用：无法确定用户主目录";

bool is_blank(std::string_view s) { return auth::trim_white_space(s).empty(); }

}  // namespace

void keep_freed_memory() {
  // 32 << 20 is 33,554,432 bytes, or 32 MiB. Smaller blocks then come from the heap instead of
  // mappings of their own, which would go back to the system on every free, and the heap's free
  // top is trimmed only beyond the same size.
  constexpr int kKept = 32 << 20;
  // Both or neither: setting one turns off the allocator's own adjusting of the other.
  ::mallopt(M_MMAP_THRESHOLD, kKept);
  ::mallopt(M_TRIM_THRESHOLD, kKept);
}

void ignore_file_size_signal() { (void)::signal(SIGXFSZ, SIG_IGN); }

void keep_crypto_through_exit() { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

std::optional<std::string> store_variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v || *v == '\0') return std::nullopt;
  // Copied because a later change to the environment may invalidate the pointer getenv gave.
  return std::string(v);
}

ReadingState resolve_reading_store(std::ostream& err) {
  // The variable is tried first, so the store also resolves where no default folder can be found.
  if (auto v = store_variable("MIRL_READING_STORE")) return ReadingState{reading::ReadingStore{fs::path(*v), {}}};
  auto dir = reading::reading_store_default_dir();
  if (!dir) {
    err << "reading store unavailable: " << fmt_core_error(dir.error()) << '\n';
    return ReadingState{};
  }
  return ReadingState{reading::ReadingStore{*dir, {}}};
}

auth::AuthFolder temporary_auth_folder(std::ostream& err) {
  fs::path tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t) tmp = t;
  const fs::path dir = tmp / "bresk-auth";
  auto refuse = [&](std::string_view why) -> auth::AuthFolder {
    std::string reason = dir.string() + ": " + std::string(why);
    err << "sign-in record folder refused: " << reason << '\n';
    return std::unexpected(std::move(reason));
  };
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and the check for one below could
  // never match.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(std::strerror(errno));
    // Another instance may create the folder between the two calls, so EEXIST is no failure. The
    // second lstat fills st for whichever folder is there now, and it goes through the same checks
    // as one found at the start.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(std::strerror(errno));
    if (::lstat(dir.c_str(), &st) != 0) return refuse(std::strerror(errno));
  }
  // Another user may have planted it in the shared folder.
  if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
  if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
  // The mask keeps the set-id and sticky bits too, so 01700 is refused just as 0755 is.
  if ((st.st_mode & 07777) != 0700) return refuse("is not private (mode 0700)");
  return dir;
}

DesktopStates build_desktop_states(std::ostream& err, std::shared_ptr<auth::SecretStore> secrets) {
  DesktopStates d;
  // Taken before any store is resolved, so time measured from here includes that work.
  d.started = std::chrono::steady_clock::now();

  std::optional<ai::AiFeedStore> ai_store;
  if (auto v = store_variable("MIRL_AI_STORE")) {
    ai_store = ai::AiFeedStore{fs::path(*v), std::chrono::milliseconds(2000), std::make_shared<SystemClock>()};
  } else if (auto s = ai::open_default_ai_feed(std::chrono::milliseconds(2000))) {
    ai_store = *s;
  } else {
    err << "AI feed store unavailable: " << fmt_core_error(s.error()) << '\n';
  }
  // Stays empty when the feed store could not be opened.
  if (ai_store) d.ai_feed_path = ai_store->path;

  d.reading = std::make_shared<ReadingState>(resolve_reading_store(err));

  d.workspace = std::make_shared<WorkspaceState>();
  if (auto v = store_variable("MIRL_WORKSPACE_STORE")) {
    d.workspace->folder = fs::path(*v);
  } else if (auto dir = workspace::workspace_store_default_dir()) {
    d.workspace->folder = *dir;
  } else {
    err << "workspace store unavailable: " << fmt_core_error(dir.error()) << '\n';
  }

  d.sync_watch = std::make_shared<SyncWatchState>();

  auto prefs = preferences_path();
  const auto settings = auth::auth_settings(err);
  if (!secrets) secrets = std::make_shared<auth::UnavailableSecretStore>();
  // Must come before the next statement, which moves the pointer out of secrets.
  d.secrets = secrets;
  // The sign-in record goes beside desktop.json. The temporary folder is looked at, and created,
  // only when there is no preferences path; a refusal is handed on as the AuthFolder's error.
  d.auth = auth::load_auth_state(prefs ? auth::AuthFolder(prefs->parent_path()) : temporary_auth_folder(err),
                                 std::move(secrets), auth::proxy_prefix(settings));
  d.auth->auth_base = settings.auth_base;

  d.app = std::make_shared<AppState>();
  d.app->ai_store = ai_store;
  d.app->preferences_file = preferences_path();

  d.registry = std::make_shared<commands::StateRegistry>();
  // The registry is handed the same shared objects that the returned struct holds, so commands and
  // start-up code work on one set of states.
  d.registry->manage(StateKind::Reading, d.reading);
  d.registry->manage(StateKind::Workspace, d.workspace);
  d.registry->manage(StateKind::SyncWatch, d.sync_watch);
  d.registry->manage(StateKind::Auth, d.auth);
  d.registry->manage(StateKind::App, d.app);
  return d;
}

std::expected<reading::ReadingStore, std::string> reading_fetch_settings(const ReadingState& state,
                                                                         const std::optional<std::string>& base,
                                                                         const std::optional<std::string>& token,
                                                                         const AuthState& auth) {
  if (!state.store) return std::unexpected(std::string(kReadingUnavailable));
  // The proxy is put on a copy, so the choice holds for this command and the shared store keeps
  // its own settings.
  reading::ReadingStore copy = *state.store;
  const std::string ui_base = base.value_or("");
  const std::string ui_token = token.value_or("");
  reading::ImageProxyConfig chosen;
  // The base alone decides. With a base of two spaces and a token "abc", the token is ignored and
  // the account's settings are tried.
  if (!is_blank(ui_base)) {
    // Entered in the interface: a bearer token, never a signature.
    chosen = reading::ImageProxyConfig{.base = ui_base, .token = ui_token, .signer = nullptr, .token_header = false};
  } else if (auto account = auth::image_proxy_settings(auth)) {
    chosen = std::move(*account);
  }
  // The account's base may be blank too; then the copy goes back without a proxy being set.
  if (!is_blank(chosen.base)) return reading::with_image_proxy(std::move(copy), std::move(chosen));
  return copy;
}

std::expected<fs::path, std::string> workspace_store_dir(const WorkspaceState& state) {
  if (state.folder) return *state.folder;
  return std::unexpected(std::string(kWorkspaceUnavailable));
}

bool DeferredWindows::main_page_up(std::string_view window, std::string_view command) {
  // A request from another window, or another command from "main", leaves main_up_ unset, so the
  // first matching one still counts.
  if (main_up_ || window != "main" || command != "desktop_status") return false;
  main_up_ = true;
  return true;
}

bool DeferredWindows::take(std::string_view label) {
  const auto it = std::find(waiting_.begin(), waiting_.end(), label);
  if (it == waiting_.end()) return false;
  // Removed before the caller makes the window, so asking again for the same label, or after
  // take_all, gives false and no second window.
  waiting_.erase(it);
  return true;
}

}  // namespace mirl::desktop
