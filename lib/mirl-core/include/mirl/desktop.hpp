#pragma once
// Desktop-facing operations of the core: the board, intents and the legacy
// capture inbox.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mirl/error.hpp"

namespace mirl::desktop {

// ---- Legacy capture inbox (~/.mirl/inbox.md) --------------------------------
// Read only, so that its notes can be moved into the reading library.

inline constexpr std::size_t kInboxRecordMaxBytes = 65536;

struct InboxRecord {
  std::string id;
  std::string created_at;  // exactly as written: YYYY-MM-DDTHH:MM:SSZ
  std::string text;
};

// The user's home folder: $HOME when set and not empty, else the passwd
// entry; empty when neither gives one.
std::filesystem::path home_folder();
// Replaces the lookup (tests: an unknown home); an empty function restores it.
void set_home_folder_lookup(std::function<std::filesystem::path()> lookup);

// $HOME/.mirl/inbox.md, with the passwd entry when HOME is unset or empty.
// NoHomeDirectory when neither gives a folder. Touches nothing on disk.
Result<std::filesystem::path> capture_inbox_path();

// Strict reader: any damage fails the whole file (CaptureInboxCorrupt), so a
// migration never takes in a broken record. A missing file is an empty inbox.
Result<std::vector<InboxRecord>> read_capture_inbox(const std::filesystem::path& path);

// ---- end of capture inbox ---------------------------------------------------

}  // namespace mirl::desktop
