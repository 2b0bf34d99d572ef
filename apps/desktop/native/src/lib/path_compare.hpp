#pragma once
// Path equality by components: repeated and trailing separators make no
// difference; "..", "." and letter case are kept as written.

#include <filesystem>
#include <string_view>

namespace mirl::desktop {

bool same_path_components(std::string_view a, std::string_view b);
inline bool same_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  return same_path_components(std::string_view(a.native()), std::string_view(b.native()));
}

}  // namespace mirl::desktop
