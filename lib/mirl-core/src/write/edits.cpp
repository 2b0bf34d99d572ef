// Operations → byte-range edits, and applying a list of them at once.

#include <fmt/format.h>

#include <algorithm>

#include "util/markdown.hpp"
#include "util/text.hpp"
#include "write/internal.hpp"

namespace mirl::write {

using parse::Task;
using parse::TokenKind;

namespace detail {

// Turns an index carried by an operation into a pointer into file.tasks, which stays good only
// while that vector is left alone. An index equal to the task count is already out of range and
// gives InvalidEditRange.
Result<const Task*> task_at(const TaskFile& file, std::size_t index) {
  if (index >= file.tasks.size()) return std::unexpected(CoreError::simple(ErrorKind::InvalidEditRange));
  return &file.tasks[index];
}

// Callers use this as the edge for deleting and for inserting, so a note goes with its task and no
// new line lands between the two.
std::size_t block_end(const Task& t) { return t.note ? t.note->line_with_break_range.end : t.line_with_break_range.end; }

// Works in steps: a cheap look at the first non-blank line, which may settle the answer, then a
// Markdown scan for how far the owners' list items reach, then a cut back to the last non-blank
// line.
std::size_t past_item_lines(const TaskFile& f, std::size_t pos, std::size_t last, const std::vector<std::size_t>& owners,
                            bool stop_at_headings) {
  const std::string_view s = f.text;
  std::size_t limit = last + 1 < f.tasks.size() ? f.tasks[last + 1].line_range.start : s.size();
  // Testing limit <= pos first keeps limit - pos from wrapping around when the next task follows
  // directly.
  if (limit <= pos || text::trim_white_space(s.substr(pos, limit - pos)).empty()) return pos;
  // An unindented line after a blank one, or an unindented heading, ends
  // every list item: then the Markdown need not be read.
  bool blank_before = false;
  // Only the first non-blank line is judged here; if it does not end the item, the loop breaks and
  // the Markdown scan decides.
  for (std::size_t at = pos; at < limit;) {
    const std::size_t nl = s.find('\n', at);
    const std::size_t next = (nl == std::string_view::npos || nl >= limit) ? limit : nl + 1;
    const std::string_view line = s.substr(at, next - at);
    if (text::trim_white_space(line).empty()) {
      blank_before = true;
      at = next;
      continue;
    }
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    // One to six # need white space or the line's end after them: "## Done" is a heading, "#tag"
    // is not.
    const bool heading = hashes >= 1 && hashes <= 6 && (hashes == line.size() || text::is_ascii_ws(line[hashes]));
    // The line is not blank, so line[0] exists. Unindented text right under an item, with no blank
    // line between, can still continue its paragraph, so that case is left to the scan.
    if (!text::is_space_tab(line[0]) && (blank_before || heading)) return pos;
    break;
  }
  // The scan starts past the front matter; body_start is passed along because the results are
  // compared with offsets into the whole file.
  const markdown::Scan md = markdown::scan(s.substr(f.body_start), f.body_start);
  std::size_t end = pos;
  for (std::size_t k : owners) {
    const std::size_t marker = f.tasks[k].checkbox_range.start;
    const markdown::ListItem* item = nullptr;
    for (const auto& it : md.items) {
      // Nested items all contain the checkbox, so the one that starts latest is the innermost.
      // With items at 0..100 and 20..60 and a checkbox at 24, the second is taken.
      if (it.start <= marker && marker < it.end && (!item || it.start >= item->start)) item = &it;
    }
    if (!item) continue;
    std::size_t e = item->end;
    // An item end in the middle of a line is moved past that line's break, so callers get a place
    // where a whole line can be inserted.
    if (e > 0 && e < s.size() && s[e - 1] != '\n') {
      const std::size_t nl = s.find('\n', e);
      e = nl == std::string_view::npos ? s.size() : nl + 1;
    }
    end = std::max(end, e);
  }
  if (stop_at_headings) {
    // Each heading is taken back to the start of its line. Those before pos are passed over; the
    // earliest one at or after pos lowers the limit. The tests for h.start == 0 keep h.start - 1
    // from wrapping.
    for (const auto& h : md.headings) {
      std::size_t ls = h.start == 0 ? 0 : s.rfind('\n', h.start - 1);
      ls = (h.start == 0 || ls == std::string_view::npos) ? 0 : ls + 1;
      if (ls >= pos) limit = std::min(limit, ls);
    }
  }
  end = std::min(end, limit);
  // Up to the end of the last line that is not blank.
  std::size_t kept = pos;
  for (std::size_t at = pos; at < end;) {
    const std::size_t nl = s.find('\n', at);
    const std::size_t next = (nl == std::string_view::npos || nl >= end) ? end : nl + 1;
    if (!text::trim_white_space(s.substr(at, next - at)).empty()) kept = next;
    at = next;
  }
  return kept;
}

}  // namespace detail

using namespace detail;

namespace {

std::uint64_t line_number_at(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  return static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n')) +
         1;
}

std::vector<TextEdit> one(TextEdit e) {
  std::vector<TextEdit> v;
  v.push_back(std::move(e));
  return v;
}

// Replaces only the value of the first top-level completion-policy key, so the key's spelling and
// a trailing comment survive. Without such a key, a new line goes in at the end of the front
// matter range.
Result<std::vector<TextEdit>> completion_policy_edits(const TaskFile& f, const EditCompletionPolicy& op) {
  const std::string_view s = f.text;
  const std::string value = op.policy == CompletionPolicy::Strict ? "strict" : "normal";
  std::size_t pos = f.frontmatter_range.start;
  const std::size_t end = f.frontmatter_range.end;
  while (pos < end) {
    std::size_t nl = s.find('\n', pos);
    std::size_t line_end = (nl == std::string_view::npos || nl >= end) ? end : nl;
    std::size_t next = line_end < end ? line_end + 1 : end;
    // The carriage return is kept out of the content, so replacing a value that runs to the line's
    // end leaves the CRLF whole.
    std::size_t content_end = (line_end > pos && s[line_end - 1] == '\r') ? line_end - 1 : line_end;
    std::string_view line = s.substr(pos, content_end - pos);
    // An indented line belongs to a nested value, so a key of the same name in there must not
    // match.
    if (!line.empty() && !text::is_space_tab(line[0])) {
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view key = text::trim_white_space(line.substr(0, colon));
        while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
        while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
        if (key == "completion-policy") {
          std::size_t v = colon + 1;
          while (v < line.size() && text::is_space_tab(line[v])) ++v;
          std::size_t v_end;
          // A quoted value is replaced together with its quotes, and the new one is written bare.
          // Without a closing quote, the rest of the line counts as the value.
          if (v < line.size() && (line[v] == '"' || line[v] == '\'')) {
            std::size_t close = line.find(line[v], v + 1);
            v_end = close == std::string_view::npos ? line.size() : close + 1;
          } else {
            v_end = line.size();
            // A # starts a comment only after white space. In "normal # team rule" the value stops
            // at the #, the blank before it is trimmed, and just "normal" is replaced.
            for (std::size_t k = v; k < line.size(); ++k) {
              if (line[k] == '#' && k > 0 && text::is_ascii_ws(line[k - 1])) {
                v_end = k;
                break;
              }
            }
            while (v_end > v && text::is_space_tab(line[v_end - 1])) --v_end;
          }
          // A key with no value, or with only a comment after it, is an error and is not filled
          // in. The length test comes first, so line[v] is not read past the end.
          if (v_end <= v || line[v] == '#') {
            return std::unexpected(
                CoreError::with_text(ErrorKind::InvalidFrontmatter, "completion-policy must be strict or normal"));
          }
          return one(make_text_edit(s, pos + v, pos + v_end, value));
        }
      }
    }
    pos = next;
  }
  return one(make_text_edit(s, end, end, fmt::format("completion-policy: {}{}", value, line_ending_of(f, end))));
}

// Replaces the first token of the same kind, or appends the text at the end of the task's line
// when there is none.
Result<std::vector<TextEdit>> token_edits(const TaskFile& f, const EditToken& op) {
  MIRL_TRY(const Task* t, task_at(f, op.task));
  MIRL_TRY_VOID(check_token_text(op.text, op.value));
  for (const auto& tok : t->tokens) {
    if (tok.kind == op.value.kind) return one(make_text_edit(f.text, tok.range.start, tok.range.end, op.text));
  }
  std::size_t at = t->line_range.end;
  // The separating space is left out when the line already ends in white space or nothing follows
  // the start of the body.
  bool space = at > t->body_range.start && !text::is_ascii_ws(f.text[at - 1]);
  return one(make_text_edit(f.text, at, at, (space ? " " : "") + op.text));
}

Result<std::vector<TextEdit>> drop_token_edits(const TaskFile& f, const DropToken& op) {
  MIRL_TRY(const Task* t, task_at(f, op.task));
  if (op.token >= t->tokens.size()) return std::unexpected(CoreError::simple(ErrorKind::InvalidEditRange));
  const auto& tok = t->tokens[op.token];
  std::size_t start = tok.range.start;
  // One white-space character before the token goes too, so no double gap is left, but the cut
  // does not reach into the body. With the body ending at 20 and the token at 21..30, the edit
  // covers 20..30.
  if (start > t->body_range.end && text::is_ascii_ws(f.text[start - 1])) --start;
  return one(make_text_edit(f.text, start, tok.range.end, ""));
}

Result<std::vector<TextEdit>> insert_line_edits(const TaskFile& f, const InsertTaskLine& op) {
  MIRL_TRY_VOID(check_single_line(op.line));
  std::string_view rest = text::trim_space_tab_start(op.line);
  // After any indent the line must open with "- [", "* [" or "+ [". The size test has to come
  // first for the indexing to be valid. The rest of the line is judged when apply_edit_ops parses
  // the result.
  if (rest.size() < 3 || (rest[0] != '-' && rest[0] != '*' && rest[0] != '+') || rest[1] != ' ' || rest[2] != '[') {
    return std::unexpected(invalid_line(op.line));
  }
  MIRL_TRY(std::size_t at, find_insert_position(f, op.placement, op.column_id));
  std::string_view le = line_ending_of(f, at);
  // A last line without a break needs one first: adding "- [ ] b" after "- [ ] a" would otherwise
  // join the two on one line.
  std::string prefix = (at != 0 && f.text[at - 1] != '\n') ? std::string(le) : std::string();
  return one(make_text_edit(f.text, at, at, prefix + op.line + std::string(le)));
}

Result<std::vector<TextEdit>> note_edits(const TaskFile& f, const EditNote& op) {
  MIRL_TRY(const Task* t, task_at(f, op.task));
  MIRL_TRY_VOID(check_single_line(op.text));
  MIRL_TRY_VOID(check_note_text(op.text));
  // The note line ends in a comment that carries the task's stable ID, so a task without one
  // cannot take a note.
  if (!t->id) return std::unexpected(CoreError::simple(ErrorKind::NoStableId));
  std::string line = fmt::format("{}      ↳ {} <!--n:{}-->", t->indent, op.text, *t->id);
  // The range leaves out the line break, so the old break stays and the new text needs none.
  if (t->note) return one(make_text_edit(f.text, t->note->line_range.start, t->note->line_range.end, line));
  std::size_t at = t->line_with_break_range.end;
  std::string le(line_ending_of(f, at));
  // After a break the note brings its own ending. On a last line without a break the ending goes
  // in front, and the file still ends without one; apply_edit_ops recognises that form by its
  // leading break.
  if (at > 0 && f.text[at - 1] == '\n') return one(make_text_edit(f.text, at, at, line + le));
  return one(make_text_edit(f.text, at, at, le + line));
}

}  // namespace

TextEdit make_text_edit(std::string_view text, std::size_t start, std::size_t end, std::string replacement) {
  TextEdit e;
  e.start = start;
  e.end = end;
  e.replacement = std::move(replacement);
  e.first_line = line_number_at(text, start);
  e.last_line = line_number_at(text, std::max(start, end == 0 ? 0 : end - 1));
  return e;
}

// A CRLF just before the offset wins over the ending recorded for the file, so a line added in a
// mixed file matches the one above it. The views are of literals and do not depend on the
// TaskFile.
std::string_view line_ending_of(const TaskFile& f, std::size_t offset) {
  if (offset >= 2 && offset <= f.text.size() && f.text.compare(offset - 2, 2, "\r\n") == 0) return "\r\n";
  return f.line_ending == parse::LineEnding::Crlf ? "\r\n" : "\n";
}

// Relies on tasks being in document order, so that descendants are the unbroken run of deeper
// levels. For levels 0, 1, 2, 1, 0 and task 0 the result is 3; without children it is the task
// itself. The index must be valid.
std::size_t last_descendant(const TaskFile& f, std::size_t task) {
  std::size_t last = task;
  while (last + 1 < f.tasks.size() && f.tasks[last + 1].indent_level > f.tasks[task].indent_level) ++last;
  return last;
}

namespace {

// A task and the tasks it is nested in, innermost first.
std::vector<std::size_t> with_ancestors(const TaskFile& f, std::size_t k) {
  // The bound on the size ends the walk even if parent links formed a circle.
  std::vector<std::size_t> out{k};
  while (f.tasks[out.back()].parent && out.size() <= f.tasks.size()) out.push_back(*f.tasks[out.back()].parent);
  return out;
}

}  // namespace

// After a task, a new line goes past the lines that still belong to it.
Result<std::size_t> find_insert_position(const TaskFile& f, const Placement& p,
                                         const std::optional<std::string>& column_id) {
  const auto& tasks = f.tasks;
  // Before and After take the position from the neighbour alone; column_id is read only for
  // ColumnStart and ColumnEnd.
  switch (p.kind) {
    case PlacementKind::Before: {
      MIRL_TRY(const Task* n, task_at(f, p.neighbour));
      return n->line_range.start;
    }
    case PlacementKind::After: {
      MIRL_TRY(const Task* n, task_at(f, p.neighbour));
      std::size_t last = p.neighbour;
      // The run also stops where the column changes, so deeper tasks under the next column are not
      // taken for children.
      while (last + 1 < tasks.size() && tasks[last + 1].column_id == n->column_id &&
             tasks[last + 1].indent_level > n->indent_level) {
        ++last;
      }
      std::size_t next = 0;
      bool has_next = false;
      // Looks for the next task in the same column that is not deeper than the neighbour; its line
      // start is the preferred position.
      for (std::size_t k = p.neighbour + 1; k < tasks.size() && !has_next; ++k) {
        if (tasks[k].indent_level <= n->indent_level && tasks[k].column_id == n->column_id) {
          next = tasks[k].line_range.start;
          has_next = true;
        }
      }
      if (!has_next) next = past_item_lines(f, block_end(tasks[last]), last, with_ancestors(f, last), true);
      // A line at the neighbour's indent lands inside the neighbour's own
      // list item: past a parent's closing paragraph it would continue that
      // paragraph and stop being a task.
      std::vector<std::size_t> own;
      for (std::size_t k = p.neighbour; k <= last; ++k) own.push_back(k);
      const std::size_t item_end = past_item_lines(f, block_end(tasks[last]), last, own, true);
      // Blank lines alone may separate the item from the preferred position. If the item ends at
      // 40 and the next task starts at 41 after an empty line, the result is 41; if a parent's
      // paragraph lies between, it is 40.
      if (item_end <= next && text::trim_white_space(f.text.substr(item_end, next - item_end)).empty()) return next;
      return item_end;
    }
    case PlacementKind::ColumnStart:
    case PlacementKind::ColumnEnd: {
      std::optional<std::size_t> first, last;
      for (std::size_t k = 0; k < tasks.size(); ++k) {
        // Two empty optionals compare equal, so a call without a column_id picks the tasks that
        // stand under no column.
        if (tasks[k].column_id == column_id) {
          if (!first) first = k;
          last = k;
        }
      }
      if (first) {
        if (p.kind == PlacementKind::ColumnStart) return tasks[*first].line_range.start;
        return past_item_lines(f, block_end(tasks[*last]), *last, with_ancestors(f, *last), true);
      }
      // With no task to go by, the position is the start of the body, or the line right below the
      // column's heading.
      if (!column_id) return f.body_start;
      for (const auto& c : f.columns) {
        if (c.id == *column_id) return c.heading_line_range.end;
      }
      return std::unexpected(CoreError::with_text(ErrorKind::ColumnNotFound, *column_id));
    }
  }
  return std::unexpected(CoreError::simple(ErrorKind::InvalidEditRange));
}

Result<void> check_single_line(std::string_view t) {
  if (t.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(invalid_line(kFieldsOneLine));
  return {};
}

Result<void> check_note_text(std::string_view t) {
  if (text::trim_white_space(t).empty()) return std::unexpected(invalid_line(kNoteEmpty));
  // The note is followed by an HTML comment on the same line; a comment mark inside the text would
  // shift where that comment begins or ends.
  if (t.find("<!--") != std::string_view::npos || t.find("-->") != std::string_view::npos) {
    return std::unexpected(invalid_line(kNoteComment));
  }
  return {};
}

Result<void> check_token_text(std::string_view t, const TokenValue& v) {
  if (v.kind == TokenKind::StableId) {
    const std::string& id = v.value;
    // For a stable ID the written text must be exactly the marker built from the value, or the
    // file would carry another ID than the one the operation names.
    if (id.size() < parse::kMinStableIdLength || !text::is_base36_lower(id) ||
        t != std::string(parse::kStableIdOpen) + id + std::string(parse::kCommentClose)) {
      return std::unexpected(CoreError::with_text(ErrorKind::InvalidTaskId, id));
    }
    return {};
  }
  // Unknown tokens skip the white-space test and are taken as they are.
  if (v.kind == TokenKind::Unknown) return {};
  if (t.empty() || text::contains_white_space(t)) return std::unexpected(invalid_line(kTokenWhitespace));
  return {};
}

// Plans one operation against the unedited text and changes nothing. The offsets refer to f.text,
// so edits of several operations can be gathered before they are applied.
Result<std::vector<TextEdit>> edits_of(const TaskFile& f, const EditOp& op) {
  const std::string_view s = f.text;
  return std::visit(
      [&](const auto& o) -> Result<std::vector<TextEdit>> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, EditCompletionPolicy>) {
          return completion_policy_edits(f, o);
        } else if constexpr (std::is_same_v<T, EditCheckbox>) {
          MIRL_TRY(const Task* t, task_at(f, o.task));
          return one(make_text_edit(s, t->checkbox_range.start, t->checkbox_range.end, o.completed ? "[x]" : "[ ]"));
        } else if constexpr (std::is_same_v<T, EditBody>) {
          MIRL_TRY(const Task* t, task_at(f, o.task));
          MIRL_TRY_VOID(check_single_line(o.body));
          return one(make_text_edit(s, t->body_range.start, t->body_range.end, o.body));
        } else if constexpr (std::is_same_v<T, EditToken>) {
          return token_edits(f, o);
        } else if constexpr (std::is_same_v<T, DropToken>) {
          return drop_token_edits(f, o);
        } else if constexpr (std::is_same_v<T, InsertTaskLine>) {
          return insert_line_edits(f, o);
        } else if constexpr (std::is_same_v<T, DropTask>) {
          MIRL_TRY(const Task* t, task_at(f, o.task));
          // Only the task's own line and its note go; sub-tasks and description lines stay.
          return one(make_text_edit(s, t->line_with_break_range.start, block_end(*t), ""));
        } else if constexpr (std::is_same_v<T, DropSubtree>) {
          MIRL_TRY(const Task* t, task_at(f, o.task));
          const Task& last = f.tasks[last_descendant(f, o.task)];
          return one(make_text_edit(s, t->line_with_break_range.start, block_end(last), ""));
        } else if constexpr (std::is_same_v<T, MoveSubtree>) {
          return move_subtree_edits(f, o);
        } else if constexpr (std::is_same_v<T, EditNote>) {
          return note_edits(f, o);
        } else {
          // Makes a new kind of operation fail to compile here instead of being treated as a note
          // removal.
          static_assert(std::is_same_v<T, DropNote>);
          MIRL_TRY(const Task* t, task_at(f, o.task));
          if (!t->note) return std::vector<TextEdit>{};
          return one(make_text_edit(s, t->note->line_with_break_range.start, t->note->line_with_break_range.end, ""));
        }
      },
      op);
}

// Plans every operation against the same f, sorts and checks the edits, splices them in one pass
// and parses the result. The input is not modified, and an error at any step returns no text.
Result<std::string> apply_edit_ops(const TaskFile& f, const std::vector<EditOp>& ops) {
  const std::string_view s = f.text;
  std::vector<TextEdit> edits;
  for (const auto& op : ops) {
    MIRL_TRY(auto e, edits_of(f, op));
    for (auto& x : e) edits.push_back(std::move(x));
  }
  // On a last line without a break, text appended to the line and a line
  // added after it meet at one offset; the appended text goes first.
  auto opens_line = [](const TextEdit& e) {
    return e.start == e.end && (e.replacement.starts_with("\n") || e.replacement.starts_with("\r\n"));
  };
  std::stable_sort(edits.begin(), edits.end(), [&](const TextEdit& a, const TextEdit& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return !opens_line(a) && opens_line(b);
  });
  // Must run before the splice, which cuts the text at these offsets. The boundary test keeps an
  // edit from splitting a multi-byte character.
  for (const auto& e : edits) {
    if (e.end < e.start || e.end > s.size() || !text::is_char_boundary(s, e.start) ||
        !text::is_char_boundary(s, e.end)) {
      return std::unexpected(CoreError::simple(ErrorKind::InvalidEditRange));
    }
  }
  for (std::size_t i = 1; i < edits.size(); ++i) {
    const TextEdit& a = edits[i - 1];
    const TextEdit& b = edits[i];
    const bool same_point = a.start == a.end && b.start == b.end && a.start == b.start;
    // Comparing neighbours is enough once the list is sorted. 3..5 and 5..8 only touch and pass;
    // 3..6 and 5..8 overlap. Two insertions at one point pass only as appended text followed by
    // one that opens a new line, since any other pair has no defined order.
    if (b.start < a.end || (same_point && (opens_line(a) || !opens_line(b)))) {
      return std::unexpected(CoreError::simple(ErrorKind::EditRangesOverlap));
    }
  }

  // Built front to back in (start, end) order, so an insertion at the start
  // of a replacement lands before it.
  std::string out;
  std::size_t growth = 0;
  for (const auto& e : edits) growth += e.replacement.size();
  out.reserve(s.size() + growth);
  std::size_t pos = 0;
  // A run of text between edits, with its offset in the old and in the new text.
  struct Stretch {
    std::size_t old_start, new_start, len;
  };
  std::vector<Stretch> stretches;
  for (const auto& e : edits) {
    stretches.push_back({pos, out.size(), e.start - pos});
    out.append(s.substr(pos, e.start - pos));
    out.append(e.replacement);
    pos = e.end;
  }
  stretches.push_back({pos, out.size(), s.size() - pos});
  out.append(s.substr(pos));

  // Every byte outside the edits must be what it was.
  for (const auto& st : stretches) {
    if (std::string_view(out).substr(st.new_start, st.len) != s.substr(st.old_start, st.len)) {
      // The error names lines of the old text: those the edits cover, sorted and without repeats,
      // and the one where the differing stretch begins.
      std::vector<std::uint64_t> expected;
      for (const auto& e : edits) {
        for (std::uint64_t l = e.first_line; l <= e.last_line; ++l) expected.push_back(l);
      }
      std::sort(expected.begin(), expected.end());
      expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
      std::vector<std::uint64_t> changed{line_number_at(s, st.old_start)};
      return std::unexpected(CoreError::write_validation(std::move(changed), std::move(expected)));
    }
  }

  // The text is returned only once it parses and its tasks are the ones the operations should
  // leave.
  MIRL_TRY(const TaskFile reread, parse::parse_task_file(out));
  MIRL_TRY_VOID(check_task_structure(f, ops, reread));
  return out;
}

}  // namespace mirl::write
