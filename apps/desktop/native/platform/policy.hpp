#pragma once

#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// Origin of the usage-statistics collector the page reports to; empty while
// none is configured.
inline constexpr std::string_view kStatisticsOrigin = "";

// The content security policy sent with every page served from the embedded
// files: only the embedded script runs; images, styles and the local project
// server keep working.
std::string content_security_policy(std::string_view statistics_origin = kStatisticsOrigin);

}  // namespace mirl::desktop::platform
