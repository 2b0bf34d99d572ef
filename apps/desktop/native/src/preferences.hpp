#pragma once
// desktop.json: the project that was open last. Quiet by design: nothing here
// reports a failure; a bad file reads as no last project.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace mirl::desktop {

// The most of the file read; a larger one reads as no last project.
inline constexpr std::uint64_t kPreferencesReadLimit = std::uint64_t{64} << 10;

// ~/.mirl/desktop.json beside the capture inbox; none without a home folder.
std::optional<std::filesystem::path> preferences_path();

// The "last_project" value of the file's text; none for null, a missing key or
// any fault of the text.
std::optional<std::filesystem::path> parse_desktop_preferences(std::string_view text);

std::optional<std::filesystem::path> load_last_project(const std::filesystem::path& file);

// Where the folder chooser opens: the folder holding the last project when it
// exists, else the home folder when it exists, else none.
std::optional<std::filesystem::path> chooser_start_folder(const std::optional<std::filesystem::path>& last_project,
                                                          const std::filesystem::path& home);

// Writes the project when it differs from the stored one (by components).
void remember_last_project(const std::optional<std::filesystem::path>& file, std::string_view project_path);

}  // namespace mirl::desktop
