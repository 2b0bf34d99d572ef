#pragma once
// The asset protocol serves article images from the reading library folder
// only. The test runs on the resolved real path, never on the requested text.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::desktop::config {

// The one scope pattern, as configured.
inline constexpr std::string_view kAssetScope = "$HOME/.mirl/reading/**";

// The real path of `requested` when it is a regular file inside
// `$HOME/.mirl/reading`, else the refusal's text. No home: all refused.
std::expected<std::filesystem::path, std::string> resolve_asset_path(
    std::string_view requested, const std::optional<std::filesystem::path>& home);

}  // namespace mirl::desktop::config
