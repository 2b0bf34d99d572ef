#include <fmt/format.h>

#include <unordered_set>

#include "mirl/scan.hpp"
#include "util/utf8_text.hpp"
#include "util/text.hpp"

namespace mirl::scan {

namespace {

bool is_control(std::int32_t cp) {
  return (cp >= 0 && cp < 0x20) || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

// Texts and paths come from arbitrary files: a line break would split the
// task or note line, and a comment opener or closer would reach the metadata
// run (a second stable ID, say). Both are defused before rendering.
namespace {
std::string defuse_for_task_line(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t len = 0;
    const auto cp = util::decode_utf8(raw, i, len);
    if (is_control(cp)) out += ' ';
    else out.append(raw.substr(i, len));
    i += len;
  }
  // Replacements may meet at their edges ("<!--->"), so repeat until none is left.
  while (out.find("<!--") != std::string::npos || out.find("-->") != std::string::npos) {
    replace_all(out, "<!--", "<!- -");
    replace_all(out, "-->", "- ->");
  }
  return out;
}

}  // namespace

Result<std::string> render_scan_import(const parse::TaskFile& file, const ScanReport& report,
                                       std::string_view column_id, const RandomFill& fill) {
  if (report.loose_checkboxes.empty() && report.code_comments.empty()) return file.text;

  std::unordered_set<std::string> used;
  for (const auto& task : file.tasks)
    if (task.id) used.insert(*task.id);

  std::vector<std::string> new_ids;
  std::string block;
  const auto add_entry = [&](std::string_view box, std::string_view text, std::string_view tag, std::string_view path,
                             std::uint64_t line) -> Result<void> {
    MIRL_TRY(std::string id, generate_stable_id(used, fill));
    used.insert(id);
    if (!block.empty()) block += '\n';
    block += fmt::format("- [{}] {} <!--t:{}--> #{}\n      \xE2\x86\xB3 \xE6\x9D\xA5\xE6\xBA\x90 {}:{} <!--n:{}-->", box,
                         defuse_for_task_line(text), id, tag, defuse_for_task_line(path), line, id);
    new_ids.push_back(std::move(id));
    return {};
  };
  for (const auto& f : report.loose_checkboxes) {
    MIRL_TRY_VOID(add_entry(f.completed ? "x" : " ", f.text, "scan-md", f.path, f.line));
  }
  for (const auto& f : report.code_comments) {
    const std::string tag = "scan-" + text::ascii_lowered(f.marker);
    MIRL_TRY_VOID(add_entry(" ", f.text, tag, f.path, f.line));
  }

  const std::string_view le = file.line_ending == parse::LineEnding::Crlf ? "\r\n" : "\n";
  if (le.size() == 2) replace_all(block, "\n", "\r\n");

  const std::string& text = file.text;
  const parse::TaskColumn* target = nullptr;
  for (const auto& c : file.columns) {
    if (c.id == column_id) {
      target = &c;
      break;
    }
  }
  std::string out;
  out.reserve(text.size() + block.size() + 2 * le.size());
  if (target != nullptr) {
    // After the section's last character that is not a line break; the
    // breaks that stood there follow the block.
    std::size_t pos = std::min(target->section_range.end, text.size());
    while (pos > 0 && (text[pos - 1] == '\r' || text[pos - 1] == '\n')) --pos;
    out.append(text, 0, pos);
    if (pos > 0) out += le;
    out += block;
    out += le;
    out.append(text, pos);
  } else {
    out = text;
    if (!text.empty() && text.back() != '\n') out += le;
    out += block;
    out += le;
  }

  // Read the result back: an import that would not parse, or whose tasks the
  // file swallows (a section ending inside an open code fence), fails here
  // rather than when the user applies it.
  MIRL_TRY(const parse::TaskFile back, parse::parse_task_file(out));
  std::unordered_set<std::string_view> landed;
  for (const auto& task : back.tasks) {
    if (!task.id) continue;
    if (target != nullptr && task.column_id != std::optional<std::string>(target->id)) continue;
    landed.insert(*task.id);
  }
  for (const auto& id : new_ids) {
    if (!landed.contains(id)) {
      if (target != nullptr) {
        return std::unexpected(invalid_line_error(fmt::format(
            "imported tasks would not read back in column {}; check it for an unclosed code block", target->id)));
      }
      return std::unexpected(
          invalid_line_error("imported tasks would not read back as tasks; check the file for an unclosed code block"));
    }
  }
  return out;
}

}  // namespace mirl::scan
