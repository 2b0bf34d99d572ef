#pragma once
// A seam for tests: a function called at fixed points of a guarded write, so
// a test can change the file where another writer could.

#include <filesystem>
#include <functional>

namespace mirl::desktop {

enum class WritePoint {
  AfterTrialEdit,     // an intent computed its edited text, nothing checked yet
  AfterFirstRead,     // an apply read T1 under the lock, before T2
  AfterRestorePoint,  // an apply recorded its restore point, before T3
};

using WriteHook = std::function<void(WritePoint, const std::filesystem::path&)>;

// Replaces the hook; an empty function removes it.
void set_write_hook(WriteHook hook);

// Calls the hook when one is set.
void run_write_hook(WritePoint point, const std::filesystem::path& path);

}  // namespace mirl::desktop
