// Moves over nested lists with descriptions and closing paragraphs: every
// task stays a task, under the parent and in the column the move gives it,
// and a write that would change other tasks is refused before anything lands.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <random>

#include "mirl/desktop.hpp"
#include "mirl/history.hpp"
#include "mirl/io.hpp"
#include "mirl/parse.hpp"
#include "mirl/write.hpp"
#include "support/error_text.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using I = DesktopIntent;
using mirl::testing::message;
using mirl::testing::read_text;

constexpr std::string_view kHead =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n";
const std::string kRefused =
    "operation would create an invalid task line: the edit would change other tasks; nothing was written";

// One task of the file as the board reads it.
struct Seen {
  std::string id;
  std::string parent;  // empty at the top level
  std::string column;
  bool completed = false;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.id << "<" << s.parent << "@" << s.column << (s.completed ? "x" : "") << ">";
}

std::vector<Seen> seen_of(const parse::TaskFile& f) {
  std::vector<Seen> out;
  for (const parse::Task& t : f.tasks) {
    std::string parent = t.parent ? f.tasks[*t.parent].id.value_or("?") : "";
    out.push_back({t.id.value_or("?"), parent, t.column_id.value_or(""), t.completed});
  }
  return out;
}

[[maybe_unused]] std::vector<Seen> seen_on_disk(const fs::path& path) {
  auto f = io::load_task_file(path);
  EXPECT_TRUE(f) << message(f.error());
  return f ? seen_of(*f) : std::vector<Seen>{};
}

class MoveStructure : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = core_service_new(milliseconds(2000), std::make_shared<FakeClock>(year{2025} / 3 / 1));
    path_ = tree_ / "MIRL.md";
    context_.current_path = path_;
  }
  void put(std::string_view text) { tree_.write("MIRL.md", text); }
  std::size_t restore_points() {
    auto h = history::read_history_index(history::history_dir_for(path_));
    return h ? h->size() : 0;
  }

  testing::ScratchTree tree_;
  CoreService context_;
  fs::path path_;
};

// "After" a nested task puts the block right behind that task's own list
// item, at its indent, and not behind a parent's closing paragraph, where it
// would read as that paragraph's text.
TEST_F(MoveStructure, AfterANestedTaskStaysInsideItsParentsItem) {
  struct Row {
    std::string name, unit;
    int level;  // of the neighbour
  };
  const Row rows[] = {{"four spaces, level two", "    ", 2},
                      {"tab, level two", "\t", 2},
                      {"two spaces, level three", "  ", 3},
                      {"two spaces, level two", "  ", 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto ind = [&](int n) {
      std::string s;
      for (int k = 0; k < n; ++k) s += r.unit;
      return s;
    };
    const char* ids[] = {"aaaaaa", "bbbbbb", "cccccc", "dddddd"};
    std::string nest;
    for (int l = 0; l <= r.level; ++l) {
      nest += ind(l) + "- [ ] " + std::string(1, ids[l][0]) + " <!--t:" + ids[l] + "-->\n";
    }
    const std::string x = ids[r.level];
    const std::string moved = ind(r.level) + "- [ ] m <!--t:mmmmmm-->\n";
    const std::string closing = "\n  closing words of a\n";
    const std::string rest = "- [ ] z <!--t:zzzzzz-->\n";
    put(std::string(kHead) + "## Todo\n\n" + nest + closing + rest + "- [ ] m <!--t:mmmmmm-->\n\n## Done\n");

    auto r1 = apply_intent_to_source(context_, I{I::MoveTask{"mmmmmm", "todo", {MoveTarget::After{x}}, {}, {}}});
    ASSERT_TRUE(r1) << message(r1.error());
    EXPECT_EQ(read_text(path_), std::string(kHead) + "## Todo\n\n" + nest + moved + closing + rest + "\n## Done\n");
    const std::vector<Seen> tasks = seen_on_disk(path_);
    const auto m = std::find_if(tasks.begin(), tasks.end(), [](const Seen& s) { return s.id == "mmmmmm"; });
    ASSERT_NE(m, tasks.end());
    EXPECT_EQ(m->parent, r.level == 0 ? "" : ids[r.level - 1]);
    // The moved task is still there to be edited.
    auto r2 = apply_intent_to_source(context_, I{I::SetBody{"mmmmmm", "m again"}});
    EXPECT_TRUE(r2) << message(r2.error());
  }
}

// A neighbour followed only by blank lines before the next task keeps the
// place it had: behind the blank lines.
TEST_F(MoveStructure, AfterATaskBeforeBlankLinesKeepsItsPlace) {
  const std::string text = std::string(kHead) +
                           "## Todo\n\n- [ ] a <!--t:aaaaaa-->\n  - [ ] c <!--t:cccccc-->\n\n- [ ] z <!--t:zzzzzz-->\n"
                           "- [ ] m <!--t:mmmmmm-->\n\n## Done\n";
  put(text);
  auto r = apply_intent_to_source(context_, I{I::MoveTask{"mmmmmm", "todo", {MoveTarget::After{"aaaaaa"}}, {}, {}}});
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(read_text(path_), std::string(kHead) +
                                  "## Todo\n\n- [ ] a <!--t:aaaaaa-->\n  - [ ] c <!--t:cccccc-->\n\n"
                                  "- [ ] m <!--t:mmmmmm-->\n- [ ] z <!--t:zzzzzz-->\n\n## Done\n");
}

// A subtree indented by tabs in a file otherwise indented by spaces, moved
// to the top level: its children would no longer read as its own. The move
// is refused before anything is written, restore point included.
TEST_F(MoveStructure, AMoveThatWouldChangeOtherTasksWritesNothing) {
  const std::string text = std::string(kHead) +
                           "## Todo\n\n- [ ] a <!--t:aaaaaa-->\n  - [ ] b <!--t:bbbbbb-->\n- [ ] p <!--t:pppppp-->\n"
                           "\t- [ ] q <!--t:qqqqqq-->\n\t\t- [ ] r <!--t:rrrrrr-->\n\t\t- [ ] s <!--t:ssssss-->\n\n## Done\n";
  put(text);
  auto r = apply_intent_to_source(context_, I{I::MoveTask{"qqqqqq", "todo", {MoveTarget::ColumnEnd{}}, {}, {}}});
  ASSERT_FALSE(r) << read_text(path_);
  EXPECT_EQ(message(r.error()), kRefused);
  EXPECT_EQ(read_text(path_), text);
  EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
  EXPECT_EQ(restore_points(), 0u);
}

// Operations whose text would move, take or lose tasks they do not name.
TEST(StructureCheck, EditsThatChangeOtherTasksAreRefused) {
  const std::string text = std::string(kHead) +
                           "## Todo\n\n- [ ] a <!--t:aaaaaa-->\n  - [ ] c <!--t:cccccc-->\n  - [ ] d <!--t:dddddd-->\n"
                           "\n## Done\n\n- [x] z <!--t:zzzzzz-->\n";
  auto f = parse::parse_task_file(text);
  ASSERT_TRUE(f) << message(f.error());
  using write::InsertTaskLine;
  using write::Placement;
  using write::PlacementKind;
  struct Row {
    std::string name;
    write::EditOp op;
  };
  const Row rows[] = {
      // Unindented before a child: the children after it become its own.
      {"top-level line before a child", InsertTaskLine{{PlacementKind::Before, 1}, "- [ ] n <!--t:nnnnnn-->", "todo"}},
      {"line that lands in another column", InsertTaskLine{{PlacementKind::After, 0}, "- [ ] n <!--t:nnnnnn-->", "done"}},
      {"line with a stable ID already used", InsertTaskLine{{PlacementKind::ColumnEnd, 0}, "- [ ] n <!--t:zzzzzz-->", "done"}},
      {"two stable IDs swapped", write::EditToken{"<!--t:dddddd-->", {parse::TokenKind::StableId, "dddddd", "", 0}, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto out = write::apply_edit_ops(*f, {r.op});
    ASSERT_FALSE(out);
    EXPECT_EQ(message(out.error()), kRefused);
  }
  // The same kinds of edits, made where they belong, pass.
  const Row fine[] = {
      {"indented line before a child", InsertTaskLine{{PlacementKind::Before, 1}, "  - [ ] n <!--t:nnnnnn-->", "todo"}},
      {"line at the column's end", InsertTaskLine{{PlacementKind::ColumnEnd, 0}, "- [ ] n <!--t:nnnnnn-->", "done"}},
      {"a fresh stable ID", write::EditToken{"<!--t:eeeeee-->", {parse::TokenKind::StableId, "eeeeee", "", 0}, 1}},
      {"a stable ID dropped", write::DropToken{1, 0}},
  };
  for (const Row& r : fine) {
    SCOPED_TRACE(r.name);
    auto out = write::apply_edit_ops(*f, {r.op});
    EXPECT_TRUE(out) << message(out.error());
  }
}

// ---- random moves against a model of the tree ------------------------------

struct Node {
  std::string id;
  std::string parent;
  std::string column;
};

// The model's tasks in file order: each column's top-level tasks in order,
// each followed by its subtree.
std::vector<Seen> model_order(const std::vector<Node>& nodes) {
  std::vector<Seen> out;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& parent,
                                                                         const std::string& column) {
    for (const Node& n : nodes) {
      if (n.parent != parent || n.column != column) continue;
      out.push_back({n.id, n.parent, n.column, n.column == "done"});
      walk(n.id, column);
    }
  };
  walk("", "todo");
  walk("", "done");
  return out;
}

std::vector<std::string> subtree_of(const std::vector<Node>& nodes, const std::string& id) {
  std::vector<std::string> out{id};
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (const Node& n : nodes) {
      if (n.parent == out[k]) out.push_back(n.id);
    }
  }
  return out;
}

// The model after a move: the subtree leaves its place and its root lands
// next to the neighbour (or first or last at the column's top level).
std::vector<Node> model_move(std::vector<Node> nodes, const std::string& id, const std::string& column, int kind,
                             const std::string& neighbour) {
  if (neighbour == id) return nodes;  // in place
  const std::vector<std::string> sub = subtree_of(nodes, id);
  std::vector<Node> block;
  std::vector<Node> rest;
  for (const Node& n : nodes) {
    (std::find(sub.begin(), sub.end(), n.id) != sub.end() ? block : rest).push_back(n);
  }
  for (Node& n : block) n.column = column;
  // Siblings are kept in `nodes` order, so the root's place in that order is
  // its place among its siblings.
  std::size_t at = rest.size();
  if (kind == 0) {  // column start
    block[0].parent = "";
    at = 0;
  } else if (kind == 1) {  // column end
    block[0].parent = "";
  } else {
    const auto n = std::find_if(rest.begin(), rest.end(), [&](const Node& x) { return x.id == neighbour; });
    block[0].parent = n->parent;
    at = static_cast<std::size_t>(n - rest.begin()) + (kind == 3 ? 1 : 0);
  }
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
  return rest;
}

// A nested file in one indent style: descriptions under some tasks, notes on
// some, closing paragraphs after the children of others.
struct Generated {
  std::string text;
  std::vector<Node> nodes;
};

Generated generate(std::mt19937& rng, const std::string& unit) {
  Generated g;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int next_id = 0;
  std::function<void(std::string&, const std::string&, const std::string&, int)> task =
      [&](std::string& out, const std::string& parent, const std::string& column, int depth) {
        std::string indent;
        for (int k = 0; k < depth; ++k) indent += unit;
        const std::string id = fmt::format("t{:05}", next_id++);
        g.nodes.push_back({id, parent, column});
        out += indent + (column == "done" ? "- [x] " : "- [ ] ") + "task " + id + " <!--t:" + id + "-->\n";
        if (pick(5) == 0) out += indent + "      ↳ note of " + id + " <!--n:" + id + "-->\n";
        if (pick(4) == 0) out += indent + "  description of " + id + "\n";
        const int children = depth < 3 ? pick(depth == 0 ? 4 : 3) : 0;
        for (int c = 0; c < children; ++c) task(out, id, column, depth + 1);
        if (children > 0 && pick(2) == 0) out += "\n" + indent + "  closing words of " + id + "\n";
      };
  std::string todo, done;
  const int top_todo = 2 + pick(3), top_done = 1 + pick(2);
  for (int k = 0; k < top_todo; ++k) {
    task(todo, "", "todo", 0);
    if (pick(4) == 0) todo += "\n";
  }
  for (int k = 0; k < top_done; ++k) task(done, "", "done", 0);
  g.text = std::string(kHead) + "## Todo\n\n" + todo + "\n## Done\n\n" + done;
  return g;
}

// Most files are moved in memory through the editor; every sixth goes the
// whole road of a board move, restore points and all.
TEST_F(MoveStructure, RandomMovesNeverChangeTheTasksTheBoardShows) {
  std::mt19937 rng(20260417);
  const std::string units[] = {"  ", "    ", "\t"};
  int moves = 0;
  for (int file = 0; file < 120; ++file) {
    const bool whole_road = file % 6 == 0;
    Generated g = generate(rng, units[file % 3]);
    std::string text = g.text;
    if (whole_road) put(text);
    SCOPED_TRACE(g.text);
    auto parsed = parse::parse_task_file(text);
    ASSERT_TRUE(parsed) << message(parsed.error());
    ASSERT_EQ(seen_of(*parsed), model_order(g.nodes));
    for (int step = 0; step < 6; ++step) {
      const Node& m = g.nodes[rng() % g.nodes.size()];
      const std::string column = rng() % 3 == 0 ? "done" : "todo";
      const std::vector<std::string> sub = subtree_of(g.nodes, m.id);
      std::vector<std::string> neighbours;
      for (const Node& n : g.nodes) {
        if (n.column == column && (n.id == m.id || std::find(sub.begin(), sub.end(), n.id) == sub.end())) {
          neighbours.push_back(n.id);
        }
      }
      int kind = static_cast<int>(rng() % 4);
      if (kind >= 2 && neighbours.empty()) kind = 1;
      const std::string neighbour = kind >= 2 ? neighbours[rng() % neighbours.size()] : std::string();
      MoveTarget target{MoveTarget::ColumnStart{}};
      if (kind == 1) target = MoveTarget{MoveTarget::ColumnEnd{}};
      if (kind == 2) target = MoveTarget{MoveTarget::Before{neighbour}};
      if (kind == 3) target = MoveTarget{MoveTarget::After{neighbour}};
      const std::string id = m.id;
      SCOPED_TRACE(fmt::format("move {} into {} kind {} neighbour {}", id, column, kind, neighbour));
      if (whole_road) {
        auto r = apply_intent_to_source(context_, I{I::MoveTask{id, column, target, {}, {}}});
        ASSERT_TRUE(r) << message(r.error()) << "\n" << read_text(path_);
        text = read_text(path_);
      } else {
        auto f = parse::parse_task_file(text);
        ASSERT_TRUE(f) << message(f.error());
        std::size_t k = 0;
        while (f->tasks[k].id != id) ++k;
        auto placement = check_move_target(f->tasks, column, target);
        ASSERT_TRUE(placement) << message(placement.error());
        auto out = write::apply_edit_ops(*f, {write::MoveSubtree{*placement, column, {}, {}, k}});
        ASSERT_TRUE(out) << message(out.error()) << "\n" << text;
        text = *out;
      }
      g.nodes = model_move(g.nodes, id, column, kind, neighbour);
      auto after = parse::parse_task_file(text);
      ASSERT_TRUE(after) << message(after.error());
      ASSERT_EQ(seen_of(*after), model_order(g.nodes)) << text;
      ++moves;
    }
  }
  EXPECT_EQ(moves, 120 * 6);
}

}  // namespace
}  // namespace mirl::desktop
