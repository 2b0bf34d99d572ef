/*
 * Checks the rewrite that gives a task file its first column definitions, the listing of headings
 * it can choose from, and the insertion of the frontmatter it builds on. Text is parsed into a
 * TaskFile, rewrite_column_setup combines it with a selection, and the result is either a proposed
 * text with its diff and base hash or an error. The tests compare whole texts and whole messages,
 * so a change in spacing, line endings or wording fails them. Some proposals are parsed again to
 * show that tasks land in the intended column.
 */
#include "mirl/column_setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mirl/project.hpp"
#include "util/text.hpp"

namespace mirl::column_setup {
namespace {

using parse::TaskFile;

// A failed parse is reported but does not stop the test: the caller goes on with an empty
// TaskFile. The error is read just on failure, since a successful result has none.
TaskFile parsed(std::string text) {
  auto r = parse::parse_task_file(std::move(text));
  EXPECT_TRUE(r) << (r ? "" : fmt_core_error(r.error()));
  return r ? std::move(*r) : TaskFile{};
}

ColumnSetupSelection defaults() { return {}; }
// The braces fill the selection by position: mode, start task ID, chosen headings. Reordering
// those fields would break these builders.
ColumnSetupSelection start(std::string id) { return {ColumnSetupMode::DefaultsAndStart, std::move(id), {}}; }
ColumnSetupSelection existing(std::vector<ColumnHeadingSelection> h) {
  return {ColumnSetupMode::Existing, "", std::move(h)};
}

// Success becomes "<ok>", so a single string comparison can check acceptance as well as a given
// refusal.
std::string error_of(const std::string& text, const ColumnSetupSelection& sel) {
  auto r = rewrite_column_setup("MIRL.md", parsed(text), sel);
  return r ? std::string("<ok>") : fmt_core_error(r.error());
}

std::string proposed(const std::string& text, const ColumnSetupSelection& sel) {
  auto r = rewrite_column_setup("MIRL.md", parsed(text), sel);
  EXPECT_TRUE(r) << (r ? "" : fmt_core_error(r.error()));
  return r ? r->proposed : "<error>";
}

// Expects text with bare "\n"; a "\r\n" already there would come out as "\r\r\n".
std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The columns block goes right after the opening fence, ahead of the existing keys, and the three
// headings are appended at the end of the body.
const std::string kDefaultsOut =
    "---\ncolumns:\n  - {id: todo, name: \"待办\"}\n  - {id: doing, name: \"进行中\"}\n"
    "  - {id: done, name: \"已完成\", type: done}\nmirl-spec: 1\n---\n"
    "\n## 待办\n\n## 进行中\n\n## 已完成\n\n";

TEST(RewriteColumnSetup, DefaultsOnABareFrontmatter) {
  const std::string text = "---\nmirl-spec: 1\n---\n";
  auto r = rewrite_column_setup("docs/MIRL.md", parsed(text), defaults());
  ASSERT_TRUE(r) << fmt_core_error(r.error());
  EXPECT_EQ(r->proposed, kDefaultsOut);
  EXPECT_EQ(r->source_path, "docs/MIRL.md");
  ASSERT_EQ(r->columns.size(), 3u);
  for (const auto& c : r->columns) EXPECT_TRUE(c.created);
  EXPECT_TRUE(r->columns[2].done);
  // The hash is of the text as read, not of the proposal, so it identifies the content the rewrite
  // was based on.
  EXPECT_EQ(r->base_hash, text::hex16(text::fnv1a64(text)));
  EXPECT_GT(r->diff.added, 0u);
  // The same input must give an equal result in full, diff and hash included.
  auto again = rewrite_column_setup("docs/MIRL.md", parsed(text), defaults());
  EXPECT_EQ(*again, *r);

  EXPECT_EQ(proposed(crlf(text), defaults()), crlf(kDefaultsOut));
  // Mixed endings: added lines get "\n".
  std::string mixed = "---\r\nmirl-spec: 1\n---\n";
  EXPECT_EQ(proposed(mixed, defaults()),
            "---\r\ncolumns:\n  - {id: todo, name: \"待办\"}\n  - {id: doing, name: \"进行中\"}\n"
            "  - {id: done, name: \"已完成\", type: done}\nmirl-spec: 1\n---\n\n## 待办\n\n## 进行中\n\n## 已完成\n\n");
}

TEST(RewriteColumnSetup, ReusesASelectableDefaultHeading) {
  auto r = rewrite_column_setup("MIRL.md", parsed("---\nmirl-spec: 1\n---\n## 进行中\n- [ ] a\n"), defaults());
  ASSERT_TRUE(r) << fmt_core_error(r.error());
  // Index 1 is the doing column. Its heading stays where it was with its task, and the two missing
  // headings follow it, so body order differs from column order here.
  EXPECT_FALSE(r->columns[1].created);
  EXPECT_TRUE(r->columns[0].created);
  EXPECT_TRUE(r->proposed.ends_with("## 进行中\n- [ ] a\n\n## 待办\n\n## 已完成\n\n")) << r->proposed;
}

TEST(RewriteColumnSetup, DuplicateHeadings) {
  const std::string text = "---\nmirl-spec: 1\n---\n## 进行中\n## 进行中\n## 其他\n";
  auto list = list_column_headings(parsed(text));
  ASSERT_EQ(list.size(), 3u);
  // Both twins are refused, not just the second, because the name no longer points to one heading.
  EXPECT_FALSE(list[0].selectable);
  EXPECT_EQ(list[0].reason, std::string(kReasonDuplicate));
  EXPECT_EQ(list[1].reason, std::string(kReasonDuplicate));
  EXPECT_TRUE(list[2].selectable);
  // Lines count from 1 and include the frontmatter: three lines of it, then headings on 4, 5 and
  // 6.
  EXPECT_EQ(list[2].line, 6u);
  EXPECT_EQ(error_of(text, defaults()),
            "operation would create an invalid task line: 默认列名称与歧义标题冲突，请先选择唯一的现有二级标题。");
}

TEST(RewriteColumnSetup, EmptyColumnsForms) {
  // Just the `[]` is cut out. The space before it and the two after it remain, hence three spaces
  // before the comment, and the new item goes in before `other`.
  EXPECT_EQ(proposed("---\nmirl-spec: 1\ncolumns: []  # later\nother: x\n---\n## A\n", existing({{"A", false}})),
            "---\nmirl-spec: 1\ncolumns:   # later\n  - {id: column1, name: \"A\"}\nother: x\n---\n## A\n");
  const std::string form =
      "operation would create an invalid task line: 暂不支持保真修改此 columns 写法；空列请使用 columns: []。";
  // A bare `columns:` and `~` are YAML nulls. They are refused with the same message, though they
  // too hold no columns.
  EXPECT_EQ(error_of("---\nmirl-spec: 1\ncolumns:\n---\n## A\n", existing({{"A", false}})), form);
  EXPECT_EQ(error_of("---\nmirl-spec: 1\ncolumns: ~\n---\n## A\n", existing({{"A", false}})), form);
  EXPECT_EQ(error_of("---\n{mirl-spec: 1}\n---\n## A\n", existing({{"A", false}})),
            "operation would create an invalid task line: 暂不支持保真修改行内 YAML 映射；请使用块式 frontmatter。");
  // Another key with a flow value is fine.
  EXPECT_EQ(error_of("---\n# c\nmirl-spec: 1\ntags: [a, b]\n---\n## A\n", existing({{"A", false}})), "<ok>");
  // Existing definitions are never merged or replaced, even in defaults mode.
  EXPECT_EQ(error_of("---\nmirl-spec: 1\ncolumns:\n  - {id: a, name: A}\n---\n## A\n", defaults()),
            "operation would create an invalid task line: 当前来源已有列定义；此入口只初始化任务列，不覆盖已有配置。");
}

TEST(RewriteColumnSetup, ExistingMode) {
  const std::string text = "---\nmirl-spec: 1\n---\n## Plan\n- [ ] a\n## Shipped\n- [x] b\n";
  auto r = rewrite_column_setup("MIRL.md", parsed(text), existing({{"Plan", false}, {"Shipped", true}}));
  ASSERT_TRUE(r) << fmt_core_error(r.error());
  // IDs follow the order of selection: the first is column1, the second column2. The body stays as
  // it was, since the chosen headings already exist.
  EXPECT_EQ(r->proposed,
            "---\ncolumns:\n  - {id: column1, name: \"Plan\"}\n  - {id: column2, name: \"Shipped\", type: done}\n"
            "mirl-spec: 1\n---\n## Plan\n- [ ] a\n## Shipped\n- [x] b\n");
  TaskFile after = parsed(r->proposed);
  // Task b sits under Shipped, so reading the proposal back must place it in column2.
  EXPECT_EQ(after.tasks[1].column_id, "column2");

  const std::string count = "operation would create an invalid task line: 请选择 1 至 64 个现有二级标题。";
  EXPECT_EQ(error_of(text, existing({})), count);
  std::string many = "---\nmirl-spec: 1\n---\n";
  std::vector<ColumnHeadingSelection> sel64;
  // Makes 65 headings, H0 to H64, but selects the first 64. That checks the upper bound itself;
  // adding H64 then steps over it.
  for (int i = 0; i < 65; ++i) {
    many += "## H" + std::to_string(i) + "\n";
    if (i < 64) sel64.push_back({"H" + std::to_string(i), false});
  }
  EXPECT_EQ(error_of(many, existing(sel64)), "<ok>");
  sel64.push_back({"H64", false});
  EXPECT_EQ(error_of(many, existing(sel64)), count);
  // The name alone decides what is a duplicate: a different done flag does not make it another
  // choice.
  EXPECT_EQ(error_of(text, existing({{"Plan", false}, {"Plan", true}})),
            "operation would create an invalid task line: 不能重复选择同一个标题。");
  EXPECT_EQ(error_of(text, existing({{"Nope", false}})),
            "operation would create an invalid task line: 所选标题不存在或无法唯一定位，请重新读取来源。");
}

TEST(ListColumnHeadings, Selectability) {
  // The two names straddle the length limit: 512 is accepted and 513 refused.
  const std::string long_name(513, 'x');
  const std::string ok_name(512, 'y');
  const std::string text = "---\nmirl-spec: 1\n---\n"
                           "##   Spaced\n"
                           "  ## Indented\n"
                           "Setext\n------\n\n"
                           "## \n"
                           "## " + long_name + "\n"
                           "## " + ok_name + "\n"
                           "### Three\n"
                           "## **Bold** `code`\n"
                           "```\n## Fenced\n```\n";
  auto list = list_column_headings(parsed(text));
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& o : list) got.emplace_back(o.name, o.selectable);
  // Extra spaces after the marks are fine, but indented, underlined, empty and overlong headings
  // are listed as not selectable. The level-three heading and the one inside the code fence are
  // not listed at all. Inline markup is dropped from the name, so `**Bold** `code`` becomes "Bold
  // code".
  std::vector<std::pair<std::string, bool>> want = {{"Spaced", true},   {"Indented", false}, {"Setext", false},
                                                    {"", false},        {long_name, false},  {ok_name, true},
                                                    {"Bold code", true}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(list[1].reason, std::string(kReasonNotPlain));
  EXPECT_FALSE(list[0].reason);
}

TEST(ListColumnHeadings, BreaksBecomeNewlines) {
  // Both text lines belong to one underlined level-two heading, so one entry is expected and its
  // name spans two lines.
  auto list = list_column_headings(parsed("---\nmirl-spec: 1\n---\nTwo\nlines\n---\n"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Two\nlines");
  EXPECT_FALSE(list[0].selectable);
}

TEST(RewriteColumnSetup, PreviewBudget) {
  // "columns: []" with one chosen heading adds exactly one line.
  auto with_empty = [](int lines) {
    // These are five lines, so the loop starts at 6 and the result has `lines` lines in total,
    // given at least 5.
    std::string s = "---\nmirl-spec: 1\ncolumns: []\n---\n## A\n";
    for (int i = 6; i <= lines; ++i) s += "l\n";
    return s;
  };
  const std::string budget =
      "operation would create an invalid task line: 当前文件超过安全差异预览预算，请先缩小来源文件后重试。";
  EXPECT_EQ(history::split_lines(with_empty(1999)).size(), 1999u);
  // The products count one more than the lines on each side. 1999 old and 2000 new lines give 2000
  // x 2001 = 4,002,000, which is refused; one line fewer gives 1999 x 2000 = 3,998,000, which
  // passes. The limit lies between them.
  EXPECT_EQ(error_of(with_empty(1999), existing({{"A", false}})), budget);  // 2000 x 2001
  EXPECT_EQ(error_of(with_empty(1998), existing({{"A", false}})), "<ok>");  // 1999 x 2000
}

TEST(RewriteColumnSetup, DefaultsAndStartMovesTheTaskBlock) {
  const std::string text =
      "---\nmirl-spec: 1\n---\n"
      "- [ ] first <!--t:aaaaaa-->\n"
      "- [ ] start <!--t:ssssss-->\n"
      "      ↳ why <!--n:ssssss-->\n"
      "  - [ ] sub <!--t:bbbbbb-->\n"
      "- [ ] last <!--t:cccccc-->\n";
  auto r = rewrite_column_setup("MIRL.md", parsed(text), start("ssssss"));
  ASSERT_TRUE(r) << fmt_core_error(r.error());
  // The started task takes its note and its subtask along, with their text and indentation
  // unchanged. The tasks around it close up and stay ahead of the new headings, still in no
  // column.
  EXPECT_EQ(r->proposed,
            "---\ncolumns:\n  - {id: todo, name: \"待办\"}\n  - {id: doing, name: \"进行中\"}\n"
            "  - {id: done, name: \"已完成\", type: done}\nmirl-spec: 1\n---\n"
            "- [ ] first <!--t:aaaaaa-->\n"
            "- [ ] last <!--t:cccccc-->\n"
            "\n## 待办\n\n## 进行中\n"
            "- [ ] start <!--t:ssssss-->\n"
            "      ↳ why <!--n:ssssss-->\n"
            "  - [ ] sub <!--t:bbbbbb-->\n"
            "\n## 已完成\n\n");
  TaskFile after = parsed(r->proposed);
  // The move changes the indexes: first is 0, last 1, start 2 and sub 3, so the parent of sub is
  // 2.
  EXPECT_EQ(after.tasks[2].column_id, "doing");
  EXPECT_EQ(after.tasks[3].parent, 2u);
}

TEST(RewriteColumnSetup, DefaultsAndStartIndentedTask) {
  const std::string text =
      "---\nmirl-spec: 1\n---\n"
      "- [ ] parent <!--t:pppppp-->\n"
      "  - [ ] child <!--t:cccccc-->\n"
      "    - [ ] grandchild <!--t:gggggg-->\n";
  auto r = rewrite_column_setup("MIRL.md", parsed(text), start("cccccc"));
  ASSERT_TRUE(r) << fmt_core_error(r.error());
  // A nested task leaves its parent and becomes top level. Its block loses the two spaces child
  // had, so grandchild goes from four spaces to two and keeps its place under child.
  EXPECT_NE(r->proposed.find("## 进行中\n- [ ] child <!--t:cccccc-->\n  - [ ] grandchild <!--t:gggggg-->\n"),
            std::string::npos)
      << r->proposed;
}

TEST(RewriteColumnSetup, DefaultsAndStartRefusals) {
  const std::string text = "---\nmirl-spec: 1\n---\n- [x] done <!--t:dddddd-->\n- [ ] open <!--t:oooooo-->\n";
  // The form of the ID is checked apart from its existence: five characters or capitals are
  // invalid, while the well-formed zzzzzz is merely not found.
  EXPECT_EQ(error_of(text, start("abcde")), "invalid task ID `abcde`; expected at least 6 lowercase base36 characters");
  EXPECT_EQ(error_of(text, start("ABCDEF")), "invalid task ID `ABCDEF`; expected at least 6 lowercase base36 characters");
  EXPECT_EQ(error_of(text, start("zzzzzz")), "task not found: zzzzzz");
  EXPECT_EQ(error_of(text, start("dddddd")),
            "operation would create an invalid task line: 只能通过此入口推进未归列且未完成的任务，请重新读取当前状态。");
  EXPECT_EQ(error_of(text + "- [ ] again <!--t:oooooo-->\n", start("oooooo")), "duplicate task ID: oooooo");
  // One task without an ID blocks the operation, even though the task asked for has one.
  EXPECT_EQ(error_of(text + "- [ ] no id\n", start("oooooo")),
            "task has no stable ID; select it by index or assign an ID first");
}

TEST(InsertFrontmatter, Table) {
  struct Case {
    std::string in;
    std::string out;
    bool managed;
  };
  // A byte order mark stays first, and added lines take the file's own line ending. In existing
  // frontmatter, mirl-spec goes ahead of the other keys. The flag needs more than an unchanged
  // text: the fourth and fifth cases both come back as they were, but just the fourth, whose task
  // has an ID, counts as managed.
  const Case cases[] = {
      {"", "---\nmirl-spec: 1\n---\n", false},
      {"\xEF\xBB\xBF- [ ] a\r\n", "\xEF\xBB\xBF---\r\nmirl-spec: 1\r\n---\r\n- [ ] a\r\n", false},
      {"---\ntitle: x\n---\n- [ ] a <!--t:aaaaaa-->\n", "---\nmirl-spec: 1\ntitle: x\n---\n- [ ] a <!--t:aaaaaa-->\n",
       false},
      {"---\nmirl-spec: 1\n---\n- [ ] a <!--t:aaaaaa-->\n", "---\nmirl-spec: 1\n---\n- [ ] a <!--t:aaaaaa-->\n", true},
      {"---\nmirl-spec: 1\n---\n- [ ] a\n", "---\nmirl-spec: 1\n---\n- [ ] a\n", false},
      // Only one line break ends the opening line: "---" and a lone CR is no fence.
      {"---\r\r\n- [ ] a\r\n", "---\r\nmirl-spec: 1\r\n---\r\n---\r\r\n- [ ] a\r\n", false},
      {"---\r\ntitle: x\r\n---\r\n- [ ] a\r\n", "---\r\nmirl-spec: 1\r\ntitle: x\r\n---\r\n- [ ] a\r\n", false},
  };
  for (const auto& c : cases) {
    auto r = project::insert_frontmatter(c.in);
    ASSERT_TRUE(r) << c.in << ": " << fmt_core_error(r.error());
    EXPECT_EQ(r->file.text, c.out);
    EXPECT_EQ(r->already_managed, c.managed) << c.in;
  }
  auto unterminated = project::insert_frontmatter("---\ntitle: x\n");
  ASSERT_FALSE(unterminated);
  EXPECT_EQ(fmt_core_error(unterminated.error()), "invalid frontmatter: unterminated frontmatter");
  // Two fences with nothing between them hold no mapping, so this is an error and not a place to
  // insert the key.
  auto empty = project::insert_frontmatter("---\n---\n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(fmt_core_error(empty.error()), "invalid frontmatter: frontmatter must be a mapping");
  // With no bytes to mix in, 64-bit FNV-1a leaves its starting value, which is this one.
  EXPECT_EQ(project::content_hash_hex(""), "cbf29ce484222325");
}

// A conflict marker is reported on its line in the file as it is, not in
// the adoption view with the frontmatter lines added.
TEST(InsertFrontmatter, ConflictMarkerLineIsTheFilesOwn) {
  const std::pair<std::string, int> cases[] = {
      {"- [ ] a\n<<<<<<< ours\n", 2},
      {"\xEF\xBB\xBF=======\r\n", 1},
      {"---\ntitle: x\n---\n- [ ] a\n>>>>>>> theirs\n", 5},
      {"---\nmirl-spec: 1\n---\n=======\n", 4},
  };
  for (const auto& [text, line] : cases) {
    auto r = project::insert_frontmatter(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(fmt_core_error(r.error()), fmt::format("git conflict marker found on line {}; file is read-only", line))
        << text;
  }
}

}  // namespace
}  // namespace mirl::column_setup
