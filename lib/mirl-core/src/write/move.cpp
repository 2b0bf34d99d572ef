// MoveSubtree: a task with its descendants, and every line of their list
// items, rebuilt at the destination.

#include <fmt/format.h>

#include <algorithm>

#include "util/markdown.hpp"
#include "util/text.hpp"
#include "write/internal.hpp"

namespace mirl::write::detail {

using parse::Task;
using parse::TokenKind;

namespace {

// With start == end this is an insertion. Replacements for one line must not overlap, because
// apply_line copies from the end of one to the start of the next.
struct LineRepl {
  std::size_t start, end;  // relative to the line start
  std::string text;
};

// All offsets refer to the original line, so callers need not allow for earlier replacements
// shifting later ones.
std::string apply_line(std::string_view line, std::vector<LineRepl> reps) {
  std::stable_sort(reps.begin(), reps.end(), [](const LineRepl& a, const LineRepl& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::string out;
  std::size_t pos = 0;
  for (const auto& r : reps) {
    out.append(line.substr(pos, r.start - pos));
    out += r.text;
    pos = r.end;
  }
  out.append(line.substr(pos));
  return out;
}

// Swaps the moved task's indent for the new one and keeps what is deeper. Moving from two spaces
// to four turns a child's four into six. An indent that does not begin with the moved one is kept
// whole behind the base.
std::string reindent(std::string_view indent, std::string_view moved_indent, std::string_view base) {
  if (indent.starts_with(moved_indent)) return std::string(base) + std::string(indent.substr(moved_indent.size()));
  return std::string(base) + std::string(indent);
}

// [first line start, content end of last line] of every heading that meets
// the span.
std::vector<std::pair<std::size_t, std::size_t>> headings_in(const TaskFile& f, std::size_t start, std::size_t end) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::string_view s = f.text;
  for (const auto& h : markdown::scan(s.substr(f.body_start), f.body_start).headings) {
    std::size_t ls = s.rfind('\n', h.start == 0 ? 0 : h.start - 1);
    ls = (ls == std::string_view::npos || h.start == 0) ? 0 : ls + 1;
    if (ls < end && h.end >= start) out.emplace_back(ls, h.end);
  }
  return out;
}

}  // namespace

// Checks the request, finds the span to move, rebuilds it line by line as a block for the
// destination, and returns one replacement in place or a deletion plus an insertion.
Result<std::vector<TextEdit>> move_subtree_edits(const TaskFile& f, const MoveSubtree& op) {
  const std::string_view s = f.text;
  MIRL_TRY(const Task* moved, task_at(f, op.task));
  auto target = std::find_if(f.columns.begin(), f.columns.end(),
                             [&](const parse::TaskColumn& c) { return c.id == op.column_id; });
  if (target == f.columns.end()) return std::unexpected(CoreError::with_text(ErrorKind::ColumnNotFound, op.column_id));
  // Whether a column completes its tasks depends on its kind, not its ID.
  const bool target_done = target->kind == "done";
  if (target_done) {
    if (op.completion_note) {
      MIRL_TRY_VOID(check_single_line(*op.completion_note));
      MIRL_TRY_VOID(check_note_text(*op.completion_note));
    }
  } else if (op.completion_note || op.evidence) {
    return std::unexpected(invalid_line(kNeedsDoneDestination));
  }
  const bool source_done =
      moved->column_id && std::any_of(f.columns.begin(), f.columns.end(), [&](const parse::TaskColumn& c) {
        return c.id == *moved->column_id && c.kind == "done";
      });

  const std::size_t last = last_descendant(f, op.task);
  const std::size_t span_start = moved->line_with_break_range.start;
  // The whole list item: what is written under the task or its children
  // goes with them.
  std::vector<std::size_t> owners;
  for (std::size_t k = op.task; k <= last; ++k) owners.push_back(k);
  // Headings do not end the span here: one inside the list item must be found and refused below,
  // not left behind.
  const std::size_t span_end = past_item_lines(f, block_end(f.tasks[last]), last, owners, false);

  std::string base;
  // Column placements leave the base empty, so the moved task ends up without indent.
  if (op.placement.kind == PlacementKind::Before || op.placement.kind == PlacementKind::After) {
    MIRL_TRY(const Task* n, task_at(f, op.placement.neighbour));
    // A descendant cannot be the neighbour, as it moves along; the moved task itself is let
    // through.
    if (op.placement.neighbour > op.task && op.placement.neighbour <= last) {
      return std::unexpected(invalid_line(kTargetInSubtree));
    }
    base = n->indent;
  }
  MIRL_TRY(std::size_t dest, find_insert_position(f, op.placement, op.column_id));
  // The whole block takes the line ending used at the destination.
  const std::string le(line_ending_of(f, dest));

  std::string evidence_text;
  if (op.evidence) {
    evidence_text = fmt::format("{}{}..{}", parse::kEvidenceSign, op.evidence->from, op.evidence->to);
    if (text::contains_white_space(evidence_text) || op.evidence->from.empty() || op.evidence->to.empty()) {
      return std::unexpected(invalid_line(kTokenWhitespace));
    }
  }

  // Filled on the first line that is neither task nor note, so a plain subtree needs no Markdown
  // scan here.
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> headings;
  std::string block;
  std::size_t task_k = op.task;
  std::size_t pos = span_start;
  while (pos < span_end) {
    std::size_t nl = s.find('\n', pos);
    std::size_t next = (nl == std::string_view::npos || nl >= span_end) ? span_end : nl + 1;
    std::size_t content_end = nl == std::string_view::npos || nl >= span_end ? next : nl;
    if (content_end > pos && s[content_end - 1] == '\r') --content_end;
    std::string_view line = s.substr(pos, content_end - pos);

    // Tasks are in document order, so only the next expected one has to be compared.
    if (task_k <= last && f.tasks[task_k].line_range.start == pos) {
      const Task& t = f.tasks[task_k];
      const bool is_moved = task_k == op.task;
      const std::string indent = reindent(t.indent, moved->indent, base);
      bool completed = t.completed;
      // The moved task follows the destination. Its descendants change only when the move crosses
      // into or out of a done column: they are ticked going in and unticked coming out. Otherwise
      // each keeps its state.
      if (is_moved) {
        completed = target_done;
      } else if (!source_done && target_done) {
        completed = true;
      } else if (source_done && !target_done) {
        completed = false;
      }
      std::vector<LineRepl> reps;
      if (indent != t.indent) reps.push_back({0, t.indent.size(), indent});
      if (completed != t.completed) {
        reps.push_back({t.checkbox_range.start - pos, t.checkbox_range.end - pos, completed ? "[x]" : "[ ]"});
      }
      // A completed task carries no progress or failed token. As in drop_token_edits, one
      // white-space character before the token goes with it.
      if (completed) {
        for (const auto& tok : t.tokens) {
          if (tok.kind != TokenKind::Progress && tok.kind != TokenKind::Failed) continue;
          std::size_t a = tok.range.start;
          if (a > t.body_range.end && text::is_ascii_ws(s[a - 1])) --a;
          reps.push_back({a - pos, tok.range.end - pos, ""});
        }
      }
      if (is_moved && op.evidence) {
        auto ev = std::find_if(t.tokens.begin(), t.tokens.end(),
                               [](const parse::TaskToken& tok) { return tok.kind == TokenKind::Evidence; });
        if (ev != t.tokens.end()) {
          reps.push_back({ev->range.start - pos, ev->range.end - pos, evidence_text});
        } else {
          bool ends_ws = !line.empty() && text::is_ascii_ws(line.back());
          reps.push_back({line.size(), line.size(), (ends_ws ? "" : " ") + evidence_text});
        }
      }
      block += apply_line(line, std::move(reps));
      block += le;

      // Its note, which is always the next line.
      bool newly_completed = is_moved && !t.completed && completed;
      if (is_moved && target_done && op.completion_note) {
        if (!t.id) return std::unexpected(CoreError::simple(ErrorKind::NoStableId));
        block += fmt::format("{}      ↳ {} <!--n:{}-->", indent, *op.completion_note, *t.id);
        block += le;
      } else if (t.note && !newly_completed) {
        const auto& n = *t.note;
        std::string_view note_indent = n.indent;
        // The note keeps its depth relative to the task: with the task at two spaces and the note
        // at eight, six follow the new indent.
        std::string rest = note_indent.starts_with(t.indent) ? std::string(note_indent.substr(t.indent.size()))
                                                              : std::string(note_indent);
        block += indent + rest;
        block += n.line_range.slice(s).substr(n.indent.size());
        block += le;
      }
      pos = t.line_with_break_range.end;
      // The old note line is skipped even when it was dropped or replaced; otherwise it would be
      // copied below as an ordinary line.
      if (t.note) pos = t.note->line_with_break_range.end;
      ++task_k;
      continue;
    }

    // Any other line of the span travels along.
    if (!headings) headings = headings_in(f, span_start, span_end);
    for (const auto& [hs, he] : *headings) {
      if (hs <= pos && pos <= he) return std::unexpected(invalid_line(kSubtreeSpansHeading));
    }
    // Blank lines get no indent, so the move adds no trailing spaces.
    if (text::trim_white_space(line).empty()) {
      block += line;
    } else {
      std::string_view lead = line.substr(0, line.size() - text::trim_space_tab_start(line).size());
      block += reindent(lead, moved->indent, base);
      block += line.substr(lead.size());
    }
    block += le;
    pos = next;
  }

  // A destination inside the span or at its edge is a rewrite in place, since a separate insertion
  // could fall within the deleted range.
  if (dest >= span_start && dest <= span_end) {
    bool span_has_break = span_end > span_start && s[span_end - 1] == '\n';
    // Each rebuilt line was given a break; the last is taken off again if the span ended the file
    // without one.
    if (!span_has_break && block.ends_with(le)) block.resize(block.size() - le.size());
    // An unchanged block gives an empty list, not an error.
    if (block == s.substr(span_start, span_end - span_start)) return std::vector<TextEdit>{};
    std::vector<TextEdit> v;
    v.push_back(make_text_edit(s, span_start, span_end, std::move(block)));
    return v;
  }
  std::string prefix = (dest != 0 && s[dest - 1] != '\n') ? le : std::string();
  std::vector<TextEdit> v;
  // Both edits use offsets of the old text, and apply_edit_ops sorts them, so their order here
  // does not matter.
  v.push_back(make_text_edit(s, span_start, span_end, ""));
  v.push_back(make_text_edit(s, dest, dest, prefix + block));
  return v;
}

}  // namespace mirl::write::detail
