#pragma once
// Restore points, applying a previewed rewrite and the repository scan.

#include <vector>

#include "commands/dispatcher.hpp"
#include "mirl/history.hpp"
#include "mirl/json.hpp"
#include "scan/repository_scan.hpp"

namespace mirl::desktop::commands {

// An array of restore points in the order given; "[]" when empty.
void serialize_history_entries(json::Writer& w, const std::vector<history::HistoryEntry>& entries);
// {"report":{...},"rewrite":RewriteProposal or null}
void serialize_scan_result(json::Writer& w, const ScanResult& result);
Reply reply_with_scan_report(std::expected<ScanResult, std::string> result);

Reply history_list(Call& call);
Reply history_preview(Call& call);
Reply apply_rewrite(Call& call);
Reply scan_repository(Call& call);

// Routes the four commands above.
void route_history_commands(Dispatcher& dispatcher);

}  // namespace mirl::desktop::commands
