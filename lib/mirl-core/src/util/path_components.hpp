#pragma once
// Paths compared component by component: repeated and trailing "/" make no
// difference; ".", ".." and letter case are kept as written.

#include <string_view>

namespace mirl::text {

// Whether `path` is `folder` or lies inside it (both rooted or both relative).
bool path_within(std::string_view path, std::string_view folder);

}  // namespace mirl::text
