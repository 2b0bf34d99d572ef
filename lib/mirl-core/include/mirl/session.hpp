#pragma once
// Helpers of a project's work-session files (`.bresk/sessions/<id>.md`).

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "mirl/error.hpp"

namespace mirl::session {

// The value of `key` in a session file's frontmatter block, read line by line
// as the session code writes it (`key: "value"`): the first line that, trimmed,
// starts with "key: " gives the rest, trimmed and stripped of the double
// quotes at both ends. Empty when no line matches.
std::string frontmatter_line_value(std::string_view block, std::string_view key);

// The I/O error of a failed write of `file_name` in `dir`.
CoreError session_write_error(std::string file_name, const std::filesystem::path& dir, std::error_code error);

}  // namespace mirl::session
