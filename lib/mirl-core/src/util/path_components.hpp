#pragma once
// Paths compared component by component: repeated and trailing "/" and "."
// components make no difference; ".." and letter case are kept as written.

#include <string_view>

namespace mirl::text {

// Whether `path` is `folder` or lies inside it. A leading "/" is a component of
// its own, so a rooted path never lies inside a relative folder nor the other
// way round; a folder with no components at all ("", ".") holds every path.
bool path_within(std::string_view path, std::string_view folder);

}  // namespace mirl::text
