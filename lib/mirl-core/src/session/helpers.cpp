/*
 * Reads single `key: value` lines out of a text block and turns failed session writes into IO
 * errors that carry the full path.
 */
#include "mirl/session.hpp"

#include "session/files_internal.hpp"
#include "util/text.hpp"

namespace mirl::session {

namespace detail {

std::string_view unquoted_value(std::string_view value) {
  value = text::trim_white_space(value);
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  return value;
}

}  // namespace detail

std::string frontmatter_line_value(std::string_view block, std::string_view key) {
  // The space is part of the match, and lines are trimmed first, so a key with nothing after it is
  // skipped.
  const std::string prefix = std::string(key) + ": ";
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    // Without a final LF this lands one past the block, which ends the loop.
    start = end + 1;
    // A CR before the LF is white space and goes with the trim.
    line = text::trim_white_space(line);
    if (!line.starts_with(prefix)) continue;
    return std::string(detail::unquoted_value(line.substr(prefix.size())));
  }
  return {};
}

CoreError session_write_error(std::string file_name, const std::filesystem::path& dir, std::error_code error) {
  return CoreError::io(dir / std::move(file_name), error);
}

}  // namespace mirl::session
