#pragma once
// The overview's profile read as a parameter, so tests can make it fail.

#include <functional>

#include "mirl/workspace.hpp"

namespace mirl::workspace {

using ProfileReader = std::function<Result<ProjectProfile>(const std::filesystem::path&, std::string_view)>;

Result<OverviewSummary> overview_summary_build(const std::filesystem::path& folder, const SessionLister& list_sessions,
                                               const ProfileReader& get_profile);

}  // namespace mirl::workspace
