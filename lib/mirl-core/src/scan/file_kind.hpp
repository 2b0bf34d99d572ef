#pragma once
// What the tree scan needs to know of each file from the walk's path string
// alone, without building filesystem paths for it.

#include <string>
#include <string_view>

#include "mirl/scan.hpp"

namespace mirl::scan::detail {

struct FileKind {
  bool markdown = false;    // as is_markdown_path judges it
  bool code = false;        // as is_scannable_code_path judges it
  CommentLeaders leaders;   // comment_leaders_for_path's, for code
};

// From the file's name (the last component of its path).
FileKind file_kind(std::string_view name);

// display_relative_path(root, path) for a path the walk of `root` gave.
std::string display_path_below(const std::string& root, std::string_view path);

}  // namespace mirl::scan::detail
