/*
 * Collects checkbox items with text from Markdown that is not itself a task file. Lines are taken
 * in order with one shared state, whether a code fence is open, and boxes inside a fence are
 * ignored.
 */
#include <array>

#include "mirl/scan.hpp"
#include "scan/lines.hpp"
#include "scan/task_file_check.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::scan {

namespace {

constexpr std::array<std::string_view, 6> kPrefixes = {"- [ ] ", "- [x] ", "- [X] ", "* [ ] ", "* [x] ", "* [X] "};

}  // namespace

void scan_markdown_checkboxes(std::string_view path, std::string_view text, const TaskKeys& keys, ScanReport& report) {
  // A task file's own checkboxes are its tasks, not loose ones.
  if (detail::parses_as_task_file(text)) return;
  bool in_fence = false;
  detail::for_each_line(text, [&](std::size_t number, std::string_view line) {
    const std::string_view t = text::trim_white_space_start(line);
    if (t.starts_with("```") || t.starts_with("~~~")) {
      in_fence = !in_fence;
      return;
    }
    if (in_fence) return;
    std::string_view prefix;
    for (std::string_view p : kPrefixes) {
      if (t.starts_with(p)) {
        prefix = p;
        break;
      }
    }
    if (prefix.empty()) return;
    const std::string_view rest = t.substr(prefix.size());
    // render_scan_import writes this opener before a task's ID, so a line it has already imported
    // is not found again.
    if (rest.find("<!--t:") != std::string_view::npos) return;
    const std::string_view body = text::trim_white_space(rest);
    if (body.empty()) return;
    if (!keys.empty() && keys.contains(normalize_scan_text(body))) {
      ++report.stats.duplicates_filtered;
      return;
    }
    // Index 3 is the character between the brackets: 'x' in "- [x] " means completed, a space
    // means open.
    report.loose_checkboxes.push_back(
        LooseCheckboxFinding{std::string(path), number, std::string(body), prefix[3] != ' '});
  });
}

}  // namespace mirl::scan
