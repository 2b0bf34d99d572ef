/*
 * Works out how a Markdown task file would look with task columns added to its frontmatter, and
 * returns that text with a diff instead of writing it. The columns come from chosen level-two
 * headings or from three defaults, and one task can be moved into "doing" as well. The heading
 * list decides what may be chosen; the rewrite edits a copy of the text, parses it again and
 * compares it with the original. The move works on that second parse, because its offsets must
 * belong to the text being cut.
 */
#include "mirl/column_setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "mirl/io.hpp"
#include "mirl/json.hpp"
#include "util/markdown.hpp"
#include "util/text.hpp"

namespace mirl::column_setup {

using parse::Task;
using parse::TaskFile;

namespace {

constexpr std::string_view kAlreadyHasColumns = "当前来源已有列定义；此入口只初始化任务列，不覆盖已有配置。";
constexpr std::string_view kStartTaskState = "只能通过此入口推进未归列且未完成的任务，请重新读取当前状态。";
constexpr std::string_view kChooseCount = "请选择 1 至 64 个现有二级标题。";
constexpr std::string_view kChosenTwice = "不能重复选择同一个标题。";
constexpr std::string_view kChosenMissing = "所选标题不存在或无法唯一定位，请重新读取来源。";
constexpr std::string_view kDefaultAmbiguous = "默认列名称与歧义标题冲突，请先选择唯一的现有二级标题。";
constexpr std::string_view kFlowStyle = "暂不支持保真修改行内 YAML 映射；请使用块式 frontmatter。";
constexpr std::string_view kColumnsForm = "暂不支持保真修改此 columns 写法；空列请使用 columns: []。";
constexpr std::string_view kColumnsUnread = "新列标题无法被识别；请检查未闭合代码块或重复标题。";
constexpr std::string_view kNotFaithful = "无法保真添加列配置，未写入文件。";
constexpr std::string_view kItemNotFound = "无法定位任务完整 Markdown 列表项，未写入文件。";
constexpr std::string_view kTargetInsideTask = "目标列位于任务自身内容中，无法安全移动。";
constexpr std::string_view kContinuationIndent = "任务续行缩进无法保真移动。";
constexpr std::string_view kMoveUnverified = "任务移动后结构无法校验，未写入文件。";
constexpr std::string_view kContentChanged = "任务内容校验失败，未写入文件。";

struct DefaultColumn {
  const char* id;
  const char* name;
  bool done;
};
// The ID "doing" is also spelled out in move_task_into_doing, which looks the column up by it; the
// two have to stay the same.
constexpr DefaultColumn kDefaults[] = {{"todo", "待办", false}, {"doing", "进行中", false}, {"done", "已完成", true}};

CoreError refuse(std::string_view text) { return invalid_line_error(text); }

// Added lines take the file's own ending, so a CRLF file does not end up with mixed endings.
std::string_view rewrite_line_ending(const TaskFile& f) {
  return f.line_ending == parse::LineEnding::Crlf ? "\r\n" : "\n";
}

// A piece that is neither text nor code becomes a newline. list_column_headings refuses names with
// a line break, so such a heading cannot be chosen.
std::string heading_text(const markdown::Heading& h) {
  std::string out;
  for (const auto& p : h.pieces) {
    if (p.kind == markdown::PieceKind::Text || p.kind == markdown::PieceKind::Code) {
      out += p.text;
    } else {
      out += '\n';
    }
  }
  return out;
}

const Task* first_with_id(const TaskFile& f, std::string_view id) {
  for (const auto& t : f.tasks) {
    if (t.id && *t.id == id) return &t;
  }
  return nullptr;
}

// Lets the frontmatter before and after the edit be compared with the one intended difference left
// out.
yaml::Value without_columns(const yaml::Value& v) {
  yaml::Value out = v;
  std::erase_if(out.entries, [](const yaml::Entry& e) { return e.key.is_string() && e.key.text == "columns"; });
  return out;
}

// Asks the parsed value, so the key is found however it is spelled in the text. Whether its line
// can be edited is for empty_columns_line to say.
bool has_columns_key(const yaml::Value& v) {
  return v.is_mapping() && std::any_of(v.entries.begin(), v.entries.end(), [](const yaml::Entry& e) {
           return e.key.is_string() && e.key.text == "columns";
         });
}

// "columns: []" (or a quoted key) with an optional comment after it: the
// offsets, within the frontmatter text, of "[" and just after "]".
struct EmptyColumnsLine {
  std::size_t open = 0, close = 0, next_line = 0;
};

// `line` comes without its line ending, and the key must stand at its very start, so an indented,
// nested "columns" does not match. For "columns: [ ] # x" at line_start 10, "[" is at index 9 and
// "]" at 11, giving open 19 and close 22.
std::optional<EmptyColumnsLine> empty_columns_line(std::string_view line, std::size_t line_start,
                                                   std::size_t next_line) {
  std::size_t k = 0;
  for (std::string_view key : {"columns:", "'columns':", "\"columns\":"}) {
    if (line.starts_with(key)) {
      k = key.size();
      break;
    }
  }
  if (k == 0) return std::nullopt;
  while (k < line.size() && text::is_space_tab(line[k])) ++k;
  if (k >= line.size() || line[k] != '[') return std::nullopt;
  std::size_t close = line.find(']', k);
  if (close == std::string_view::npos) return std::nullopt;
  // The brackets may hold nothing but white space, and only a comment may follow them: "columns:
  // [a]" and "columns: [] x" both give nothing.
  if (!text::trim_white_space(line.substr(k + 1, close - k - 1)).empty()) return std::nullopt;
  std::string_view rest = text::trim_white_space(line.substr(close + 1));
  if (!rest.empty() && rest[0] != '#') return std::nullopt;
  return EmptyColumnsLine{line_start + k, line_start + close + 1, next_line};
}

}  // namespace

// Headings that cannot be chosen stay in the list with a reason, in document order, so a caller
// can show why.
std::vector<ColumnHeadingOption> list_column_headings(const TaskFile& f) {
  const std::string_view s = f.text;
  const text::LineIndex lines(s);
  std::vector<ColumnHeadingOption> out;
  // Scanning from the body keeps frontmatter out of the headings. body_start goes along so that
  // offsets count from the start of the whole text, as `lines` expects.
  for (const auto& h : markdown::scan(s.substr(f.body_start), f.body_start).headings) {
    if (h.level != 2) continue;
    ColumnHeadingOption o;
    o.name = heading_text(h);
    auto li = lines.line_of(h.start);
    std::string_view raw;
    if (li) {
      o.line = *li + 1;
      const auto& l = lines[*li];
      raw = s.substr(l.start, (l.next > l.start && s[l.next - 1] == '\n' ? l.next - 1 : l.next) - l.start);
    }
    // The heading must open its line with "##" and a blank. An indented or underlined heading
    // fails, and so does one whose line was not found, as `raw` is then empty.
    bool plain = raw.size() > 2 && (raw.starts_with("## ") || raw.starts_with("##\t"));
    o.selectable = plain && !text::trim_white_space(o.name).empty() &&
                   o.name.find_first_of("\r\n") == std::string::npos && o.name.size() <= kMaxHeadingBytes;
    if (!o.selectable) o.reason = std::string(kReasonNotPlain);
    out.push_back(std::move(o));
  }
  // A second pass, because a repeat shows only once the names are all known. Unselectable headings
  // count too, so a plain heading sharing a name with one of them is refused as well, and the
  // duplicate reason replaces the earlier one.
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& o : out) ++counts[o.name];
  for (auto& o : out) {
    if (counts[o.name] > 1) {
      o.selectable = false;
      o.reason = std::string(kReasonDuplicate);
    }
  }
  return out;
}

// Cuts the task's lines out, strips their common indent, and puts them at the start of the "doing"
// section. The result is parsed again and compared task by task before it is returned; `f` itself
// stays unchanged.
Result<std::string> move_task_into_doing(const TaskFile& f, std::string_view task_id) {
  const std::string_view s = f.text;
  const Task* task = first_with_id(f, task_id);
  if (!task) return std::unexpected(CoreError::with_text(ErrorKind::TaskNotFound, task_id));
  auto doing = std::find_if(f.columns.begin(), f.columns.end(), [](const parse::TaskColumn& c) { return c.id == "doing"; });
  if (doing == f.columns.end()) return std::unexpected(CoreError::with_text(ErrorKind::ColumnNotFound, "doing"));
  std::size_t insert_at = doing->section_range.start;

  // The task's whole list item: the innermost item holding its marker.
  const markdown::Scan md = markdown::scan(s.substr(f.body_start), f.body_start);
  std::optional<markdown::ListItem> item;
  const std::size_t marker = task->checkbox_range.start;
  for (const auto& it : md.items) {
    // Nested items start later than the ones around them, so the latest start that still holds the
    // marker is the innermost.
    if (it.start <= marker && marker < it.end && (!item || it.start >= item->start)) item = it;
  }
  if (!item) return std::unexpected(refuse(kItemNotFound));
  // The cut begins at the line's start, not the item's, so the indent goes too. An end in the
  // middle of a line is pushed past its newline: with the end at 40 and the newline at 42, it
  // becomes 43.
  std::size_t start = task->line_range.start;
  std::size_t end = item->end;
  if (end < s.size() && end > 0 && s[end - 1] != '\n') {
    std::size_t nl = s.find('\n', end);
    end = nl == std::string_view::npos ? s.size() : nl + 1;
  }
  // A target strictly inside the cut would vanish with it. One exactly at either edge is fine.
  if (insert_at > start && insert_at < end) return std::unexpected(refuse(kTargetInsideTask));

  std::string block;
  std::size_t pos = start;
  while (pos < end) {
    std::size_t nl = s.find('\n', pos);
    std::size_t next = (nl == std::string_view::npos || nl >= end) ? end : nl + 1;
    std::string_view line = s.substr(pos, next - pos);
    // Lines lose exactly the task's own indent, so children keep their depth below it: with two
    // spaces, "    - [ ] b" becomes "  - [ ] b". Blank lines may be shorter than the indent and
    // are kept as they are. A text line with less indent is refused.
    if (text::trim_white_space(line).empty()) {
      block += line;
    } else if (line.starts_with(task->indent)) {
      block += line.substr(task->indent.size());
    } else {
      return std::unexpected(refuse(kContinuationIndent));
    }
    pos = next;
  }
  // A task on a last line without a newline would otherwise run into the text it is placed before.
  if (!block.ends_with("\n")) block += rewrite_line_ending(f);

  std::string moved(s);
  moved.erase(start, end - start);
  // The cut shifts what lies behind it: with 10 to 30 removed, a target at 50 becomes 30. A target
  // before the cut stays put.
  if (insert_at >= end) insert_at -= end - start;
  moved.insert(insert_at, block);

  MIRL_TRY(TaskFile after, parse::parse_task_file(moved));
  const Task* now = first_with_id(after, task_id);
  if (!now || now->column_id != "doing" || after.tasks.size() != f.tasks.size()) {
    return std::unexpected(refuse(kMoveUnverified));
  }
  // Tasks are matched by ID across the two parses, so a single task without one refuses the move.
  // Column, parent and indent are not compared, as moving can change them.
  for (const auto& t : f.tasks) {
    if (!t.id) return std::unexpected(CoreError::simple(ErrorKind::NoStableId));
    const Task* u = first_with_id(after, *t.id);
    if (!u) return std::unexpected(CoreError::simple(ErrorKind::NoStableId));
    bool same = u->completed == t.completed && u->body == t.body && u->tokens.size() == t.tokens.size() &&
                u->note.has_value() == t.note.has_value() && (!t.note || u->note->text == t.note->text);
    for (std::size_t k = 0; same && k < t.tokens.size(); ++k) same = u->tokens[k].text == t.tokens[k].text;
    if (!same) return std::unexpected(refuse(kContentChanged));
  }
  return moved;
}

// Each step either refuses or hands on to the next, and edits touch only the local copy `out`.
// Offsets from `f` hold for `s`, so the frontmatter is edited before text is appended at the end.
Result<ColumnSetupProposal> rewrite_column_setup(std::string_view source_path, const TaskFile& f,
                                                 const ColumnSetupSelection& sel) {
  const std::string_view s = f.text;
  // 1. Set up once.
  if (!f.frontmatter.columns.empty()) return std::unexpected(refuse(kAlreadyHasColumns));

  // 2. The start task.
  if (sel.mode == ColumnSetupMode::DefaultsAndStart) {
    const std::string& id = sel.task_id;
    if (id.size() < parse::kMinStableIdLength || !text::is_base36_lower(id)) {
      return std::unexpected(CoreError::with_text(ErrorKind::InvalidTaskId, id));
    }
    // Checked before the lookup, because first_with_id would quietly settle for the first of
    // several tasks with the same ID.
    const auto dups = io::duplicate_stable_ids(f);
    if (std::find(dups.begin(), dups.end(), id) != dups.end()) return std::unexpected(CoreError::with_text(ErrorKind::DuplicateTaskId, id));
    const Task* t = first_with_id(f, id);
    if (!t) return std::unexpected(CoreError::with_text(ErrorKind::TaskNotFound, id));
    if (t->completed || t->column_id) return std::unexpected(refuse(kStartTaskState));
  }

  // 3-4. Headings and the column list.
  const auto headings = list_column_headings(f);
  std::vector<ProposedColumn> columns;
  if (sel.mode == ColumnSetupMode::Existing) {
    if (sel.headings.empty() || sel.headings.size() > kMaxChosenHeadings) return std::unexpected(refuse(kChooseCount));
    std::set<std::string> chosen;
    for (std::size_t i = 0; i < sel.headings.size(); ++i) {
      const auto& h = sel.headings[i];
      if (!chosen.insert(h.name).second) return std::unexpected(refuse(kChosenTwice));
      bool found = std::any_of(headings.begin(), headings.end(),
                               [&](const ColumnHeadingOption& o) { return o.selectable && o.name == h.name; });
      if (!found) return std::unexpected(refuse(kChosenMissing));
      // IDs follow the order of selection, not of the document: the second heading chosen becomes
      // "column2".
      columns.push_back({fmt::format("column{}", i + 1), h.name, h.done, false});
    }
  } else {
    for (const auto& d : kDefaults) {
      // A heading that already bears the default name is reused, and only a missing one is marked
      // as created. Looking at the first match is enough, since repeated names are all
      // unselectable.
      auto it = std::find_if(headings.begin(), headings.end(),
                             [&](const ColumnHeadingOption& o) { return o.name == d.name; });
      if (it != headings.end() && !it->selectable) return std::unexpected(refuse(kDefaultAmbiguous));
      columns.push_back({d.id, d.name, d.done, it == headings.end()});
    }
  }

  // 5. The column block.
  const std::string le(rewrite_line_ending(f));
  std::string block;
  for (const auto& c : columns) {
    // Quoting keeps a name with ":" or "}" from breaking the inline mapping. A chosen heading "A:
    // b" gives the line   - {id: column1, name: "A: b"}.
    block += fmt::format("  - {{id: {}, name: {}{}}}{}", c.id, json::quoted(c.name), c.done ? ", type: done" : "", le);
  }

  // 6. Flow-style frontmatter is not edited.
  {
    std::string_view fm = f.frontmatter_text;
    std::size_t pos = 0;
    while (pos < fm.size()) {
      std::size_t nl = fm.find('\n', pos);
      std::size_t next = nl == std::string_view::npos ? fm.size() : nl + 1;
      std::string_view t = text::trim_white_space(fm.substr(pos, next - pos));
      pos = next;
      // The first line that is neither blank nor a comment decides; block lines cannot be added to
      // a mapping that opens with a brace.
      if (t.empty() || t[0] == '#') continue;
      if (t[0] == '{') return std::unexpected(refuse(kFlowStyle));
      break;
    }
  }

  // 7. Add the block to the frontmatter.
  std::string out(s);
  if (has_columns_key(f.frontmatter_value)) {
    std::string_view fm = f.frontmatter_text;
    std::vector<EmptyColumnsLine> found;
    std::size_t pos = 0;
    while (pos < fm.size()) {
      std::size_t nl = fm.find('\n', pos);
      std::size_t next = nl == std::string_view::npos ? fm.size() : nl + 1;
      std::size_t content_end = nl == std::string_view::npos ? fm.size() : nl;
      if (content_end > pos && fm[content_end - 1] == '\r') --content_end;
      if (auto e = empty_columns_line(fm.substr(pos, content_end - pos), pos, next)) found.push_back(*e);
      pos = next;
    }
    // The parser saw a "columns" key, so no match means it is written in another form, and several
    // matches leave it open which line to edit.
    if (found.size() != 1) return std::unexpected(refuse(kColumnsForm));
    const std::size_t base = f.frontmatter_range.start;
    const auto& e = found[0];
    // Insert first, erase second: next_line lies behind the brackets and would shift otherwise. In
    // "columns: [] # x" the brackets at 9 to 11 go, the comment stays, and the block follows from
    // offset 16.
    out.insert(base + e.next_line, block);
    out.erase(base + e.open, e.close - e.open);
  } else {
    out.insert(f.frontmatter_range.start, "columns:" + le + block);
  }

  // 8. Headings the file lacks.
  if (std::any_of(columns.begin(), columns.end(), [](const ProposedColumn& c) { return c.created; })) {
    // Without a final newline the first new heading would join the last line of text. The next
    // addition leaves a blank line before it.
    if (out.empty() || out.back() != '\n') out += le;
    out += le;
    for (const auto& c : columns) {
      if (c.created) out += "## " + c.name + le + le;
    }
  }

  // 9-11. It must read back with exactly these columns and nothing else changed.
  MIRL_TRY(TaskFile again, parse::parse_task_file(out));
  // Equal counts together with a match for each wanted column rule out both missing and extra
  // ones.
  bool columns_ok = again.columns.size() == columns.size();
  for (const auto& c : columns) {
    columns_ok = columns_ok && std::any_of(again.columns.begin(), again.columns.end(), [&](const parse::TaskColumn& t) {
                   return t.id == c.id && t.name == c.name && (t.kind == "done") == c.done;
                 });
  }
  if (!columns_ok) return std::unexpected(refuse(kColumnsUnread));
  if (!without_columns(again.frontmatter_value).same_as(without_columns(f.frontmatter_value)) ||
      again.tasks.size() != f.tasks.size()) {
    return std::unexpected(refuse(kNotFaithful));
  }

  // 12. The start task into "doing".
  if (sel.mode == ColumnSetupMode::DefaultsAndStart) {
    // Uses `again`, not `f`: the "doing" column exists only in the rewritten text, and so do the
    // offsets for it.
    MIRL_TRY(out, move_task_into_doing(again, sel.task_id));
  }

  // 13. The diff's own table stays within budget.
  const std::uint64_t a = history::split_lines(s).size() + 1;
  const std::uint64_t b = history::split_lines(out).size() + 1;
  // Dividing first finds an overflow that the product below would hide by wrapping. For 99 and 102
  // lines the table has 100 * 103 = 10300 cells; a product equal to the budget is already refused.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::unexpected(refuse(history::kDiffBudgetExceeded));
  if (a * b >= kPreviewBudget) return std::unexpected(refuse(history::kDiffBudgetExceeded));

  // 14.
  MIRL_TRY(TextDiff diff, history::diff_lines(s, out));
  ColumnSetupProposal p;
  p.source_path = std::string(source_path);
  // The hash is of the text before the edits, which ties the proposal to the content it was made
  // from.
  p.base_hash = text::content_hash_hex(s);
  p.selection = sel;
  p.columns = std::move(columns);
  p.proposed = std::move(out);
  p.diff = std::move(diff);
  return p;
}

}  // namespace mirl::column_setup
