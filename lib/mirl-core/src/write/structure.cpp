// The tasks an edit must leave behind: the same stable IDs (less the dropped,
// plus the added), each under the parent and in the column the operations
// put it. A move that lands inside a paragraph, or a line that swallows the
// next task, is caught here before anything is written.

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "mirl/parse.hpp"
#include "write/internal.hpp"

namespace mirl::write::detail {

namespace {

using parse::Task;

// A task's parent as a name that survives the edit: none at the top level,
// the parent's stable ID, or "?" for a parent without one. Views into the
// two parses and the operations, which outlive the check.
using ParentName = std::optional<std::string_view>;
constexpr std::string_view kUnnamed = "?";

struct Place {
  ParentName parent;
  const std::optional<std::string>* column = nullptr;
  bool any_parent = false;  // its parent was dropped from under it
};

ParentName parent_name(const TaskFile& f, const Task& t) {
  if (!t.parent) return std::nullopt;
  const Task& p = f.tasks[*t.parent];
  return p.id ? std::string_view(*p.id) : kUnnamed;
}

std::optional<std::string_view> marker_id(std::string_view line) {
  const std::size_t open = line.find(parse::kStableIdOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t from = open + parse::kStableIdOpen.size();
  const std::size_t close = line.find(parse::kCommentClose, from);
  if (close == std::string_view::npos) return std::nullopt;
  return line.substr(from, close - from);
}

CoreError changes_other_tasks() {
  return invalid_line("the edit would change other tasks; nothing was written");
}

bool drops_stable_id(const TaskFile& f, const DropToken& o) {
  return o.task < f.tasks.size() && o.token < f.tasks[o.task].tokens.size() &&
         f.tasks[o.task].tokens[o.token].kind == parse::TokenKind::StableId;
}

bool changes_structure(const TaskFile& f, const EditOp& op) {
  if (const auto* o = std::get_if<EditToken>(&op)) return o->value.kind == parse::TokenKind::StableId;
  if (const auto* o = std::get_if<DropToken>(&op)) return drops_stable_id(f, *o);
  return std::holds_alternative<InsertTaskLine>(op) || std::holds_alternative<DropTask>(op) ||
         std::holds_alternative<DropSubtree>(op) || std::holds_alternative<MoveSubtree>(op);
}

}  // namespace

Result<void> check_task_structure(const TaskFile& before, const std::vector<EditOp>& ops, const TaskFile& after) {
  // Edits within lines keep every task where it was, index for index.
  if (std::none_of(ops.begin(), ops.end(), [&](const EditOp& op) { return changes_structure(before, op); })) {
    if (after.tasks.size() != before.tasks.size()) return std::unexpected(changes_other_tasks());
    for (std::size_t k = 0; k < before.tasks.size(); ++k) {
      const Task& a = before.tasks[k];
      const Task& b = after.tasks[k];
      if (a.id != b.id || a.column_id != b.column_id || a.parent != b.parent) {
        return std::unexpected(changes_other_tasks());
      }
    }
    return {};
  }

  // A task given a stable ID by these operations is known by it afterwards;
  // an ID another task holds would make two of one.
  std::map<std::size_t, std::optional<std::string_view>> assigned;  // none: the ID is dropped
  for (const EditOp& op : ops) {
    if (const auto* o = std::get_if<EditToken>(&op); o && o->value.kind == parse::TokenKind::StableId) {
      assigned[o->task] = std::string_view(o->value.value);
    } else if (const auto* d = std::get_if<DropToken>(&op); d && drops_stable_id(before, *d)) {
      assigned.try_emplace(d->task, std::nullopt);
    }
  }
  auto id_of = [&](std::size_t k) -> std::optional<std::string_view> {
    if (auto it = assigned.find(k); it != assigned.end()) return it->second;
    if (const auto& id = before.tasks[k].id) return std::string_view(*id);
    return std::nullopt;
  };
  auto parent_before = [&](std::size_t k) -> ParentName {
    const std::optional<std::size_t> p = before.tasks[k].parent;
    if (!p) return std::nullopt;
    return id_of(*p).value_or(kUnnamed);
  };

  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(before.tasks.size());
  for (std::size_t k = 0; k < before.tasks.size(); ++k) {
    if (auto id = id_of(k)) ++seen[*id];
  }
  for (const auto& [k, id] : assigned) {
    if (id && seen[*id] > 1) return std::unexpected(changes_other_tasks());
  }
  // IDs written twice cannot be followed; they only count.
  std::unordered_set<std::string_view> ambiguous;
  std::unordered_map<std::string_view, Place> expected;
  expected.reserve(before.tasks.size() + 1);
  for (std::size_t k = 0; k < before.tasks.size(); ++k) {
    const std::optional<std::string_view> id = id_of(k);
    if (!id) continue;
    if (seen[*id] > 1) {
      ambiguous.insert(*id);
    } else {
      expected[*id] = Place{parent_before(k), &before.tasks[k].column_id};
    }
  }
  std::size_t count = before.tasks.size();

  auto placed_parent = [&](const Placement& p) -> ParentName {
    if ((p.kind == PlacementKind::Before || p.kind == PlacementKind::After) && p.neighbour < before.tasks.size()) {
      return parent_before(p.neighbour);
    }
    return std::nullopt;
  };
  auto forget = [&](std::size_t k) {
    if (auto id = id_of(k)) expected.erase(*id);
  };

  // Columns named by the operations, as optionals to compare with a task's.
  std::vector<std::unique_ptr<std::optional<std::string>>> columns;
  auto column_of = [&](const std::optional<std::string>& c) {
    columns.push_back(std::make_unique<std::optional<std::string>>(c));
    return columns.back().get();
  };

  for (const EditOp& op : ops) {
    if (const auto* o = std::get_if<InsertTaskLine>(&op)) {
      ++count;
      const std::optional<std::string_view> id = marker_id(o->line);
      if (id && !seen.contains(*id)) {
        Place place{placed_parent(o->placement), column_of(o->column_id)};
        // An indented line's parent is the caller's choice.
        place.any_parent = !o->line.empty() && (o->line[0] == ' ' || o->line[0] == '\t');
        expected[*id] = place;
      }
    } else if (const auto* o = std::get_if<DropTask>(&op)) {
      if (o->task >= before.tasks.size()) continue;
      --count;
      forget(o->task);
      for (std::size_t child : before.tasks[o->task].children) {
        const std::optional<std::string_view> id = id_of(child);
        if (id && expected.contains(*id)) expected[*id].any_parent = true;
      }
    } else if (const auto* o = std::get_if<DropSubtree>(&op)) {
      if (o->task >= before.tasks.size()) continue;
      const std::size_t last = last_descendant(before, o->task);
      count -= last - o->task + 1;
      for (std::size_t k = o->task; k <= last; ++k) forget(k);
    } else if (const auto* o = std::get_if<MoveSubtree>(&op)) {
      if (o->task >= before.tasks.size()) continue;
      const std::size_t last = last_descendant(before, o->task);
      const std::optional<std::string>* column = column_of(o->column_id);
      for (std::size_t k = o->task; k <= last; ++k) {
        const std::optional<std::string_view> id = id_of(k);
        if (!id) continue;
        auto it = expected.find(*id);
        if (it == expected.end()) continue;
        it->second.column = column;
        if (k == o->task) it->second.parent = placed_parent(o->placement);
      }
    }
  }

  if (after.tasks.size() != count) return std::unexpected(changes_other_tasks());
  std::unordered_set<std::string_view> found;
  found.reserve(after.tasks.size());
  for (const Task& t : after.tasks) {
    if (!t.id || ambiguous.contains(*t.id)) continue;
    auto it = expected.find(*t.id);
    if (it == expected.end() || !found.insert(*t.id).second) return std::unexpected(changes_other_tasks());
    const Place& place = it->second;
    if (t.column_id != *place.column || (!place.any_parent && parent_name(after, t) != place.parent)) {
      return std::unexpected(changes_other_tasks());
    }
  }
  if (found.size() != expected.size()) return std::unexpected(changes_other_tasks());
  return {};
}

}  // namespace mirl::write::detail
