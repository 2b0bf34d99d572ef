#pragma once
// The token travels in the clear over http: only the user's own machine may
// be reached that way.

#include <optional>
#include <string>
#include <string_view>

namespace mirl::desktop::sync {

inline constexpr std::string_view kHttpsRequired = "同步服务器必须使用 https 地址（http 仅限本机地址）";

// kHttpsRequired for a trimmed base with scheme http whose host is not
// 127.0.0.0/8, [::1] or "localhost" (any case); none otherwise, a base that
// does not parse included (the request then fails on its own).
std::optional<std::string> check_sync_base(std::string_view base);

}  // namespace mirl::desktop::sync
