#pragma once

#include <string_view>

namespace mirl::scan::detail {

// Whether the whole text reads as a task file.
bool parses_as_task_file(std::string_view text);

}  // namespace mirl::scan::detail
