#pragma once
// The repository scan of the open project: loose checkboxes and marked code
// comments outside the task source, and optionally their import into one of
// its columns as a proposal the user reviews. Never writes.

#include <expected>
#include <optional>
#include <string>

#include "commands/core_records.hpp"
#include "lib/states.hpp"
#include "mirl/scan.hpp"

namespace mirl::desktop {

struct ScanResult {
  scan::ScanReport report;
  std::optional<commands::RewriteProposal> rewrite;  // none without a column or findings
};

std::expected<ScanResult, std::string> scan_repository_files(AppState& app, bool markdown, bool comments,
                                                             const std::optional<std::string>& import_column,
                                                             const std::optional<std::string>& source);

// What the command calls; the same inputs, passed on unchanged.
std::expected<ScanResult, std::string> run_repository_scan(AppState& app, bool markdown, bool comments,
                                                           const std::optional<std::string>& import_column,
                                                           const std::optional<std::string>& source);

}  // namespace mirl::desktop
