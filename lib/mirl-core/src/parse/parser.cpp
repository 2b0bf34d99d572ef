// parse_task_file: text → TaskFile, or the first refusal in step order.

#include <fmt/format.h>

#include <algorithm>

#include "mirl/parse.hpp"
#include "util/markdown.hpp"
#include "util/text_memo.hpp"
#include "util/text.hpp"
#include "util/yaml.hpp"

namespace mirl::parse {

namespace {

using text::Line;
using text::LineIndex;

std::optional<std::uint64_t> find_conflict_marker(std::string_view s) {
  std::uint64_t line = 1;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t nl = s.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::size_t i = start;
    while (i < end && text::is_space_tab(s[i])) ++i;
    if (end - i >= 7) {
      char c = s[i];
      if ((c == '<' || c == '=' || c == '>') && s.substr(i, 7) == std::string(7, c)) return line;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    ++line;
  }
  return std::nullopt;
}

std::string_view content(std::string_view s, const Line& l) { return s.substr(l.start, l.content_end - l.start); }

// Leading run of "`" or "~" of length >= 3, after spaces and tabs.
struct FenceRun {
  char ch = 0;
  std::size_t len = 0;
};

std::optional<FenceRun> fence_run(std::string_view line) {
  std::string_view t = text::trim_space_tab_start(line);
  if (t.empty() || (t[0] != '`' && t[0] != '~')) return std::nullopt;
  std::size_t n = 0;
  while (n < t.size() && t[n] == t[0]) ++n;
  if (n < 3) return std::nullopt;
  return FenceRun{t[0], n};
}

// Bullet or number, whitespace, then "[" + one byte other than " xX" + "]".
bool is_nonstandard_checkbox(std::string_view line) {
  std::string_view t = text::trim_space_tab_start(line);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '*' || t[i] == '+')) {
    ++i;
  } else {
    while (i < t.size() && text::is_ascii_digit(t[i])) ++i;
    if (i == 0 || i >= t.size() || (t[i] != '.' && t[i] != ')')) return false;
    ++i;
  }
  std::size_t ws = i;
  while (i < t.size() && text::is_ascii_ws(t[i])) ++i;
  if (i == ws || i + 3 > t.size()) return false;
  char b = t[i + 1];
  return t[i] == '[' && t[i + 2] == ']' && b != ' ' && b != 'x' && b != 'X';
}

std::vector<NonstandardCheckbox> find_nonstandard(std::string_view s, const LineIndex& lines, std::size_t body_start) {
  std::vector<NonstandardCheckbox> out;
  std::optional<FenceRun> open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (l.start < body_start) continue;
    std::string_view c = content(s, l);
    if (auto run = fence_run(c)) {
      if (!open) {
        open = run;
      } else if (run->ch == open->ch && run->len >= open->len) {
        open.reset();
      }
      continue;
    }
    if (open) continue;
    if (is_nonstandard_checkbox(c)) out.push_back({std::string(c), i + 1, {l.start, l.content_end}});
  }
  return out;
}

// The bullet or number of a list item, then whitespace up to `marker`.
bool is_list_item_prefix(std::string_view between) {
  if (between.empty()) return false;
  std::size_t i = 0;
  if (between[0] == '-' || between[0] == '+' || between[0] == '*') {
    i = 1;
  } else {
    while (i < between.size() && text::is_ascii_digit(between[i])) ++i;
    if (i == 0 || i >= between.size() || (between[i] != '.' && between[i] != ')')) return false;
    ++i;
  }
  if (i >= between.size()) return false;
  for (; i < between.size(); ++i) {
    if (!text::is_ascii_ws(between[i])) return false;
  }
  return true;
}

bool starts_like_metadata(std::string_view w) {
  if (w.size() >= 4 && w.starts_with("<!--")) return true;
  if (w.find(':') != std::string_view::npos) return true;
  char c = w[0];
  if (c == '!' || c == '#' || c == '@' || c == '^') return true;
  return w.starts_with(kReferenceSign) || w.starts_with(kProgressSign) || w.starts_with(kFailedSign);
}

TaskToken make_token(TokenValue v, std::string_view s, std::size_t start, std::size_t end) {
  return TaskToken{v.kind, std::move(v.value), std::move(v.value2), v.number,
                   std::string(s.substr(start, end - start)), {start, end}};
}

// The metadata run, read right to left from `end`; returned in line order.
std::vector<TaskToken> read_metadata(std::string_view s, std::size_t body_start, std::size_t end) {
  std::vector<TaskToken> found;
  for (;;) {
    while (end > body_start && text::is_space_tab(s[end - 1])) --end;
    if (end <= body_start) break;
    std::string_view rest = s.substr(body_start, end - body_start);
    if (rest.ends_with(kCommentClose)) {
      std::size_t open = rest.rfind("<!--");
      if (open != std::string_view::npos) {
        std::string_view comment = rest.substr(open);
        if (!text::contains_white_space(comment)) {
          if (auto v = classify_task_token(comment)) {
            found.push_back(make_token(std::move(*v), s, body_start + open, end));
            end = body_start + open;
            continue;
          }
        }
      }
    }
    std::size_t sp = rest.find_last_of(" \t");
    std::size_t word_start = sp == std::string_view::npos ? body_start : body_start + sp + 1;
    // A word with no space before it inside the body runs back into the
    // checkbox, so it would start before the body.
    if (sp == std::string_view::npos && body_start > 0 && !text::is_space_tab(s[body_start - 1])) break;
    std::string_view word = s.substr(word_start, end - word_start);
    if (word.empty()) break;
    if (auto v = classify_task_token(word)) {
      found.push_back(make_token(std::move(*v), s, word_start, end));
    } else if (starts_like_metadata(word)) {
      found.push_back(make_token(TokenValue{}, s, word_start, end));
    } else {
      break;
    }
    end = word_start;
  }
  // Each token ends where the one read before it starts, so reversed they are
  // already in line order.
  std::reverse(found.begin(), found.end());
  return found;
}

// A note line directly below a task with an ID.
std::optional<TaskNote> read_note(std::string_view s, const Line& l, const std::string& id) {
  std::string_view c = content(s, l);
  std::string_view after_indent = text::trim_space_tab_start(c);
  std::size_t indent_len = c.size() - after_indent.size();
  if (!after_indent.starts_with(kNoteArrow)) return std::nullopt;
  std::string_view rest = text::trim_white_space_start(after_indent.substr(kNoteArrow.size()));
  std::string marker = std::string(kNoteMarkerOpen) + id + std::string(kCommentClose);
  if (!rest.ends_with(marker)) return std::nullopt;
  TaskNote note;
  note.text = std::string(text::trim_white_space_end(rest.substr(0, rest.size() - marker.size())));
  note.indent = std::string(c.substr(0, indent_len));
  note.line_range = {l.start, l.content_end};
  note.line_with_break_range = {l.start, l.next};
  return note;
}

std::vector<TaskColumn> match_columns(std::string_view s, const LineIndex& lines,
                                      const std::vector<LevelTwoHeading>& headings,
                                      const std::vector<ColumnDefinition>& defs) {
  std::vector<TaskColumn> out;
  for (const auto& h : headings) {
    auto def = std::find_if(defs.begin(), defs.end(), [&](const ColumnDefinition& d) { return d.name == h.text; });
    if (def == defs.end()) continue;
    auto li = lines.line_of(h.start);
    if (!li) continue;
    // A setext heading's underline belongs to it: a section must not start
    // between the text and its underline.
    auto last = lines.line_of(h.end > h.start ? h.end - 1 : h.start);
    std::size_t next = last ? lines[*last].next : lines[*li].next;
    TaskColumn col{def->id, def->name, def->type, {lines[*li].start, next}, {next, s.size()}};
    out.push_back(std::move(col));
  }
  std::stable_sort(out.begin(), out.end(), [](const TaskColumn& a, const TaskColumn& b) {
    return a.heading_line_range.start < b.heading_line_range.start;
  });
  for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i].section_range.end = out[i + 1].heading_line_range.start;
  return out;
}

LineEnding line_ending_of(std::string_view s, bool& ends_with_newline) {
  std::size_t lf = 0, crlf = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      ++lf;
      if (i > 0 && s[i - 1] == '\r') ++crlf;
    }
  }
  ends_with_newline = !s.empty() && (s.back() == '\n' || s.back() == '\r');
  if (crlf == 0) return lf == 0 ? LineEnding::None : LineEnding::Lf;
  return crlf == lf ? LineEnding::Crlf : LineEnding::Mixed;
}

Result<void> check_version(const yaml::Value& spec) {
  using yaml::Kind;
  if (spec.kind == Kind::Int) {
    if (spec.negative) return std::unexpected(spec_not_positive_error());
    if (spec.magnitude == kSupportedSpecVersion) return {};
    return std::unexpected(CoreError::with_text(ErrorKind::UnsupportedSpec, fmt::format("{}", spec.magnitude)));
  }
  if (spec.kind == Kind::Float) return std::unexpected(spec_not_positive_error());
  return std::unexpected(CoreError::with_text(ErrorKind::UnsupportedSpec, render_yaml_value(spec)));
}

// Nearest earlier entry with a key below `key`, by a stack that keeps keys
// strictly rising.
struct NearestBelow {
  struct Item {
    std::size_t key;
    std::size_t index;
  };
  std::vector<Item> stack;

  std::optional<std::size_t> query(std::size_t key) {
    while (!stack.empty() && stack.back().key >= key) stack.pop_back();
    if (stack.empty()) return std::nullopt;
    return stack.back().index;
  }
  // After query(key) for the same key.
  void push(std::size_t key, std::size_t index) { stack.push_back({key, index}); }
};

}  // namespace

std::vector<TaskColumn> match_column_headings(std::string_view s, const std::vector<LevelTwoHeading>& headings,
                                              const std::vector<ColumnDefinition>& definitions) {
  return match_columns(s, LineIndex(s), headings, definitions);
}

namespace {

Result<TaskFile> parse_fresh(std::string input) {
  TaskFile f;
  f.text = std::move(input);
  const std::string_view s = f.text;

  // Strings here are not guaranteed UTF-8 by their type; every range below
  // must fall on character boundaries.
  if (!text::is_valid_utf8(s)) return std::unexpected(CoreError::simple(ErrorKind::InvalidUtf8));

  // 1. Conflict markers, anywhere.
  if (auto line = find_conflict_marker(s)) return std::unexpected(CoreError::conflict_marker(*line));

  // 2. Byte-order mark.
  f.has_bom = s.starts_with(kUtf8Bom);
  const std::size_t content_start = f.has_bom ? kUtf8Bom.size() : 0;
  if (s.empty()) return std::unexpected(CoreError::simple(ErrorKind::MissingFrontmatter));

  // 3. Lines.
  const LineIndex lines(s);

  // 4. Fences.
  if (lines.size() < 2) return std::unexpected(CoreError::simple(ErrorKind::MissingFrontmatter));
  if (lines[0].content_end < content_start ||
      s.substr(content_start, lines[0].content_end - content_start) != kFrontmatterFence) {
    return std::unexpected(CoreError::simple(ErrorKind::MissingFrontmatter));
  }
  std::size_t closing = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (content(s, lines[i]) == kFrontmatterFence) {
      closing = i;
      break;
    }
  }
  if (closing == 0) return std::unexpected(CoreError::simple(ErrorKind::MissingFrontmatter));
  f.frontmatter_range = {lines[1].start, lines[closing].start};
  f.frontmatter_text = std::string(f.frontmatter_range.slice(s));
  f.body_start = lines[closing].next;

  // 5. YAML.
  auto doc = yaml::read_document(f.frontmatter_text, {.first_line = 2});
  if (!doc) return std::unexpected(invalid_frontmatter_error(doc.error().message));
  f.frontmatter_value = std::move(*doc);
  auto data = frontmatter_from_yaml(f.frontmatter_value);
  if (!data) return std::unexpected(invalid_frontmatter_error(data.error()));
  f.frontmatter = std::move(*data);

  // 6. Version.
  MIRL_TRY_VOID(check_version(f.frontmatter.mirl_spec));

  // 7-8. CommonMark over the body only: a task list or a fence inside the
  // YAML must not count.
  const markdown::Scan md = markdown::scan(s.substr(f.body_start), f.body_start);
  std::vector<LevelTwoHeading> level_two;
  level_two.reserve(md.headings.size());
  for (const auto& h : md.headings) {
    if (h.level == 2) level_two.push_back({h.start, h.end, h.plain_text()});
  }

  // 9. Nonstandard checkboxes.
  f.nonstandard_checkboxes = find_nonstandard(s, lines, f.body_start);

  // 10. Columns.
  const auto& defs = f.frontmatter.columns;
  f.columns = match_columns(s, lines, level_two, defs);

  // 11. Tasks.
  std::size_t unit = 0;
  std::size_t next_heading = 0;
  const LevelTwoHeading* current_heading = nullptr;
  NearestBelow narrower;  // by width
  NearestBelow lower;     // by level
  // A task is a large record; growing the vector would move every one of
  // them several times through fresh memory.
  std::vector<Task> tasks;
  tasks.reserve(md.markers.size());
  for (const auto& m : md.markers) {
    auto li = lines.line_of(m.start);
    if (!li) return std::unexpected(invalid_line_error("marker outside a source line"));
    const Line& l = lines[*li];
    std::string_view line_content = content(s, l);

    std::size_t width = 0;
    while (l.start + width < l.content_end && text::is_space_tab(s[l.start + width])) ++width;
    if (m.start < l.start + width + 2 || m.start >= l.content_end) continue;
    if (!is_list_item_prefix(s.substr(l.start + width, m.start - (l.start + width)))) continue;
    if (m.start + 1 >= l.content_end) return std::unexpected(invalid_line_error(line_content));

    Task t;
    t.indent = std::string(s.substr(l.start, width));
    t.box_char = s[m.start + 1];
    t.completed = t.box_char == 'x' || t.box_char == 'X';
    t.line_range = {l.start, l.content_end};
    t.line_with_break_range = {l.start, l.next};
    t.checkbox_range = {m.start, m.end};

    // A box followed only by a line break must not start the body on the
    // next line.
    std::size_t body_start = text::skip_white_space(s, m.end, l.content_end);
    t.tokens = read_metadata(s, body_start, l.content_end);
    std::size_t meta_start = t.tokens.empty() ? l.content_end : t.tokens.front().range.start;
    t.metadata_range = {meta_start, l.content_end};
    std::size_t body_end = std::max(meta_start, body_start);
    while (body_end > body_start && text::is_space_tab(s[body_end - 1])) --body_end;
    t.body_range = {body_start, body_end};
    t.body = std::string(t.body_range.slice(s));
    for (const auto& tok : t.tokens) {
      if (tok.kind == TokenKind::Unknown) t.unknown_tokens.push_back(tok);
      if (tok.kind == TokenKind::StableId) {
        if (t.id) return std::unexpected(invalid_line_error("multiple stable IDs on one task"));
        t.id = tok.value;
      }
    }

    // Column: the nearest level-2 heading above, if it names a column.
    while (next_heading < level_two.size() && level_two[next_heading].start < l.start) {
      current_heading = &level_two[next_heading++];
    }
    if (current_heading) {
      auto def = std::find_if(defs.begin(), defs.end(),
                              [&](const ColumnDefinition& d) { return d.name == current_heading->text; });
      if (def != defs.end() && std::any_of(f.columns.begin(), f.columns.end(),
                                           [&](const TaskColumn& c) { return c.id == def->id; })) {
        t.column_id = def->id;
      }
    }

    // Level and parent.
    const std::size_t index = tasks.size();
    auto nearest_narrower = narrower.query(width);
    if (width == 0) {
      t.indent_level = 0;
    } else {
      if (unit == 0) unit = width;
      if (width % unit == 0) {
        t.indent_level = static_cast<std::uint32_t>(width / unit);
      } else {
        t.indent_level = nearest_narrower ? tasks[*nearest_narrower].indent_level + 1 : 1;
      }
    }
    narrower.push(width, index);
    auto parent = lower.query(t.indent_level);
    if (t.indent_level > 0 && parent) {
      t.parent = *parent;
      tasks[*parent].children.push_back(index);
    }
    lower.push(t.indent_level, index);

    // Note: the line directly below, for a task with an ID.
    if (t.id && *li + 1 < lines.size()) t.note = read_note(s, lines[*li + 1], *t.id);

    tasks.push_back(std::move(t));
  }
  f.tasks = TaskList(std::move(tasks));

  // 12. Line endings.
  f.line_ending = line_ending_of(s, f.ends_with_newline);
  return f;
}

// Parses of recent texts, without their origin. Up to 16 MiB of text apiece,
// the discovery budget's order.
util::TextMemo<TaskFile>& parse_memo() {
  static util::TextMemo<TaskFile> memo(8, std::size_t{4} << 20);
  return memo;
}

}  // namespace

// A parse depends on the bytes alone, so a text met again is copied from the
// memo rather than parsed again; refusals are not kept.
Result<TaskFile> parse_task_file(std::string input, TaskOrigin origin) {
  std::shared_ptr<const TaskFile> known = parse_memo().find(input);
  if (!known) {
    MIRL_TRY(TaskFile fresh, parse_fresh(std::move(input)));
    auto kept = std::make_shared<const TaskFile>(std::move(fresh));
    parse_memo().keep(kept->text, kept);
    known = std::move(kept);
  }
  TaskFile f = *known;
  f.path = std::move(origin.path);
  f.revision = std::move(origin.revision);
  return f;
}

Result<void> check_task_file(std::string input) {
  if (parse_memo().find(input)) return {};
  MIRL_TRY(TaskFile fresh, parse_fresh(std::move(input)));
  auto kept = std::make_shared<const TaskFile>(std::move(fresh));
  parse_memo().keep(kept->text, kept);
  return {};
}

}  // namespace mirl::parse
