#pragma once
// The per-user workspace registry. Only its default folder so far.

#include <filesystem>

#include "mirl/error.hpp"

namespace mirl::workspace {

// ~/.mirl/workspace; NoHomeDirectory without a home folder. Nothing is created.
Result<std::filesystem::path> workspace_store_default_dir();

}  // namespace mirl::workspace
