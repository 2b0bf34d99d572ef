#pragma once
// The commands that start and stop a synchronisation with the reading server.

#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "sync/token_source.hpp"

namespace mirl::desktop::commands {

inline constexpr std::string_view kSyncNeedsServer = "需要服务器地址和 token";

// reading_sync_now: the report, or the run's error text.
Reply reading_sync_now(Call& call, sync::SyncTokenSource& tokens);
// reading_sync_cancel: sets the cancel flag and answers true.
Reply reading_sync_cancel(Call& call);

// For tests: a text that every later reading_sync_now job throws as its
// failure (none: jobs run).
void set_sync_job_fault(std::optional<std::string> what);

}  // namespace mirl::desktop::commands
