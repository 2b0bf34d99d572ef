// Default folders of the per-user stores under ~/.mirl.

#include "mirl/ai_feed.hpp"
#include "mirl/desktop.hpp"
#include "mirl/workspace.hpp"

namespace mirl {

namespace ai {
Result<AiFeedStore> open_default_ai_feed(std::chrono::milliseconds lock_wait) {
  auto home = desktop::home_folder();
  if (home.empty()) return std::unexpected(CoreError::simple(ErrorKind::NoHomeDirectory));
  return AiFeedStore{home / ".mirl" / "ai" / "sessions.json", lock_wait};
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
