// Default folders of the per-user stores under ~/.mirl.

#include "mirl/ai_feed.hpp"
#include "mirl/desktop.hpp"
#include "mirl/workspace.hpp"

namespace mirl {

namespace ai {
Result<std::filesystem::path> ai_feed_default_path() {
  auto home = desktop::home_folder();
  // Without a home folder this stops with an error, since joining onto an empty path would give a
  // folder relative to wherever the process was started.
  if (home.empty()) return std::unexpected(CoreError::simple(ErrorKind::NoHomeDirectory));
  return home / ".mirl" / "ai" / "sessions.json";
}

Result<AiFeedStore> open_default_ai_feed(std::chrono::milliseconds lock_timeout) {
  MIRL_TRY(auto path, ai_feed_default_path());
  // The store takes over the path and gets a system clock of its own; the lock time-out is the
  // caller's choice.
  return AiFeedStore{std::move(path), lock_timeout, std::make_shared<SystemClock>()};
}
}  // namespace ai

namespace workspace {
Result<std::filesystem::path> workspace_store_default_dir() {
  auto home = desktop::home_folder();
  if (home.empty()) return std::unexpected(CoreError::simple(ErrorKind::NoHomeDirectory));
  return home / ".mirl" / "workspace";
}
}  // namespace workspace

}  // namespace mirl
