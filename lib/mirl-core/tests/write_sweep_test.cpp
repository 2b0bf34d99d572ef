// Every operation on every task of two fixtures: a success parses again with
// the task count the operation implies, and the bytes before the first
// touched line stay as they were.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mirl/write.hpp"

namespace mirl::write {
namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(MIRL_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

constexpr long kAnyCount = 1000;

TEST(EditSweep, EveryOperationOnEveryTask) {
  std::size_t applied = 0, refused = 0;
  for (std::string text : {fixture("parse/board.md"), crlf(fixture("parse/board.md")), fixture("parse/example.md")}) {
    auto parsed = parse::parse_task_file(text);
    ASSERT_TRUE(parsed) << fmt_core_error(parsed.error());
    const TaskFile& f = *parsed;
    const std::size_t n = f.tasks.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t subtree = last_descendant(f, i) - i + 1;
      struct Op {
        EditOp op;
        long delta;
      };
      std::vector<Op> ops = {
          {EditCheckbox{i, !f.tasks[i].completed}, 0},
          {EditBody{"renamed body", i}, 0},
          {EditToken{"#swept", {parse::TokenKind::Tag, "swept", "", 0}, i}, 0},
          // Children of a dropped parent may stop being tasks (a tab-indented
          // child after a blank line turns into code), so only a leaf counts.
          {DropTask{i}, f.tasks[i].children.empty() ? -1L : kAnyCount},
          {DropSubtree{i}, -static_cast<long>(subtree)},
          {EditNote{"a note", i}, 0},
          {DropNote{i}, 0},
      };
      for (const auto& c : f.columns) {
        for (auto kind : {PlacementKind::ColumnStart, PlacementKind::ColumnEnd}) {
          ops.push_back({MoveSubtree{{kind, 0}, c.id, std::nullopt, std::nullopt, i}, 0});
        }
        for (std::size_t k : {std::size_t{0}, i, i + 1, n - 1}) {
          if (k >= n) continue;
          ops.push_back({MoveSubtree{{PlacementKind::Before, k}, c.id, std::nullopt, std::nullopt, i}, 0});
          ops.push_back({MoveSubtree{{PlacementKind::After, k}, c.id, std::nullopt, std::nullopt, i}, 0});
        }
      }
      for (const auto& o : ops) {
        auto edits = edits_of(f, o.op);
        auto r = apply_edit_ops(f, {o.op});
        if (!r) {
          ++refused;
          continue;
        }
        ++applied;
        ASSERT_TRUE(edits);
        auto again = parse::parse_task_file(*r);
        ASSERT_TRUE(again) << fmt_core_error(again.error());
        // A drop of a task that carries a note line keeps the count rule.
        if (o.delta != kAnyCount) {
          EXPECT_EQ(static_cast<long>(again->tasks.size()), static_cast<long>(n) + o.delta)
              << "task " << i << " op " << o.op.index();
        }
        std::size_t first = f.text.size();
        for (const auto& e : *edits) first = std::min(first, e.start);
        EXPECT_EQ(r->substr(0, first), f.text.substr(0, first));
        EXPECT_TRUE(again->has_bom == f.has_bom);
        if (std::holds_alternative<EditCheckbox>(o.op)) {
          EXPECT_EQ(again->tasks[i].completed, !f.tasks[i].completed);
        }
        if (const auto* m = std::get_if<MoveSubtree>(&o.op)) {
          // The moved task lands in its column, checked exactly for done.
          const auto& body = f.tasks[i].body;
          auto it = std::find_if(again->tasks.begin(), again->tasks.end(),
                                 [&](const parse::Task& t) { return t.body == body && t.id == f.tasks[i].id; });
          ASSERT_NE(it, again->tasks.end());
          bool done = m->column_id == "done";
          EXPECT_EQ(it->completed, done) << body;
          if (m->placement.kind == PlacementKind::ColumnStart || m->placement.kind == PlacementKind::ColumnEnd) {
            EXPECT_EQ(it->column_id, m->column_id) << body;
          }
        }
      }
    }
  }
  EXPECT_GT(applied, 200u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace mirl::write
