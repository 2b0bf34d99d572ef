#pragma once
// Start-up of the desktop program without windows: the per-user stores, the
// five managed states and the dispatcher. Shared by the program and
// mirl-dispatch, so both see HOME and the MIRL_* variables alike.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/desktop_handle.hpp"
#include "auth/secret_store.hpp"
#include "lib/states.hpp"

namespace mirl::desktop {

// Every reading and capture body's answer while no library folder is known.
inline constexpr std::string_view kReadingUnavailable = "阅读库不可用：无法确定用户主目录";

struct DesktopStates {
  std::chrono::steady_clock::time_point started;
  std::optional<std::filesystem::path> ai_feed_path;  // for the agent-feed watcher
  std::shared_ptr<commands::StateRegistry> registry;
  std::shared_ptr<AppState> app;
  std::shared_ptr<ReadingState> reading;
  std::shared_ptr<WorkspaceState> workspace;
  std::shared_ptr<SyncWatchState> sync_watch;
  std::shared_ptr<AuthState> auth;
  // The credential store the account keeps its device key in.
  std::shared_ptr<auth::SecretStore> secrets;
};

// A variable that moves a store counts only when set and not empty.
std::optional<std::string> store_variable(const char* name);

// Freed memory stays with the process up to a few tens of MiB: a board or an
// article rebuilt on every change would otherwise fault every page of its
// buffers in again, which costs more than building them.
void keep_freed_memory();

// A file-size limit (RLIMIT_FSIZE) makes a write fail with EFBIG, refused like
// a full disk, instead of ending the process with SIGXFSZ.
void ignore_file_size_signal();

// The crypto library keeps its locks and tables until the process has ended
// instead of freeing them in an exit handler: the token refresh runs on a
// thread of its own and can be signing as main returns, and it then read a
// freed lock and crashed the exit. Call first thing in main, before the
// library is first used.
void keep_crypto_through_exit();

ReadingState resolve_reading_store(std::ostream& err);

// The sign-in record's folder in the temporary folder ($TMPDIR, else /tmp):
// "bresk-auth", created 0700. An existing one that is a link, not a folder,
// not this user's or not 0700 is refused with a line on `err`.
// The error is the refusal, as the line gives it.
auth::AuthFolder temporary_auth_folder(std::ostream& err);

// Resolves the stores and manages the five states, writing the "unavailable"
// lines of stores that cannot be resolved to `err`. The account keeps its
// device key in `secrets`; with none, the credential store counts as failing.
DesktopStates build_desktop_states(std::ostream& err, std::shared_ptr<auth::SecretStore> secrets = nullptr);

// The reading store for one article-fetching command: the interface's proxy
// settings when its base is not blank, else the signed-in account's.
std::expected<reading::ReadingStore, std::string> reading_fetch_settings(const ReadingState& reading,
                                                                         const std::optional<std::string>& base,
                                                                         const std::optional<std::string>& token,
                                                                         const AuthState& auth);

std::expected<std::filesystem::path, std::string> workspace_store_dir(const WorkspaceState& state);

// Windows whose pages can wait until the main window's page is up: each is
// made once, when that page asks for its first status or when the window is
// wanted before.
class DeferredWindows {
 public:
  explicit DeferredWindows(std::vector<std::string> labels) : waiting_(std::move(labels)) {}

  const std::vector<std::string>& waiting() const { return waiting_; }
  // True for the main window's first status request only.
  bool main_page_up(std::string_view window, std::string_view command);
  // The labels still waiting, now counted as made.
  std::vector<std::string> take_all() { return std::exchange(waiting_, {}); }
  // True when the label was waiting; it counts as made from now.
  bool take(std::string_view label);

 private:
  std::vector<std::string> waiting_;
  bool main_up_ = false;
};

}  // namespace mirl::desktop
