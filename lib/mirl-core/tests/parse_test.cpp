#include "mirl/parse.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "util/text.hpp"

namespace mirl::parse {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(MIRL_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TaskFile parse_ok(std::string text) {
  auto r = parse_task_file(std::move(text));
  EXPECT_TRUE(r.has_value()) << (r ? "" : fmt_core_error(r.error()));
  return r ? std::move(*r) : TaskFile{};
}

std::string slice(const TaskFile& f, ByteRange r) { return std::string(r.slice(f.text)); }

TEST(ParseTaskFile, ExampleFileParsesAsDescribed) {
  TaskFile f = parse_ok(read_fixture("parse/example.md"));
  ASSERT_EQ(f.tasks.size(), 3u);
  EXPECT_EQ(f.frontmatter.completion_policy, CompletionPolicy::Strict);
  ASSERT_EQ(f.frontmatter.columns.size(), 2u);
  EXPECT_EQ(f.frontmatter.columns[1].type, "done");
  ASSERT_EQ(f.columns.size(), 2u);
  EXPECT_EQ(slice(f, f.columns[0].heading_line_range), "## Todo\n");
  EXPECT_EQ(f.columns[0].section_range.end, f.columns[1].heading_line_range.start);
  EXPECT_EQ(f.columns[1].section_range.end, f.text.size());

  const Task& ship = f.tasks[0];
  EXPECT_EQ(ship.body, "Ship the importer");
  EXPECT_EQ(ship.id, "a1b2c3");
  EXPECT_EQ(ship.column_id, "todo");
  EXPECT_EQ(ship.indent_level, 0u);
  EXPECT_FALSE(ship.parent);
  EXPECT_EQ(ship.children, std::vector<std::size_t>{1});
  ASSERT_EQ(ship.tokens.size(), 4u);
  EXPECT_EQ(ship.tokens[0].kind, TokenKind::StableId);
  EXPECT_EQ(ship.tokens[1].kind, TokenKind::Tag);
  EXPECT_EQ(ship.tokens[1].value, "release");
  EXPECT_EQ(ship.tokens[2].kind, TokenKind::Priority);
  EXPECT_EQ(ship.tokens[2].number, 1);
  EXPECT_EQ(ship.tokens[3].kind, TokenKind::Due);
  EXPECT_EQ(ship.tokens[3].value, "2025-03-01");
  EXPECT_FALSE(ship.completed);
  EXPECT_FALSE(ship.note);

  const Task& header = f.tasks[1];
  EXPECT_EQ(header.body, "Parse the legacy header");
  EXPECT_EQ(header.indent, "  ");
  EXPECT_EQ(header.indent_level, 1u);
  EXPECT_EQ(header.parent, 0u);
  EXPECT_EQ(header.column_id, "todo");
  ASSERT_EQ(header.tokens.size(), 3u);
  EXPECT_EQ(header.tokens[1].kind, TokenKind::Assignee);
  EXPECT_EQ(header.tokens[1].value, "ops");
  EXPECT_EQ(header.tokens[2].kind, TokenKind::Progress);
  EXPECT_EQ(header.tokens[2].number, 40);
  ASSERT_TRUE(header.note);
  EXPECT_EQ(header.note->text, "header layout confirmed with ops");
  EXPECT_EQ(header.note->indent, "        ");
  EXPECT_EQ(slice(f, header.note->line_range), "        ↳ header layout confirmed with ops <!--n:d4e5f6-->");
  EXPECT_EQ(slice(f, header.note->line_with_break_range),
            "        ↳ header layout confirmed with ops <!--n:d4e5f6-->\n");

  const Task& ci = f.tasks[2];
  EXPECT_TRUE(ci.completed);
  EXPECT_EQ(ci.box_char, 'x');
  EXPECT_EQ(ci.column_id, "done");
  EXPECT_EQ(ci.body, "Set up CI");
  ASSERT_EQ(ci.tokens.size(), 2u);
  EXPECT_EQ(ci.tokens[1].kind, TokenKind::DoneDate);
  EXPECT_EQ(ci.tokens[1].value, "2025-02-10");

  ASSERT_EQ(f.nonstandard_checkboxes.size(), 1u);
  EXPECT_EQ(f.nonstandard_checkboxes[0].line, 14u);
  EXPECT_EQ(f.nonstandard_checkboxes[0].text, "- [-] Old idea");
  EXPECT_EQ(slice(f, f.nonstandard_checkboxes[0].range), "- [-] Old idea");

  // Every range slices back to its text.
  EXPECT_EQ(slice(f, ship.line_range),
            "- [ ] Ship the importer <!--t:a1b2c3--> #release !1 📅2025-03-01");
  EXPECT_EQ(slice(f, ship.line_with_break_range), slice(f, ship.line_range) + "\n");
  EXPECT_EQ(slice(f, ship.checkbox_range), "[ ]");
  EXPECT_EQ(slice(f, ship.body_range), "Ship the importer");
  EXPECT_EQ(slice(f, ship.metadata_range), "<!--t:a1b2c3--> #release !1 📅2025-03-01");
  EXPECT_EQ(slice(f, ci.checkbox_range), "[x]");
  for (const Task& t : f.tasks) {
    EXPECT_EQ(slice(f, t.body_range), t.body);
    for (const auto& tok : t.tokens) EXPECT_EQ(slice(f, tok.range), tok.text);
  }
  EXPECT_EQ(f.frontmatter_text, slice(f, f.frontmatter_range));
  EXPECT_TRUE(f.frontmatter_text.starts_with("mirl-spec: 1\n"));
  EXPECT_EQ(f.text.substr(f.body_start, 9), "\n## Todo\n");
  EXPECT_EQ(f.line_ending, LineEnding::Lf);
  EXPECT_FALSE(f.has_bom);
  EXPECT_TRUE(f.ends_with_newline);
}

}  // namespace
}  // namespace mirl::parse
