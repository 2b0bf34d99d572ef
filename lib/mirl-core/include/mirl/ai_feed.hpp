#pragma once
// The per-user agent feed file. Only its location is resolved so far; the
// feed's records and edits come with the agent-feed module.

#include <chrono>
#include <filesystem>

#include "mirl/error.hpp"

namespace mirl::ai {

struct AiFeedStore {
  std::filesystem::path path;
  std::chrono::milliseconds lock_wait{2000};
};

// ~/.mirl/ai/sessions.json with that lock wait; NoHomeDirectory without a home
// folder. Nothing is read or created.
Result<AiFeedStore> open_default_ai_feed(std::chrono::milliseconds lock_wait);

}  // namespace mirl::ai
