/*
 * Builds the view of a source as it would look with a "mirl-spec" frontmatter, and tells whether
 * it already is managed. The input is kept as it is, given one extra line in its frontmatter, or
 * given a whole new one; the result is then parsed. Nothing is written to disk: callers take the
 * parsed file and its text from the view.
 */
#include <algorithm>

#include "mirl/project.hpp"
#include "util/text.hpp"
#include "util/yaml.hpp"

namespace mirl::project {

namespace {

// A line without its trailing "\r" and "\n" characters.
std::string_view strip_break(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// A line without its one line break, "\n" or "\r\n": "---\r\r\n" stays "---\r".
std::string_view strip_one_break(std::string_view line) {
  if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
  if (line.ends_with('\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string content_hash_hex(std::string_view text) { return text::content_hash_hex(text); }

Result<AdoptionView> insert_frontmatter(std::string_view input) {
  const bool bom = input.starts_with(parse::kUtf8Bom);
  const std::string_view rest = bom ? input.substr(parse::kUtf8Bom.size()) : input;
  // One "\r\n" anywhere is enough for the added lines to end in "\r\n" too.
  const std::string le = rest.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

  std::string out;
  std::size_t first_end = rest.find('\n');
  std::size_t after_first = first_end == std::string_view::npos ? rest.size() : first_end + 1;
  std::uint64_t added_lines = 3;  // the whole frontmatter
  // The opening fence may lose just one line break, while the closing one below may lose several
  // "\r": "---\r\r\n" closes a frontmatter but opens none.
  if (strip_one_break(rest.substr(0, after_first)) == parse::kFrontmatterFence) {
    std::size_t pos = after_first;
    std::optional<std::size_t> closing;
    while (pos < rest.size()) {
      std::size_t nl = rest.find('\n', pos);
      std::size_t next = nl == std::string_view::npos ? rest.size() : nl + 1;
      if (strip_break(rest.substr(pos, next - pos)) == parse::kFrontmatterFence) {
        closing = pos;
        break;
      }
      pos = next;
    }
    if (!closing) return std::unexpected(parse::invalid_frontmatter_error("unterminated frontmatter"));
    // The YAML starts on the second line of the file, so errors count from 2.
    auto value = yaml::read_document(rest.substr(after_first, *closing - after_first), {.first_line = 2});
    if (!value) return std::unexpected(parse::invalid_frontmatter_error(value.error().message));
    if (!value->is_mapping()) return std::unexpected(parse::invalid_frontmatter_error("frontmatter must be a mapping"));
    bool has_spec = std::any_of(value->entries.begin(), value->entries.end(), [](const yaml::Entry& e) {
      return e.key.is_string() && e.key.text == "mirl-spec";
    });
    if (has_spec) {
      out = std::string(input);
      added_lines = 0;
    } else {
      added_lines = 1;
      // Keeps the byte order mark and the opening fence: with a mark of 3 bytes and "---\n" of 4,
      // the first 7 bytes. The new key goes right after them.
      out = std::string(input.substr(0, input.size() - rest.size() + after_first));
      out += "mirl-spec: 1" + le;
      out += rest.substr(after_first);
    }
  } else {
    // The byte order mark has to stay in front of the new fence, as it counts only at the start of
    // a file.
    out = bom ? std::string(parse::kUtf8Bom) : std::string();
    out += "---" + le + "mirl-spec: 1" + le + "---" + le;
    out += rest;
  }

  auto parsed = parse::parse_task_file(out);
  if (!parsed && parsed.error().kind == ErrorKind::ConflictMarker) {
    // The added lines hold no marker: name the line as the file has it.
    const std::uint64_t line = parsed.error().count;
    return std::unexpected(CoreError::conflict_marker(line > added_lines ? line - added_lines : line));
  }
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  parse::TaskFile file = std::move(*parsed);
  AdoptionView view;
  // all_of holds for an empty list, so a source that names the key and has no tasks is managed.
  view.already_managed = out == input && std::all_of(file.tasks.begin(), file.tasks.end(),
                                                      [](const parse::Task& t) { return t.id.has_value(); });
  view.file = std::move(file);
  return view;
}

}  // namespace mirl::project
