#pragma once

#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// Origin of the usage-statistics collector the page reports to, from the
// build's MIRL_ANALYTICS_ENDPOINT; empty while none is configured.
#ifndef MIRL_STATISTICS_ORIGIN
#define MIRL_STATISTICS_ORIGIN ""
#endif
inline constexpr std::string_view kStatisticsOrigin = MIRL_STATISTICS_ORIGIN;

// The content security policy sent with every page served from the embedded
// files: only the embedded script runs; images, styles and the local project
// server keep working.
std::string content_security_policy(std::string_view statistics_origin = kStatisticsOrigin);

}  // namespace mirl::desktop::platform
