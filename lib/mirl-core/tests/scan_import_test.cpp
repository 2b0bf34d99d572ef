/*
 * Turns scan reports into tasks inside a task file's text and reads the result back. Each case
 * parses a file made of kHead and a body, passes it with a report and a source of random bytes to
 * render_scan_import, and compares the new text or the tasks parsed from it. Replacing the random
 * source makes the IDs predictable, or makes them collide or fail on purpose. The last tests cover
 * the other direction, where a file's tasks give keys for spotting duplicates and task files are
 * left out of the Markdown scan.
 */
#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mirl/scan.hpp"

namespace mirl::scan {
namespace {

using parse::TaskFile;

// A parse error marks the test as failed but does not stop it. The caller then gets an empty
// TaskFile, so its own checks run on a valid object.
TaskFile parsed(std::string text) {
  auto f = parse::parse_task_file(std::move(text));
  if (!f) ADD_FAILURE() << fmt_core_error(f.error());
  return f ? std::move(*f) : TaskFile{};
}

// Fills every byte of the n-th draw with n, so IDs come out "000000",
// "111111", ... in the order they are drawn.
RandomFill counting_fill() {
  // The counter lives inside the returned function, so each call of counting_fill starts again at
  // zero and cases do not influence one another.
  return [n = std::uint8_t{0}](std::span<std::uint8_t> out) mutable -> Result<void> {
    std::fill(out.begin(), out.end(), n++);
    return {};
  };
}

const std::string kHead =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n";

// One finding of each kind, with the checkbox already ticked. Their order and content are fixed by
// kBlock, which has to change along with them.
ScanReport two_findings() {
  ScanReport r;
  r.loose_checkboxes.push_back({"notes/a.md", 3, "ship it", true});
  r.code_comments.push_back({"src/lib.rs", 7, "TODO", "fix parser"});
  return r;
}

// The exact text for two_findings under counting_fill. A note repeats the ID of its task, so two
// findings use two draws. There is no final line break, because what follows depends on where the
// block lands.
const std::string kBlock =
    "- [x] ship it <!--t:000000--> #scan-md\n"
    "      \xE2\x86\xB3 \xE6\x9D\xA5\xE6\xBA\x90 notes/a.md:3 <!--n:000000-->\n"
    "- [ ] fix parser <!--t:111111--> #scan-todo\n"
    "      \xE2\x86\xB3 \xE6\x9D\xA5\xE6\xBA\x90 src/lib.rs:7 <!--n:111111-->";

// The block goes behind the last line of the section that is not blank, and the blank lines after
// it stay. One more is added if the section is found: two blank lines before "## Done" become
// three, and none becomes one. An unknown column sends the block to the end of the file with no
// blank line added, and a missing final break is supplied first.
TEST(ScanImport, PlacesTheBlockAfterTheSectionsLastLine) {
  struct Case {
    const char* name;
    std::string body;
    const char* column;
    std::string want_body;
  };
  const std::vector<Case> cases = {
      {"section ending in blank lines", "\n## Todo\n\n- [ ] old <!--t:abc123-->\n\n\n## Done\n", "todo",
       "\n## Todo\n\n- [ ] old <!--t:abc123-->\n" + kBlock + "\n\n\n\n## Done\n"},
      {"last column up to the end", "\n## Todo\n\n## Done\n\n- [x] old <!--t:abc123-->\n\n", "done",
       "\n## Todo\n\n## Done\n\n- [x] old <!--t:abc123-->\n" + kBlock + "\n\n\n"},
      {"empty section", "\n## Todo\n## Done\n", "todo", "\n## Todo\n" + kBlock + "\n\n## Done\n"},
      {"unknown column, final break", "\n## Todo\n", "later", "\n## Todo\n" + kBlock + "\n"},
      {"unknown column, no final break", "\n## Todo", "later", "\n## Todo\n" + kBlock + "\n"},
  };
  for (const auto& c : cases) {
    const TaskFile file = parsed(kHead + c.body);
    auto got = render_scan_import(file, two_findings(), c.column, counting_fill());
    ASSERT_TRUE(got) << c.name << ": " << fmt_core_error(got.error());
    // Compares the whole file, so a change outside the inserted block fails too.
    EXPECT_EQ(*got, kHead + c.want_body) << c.name;
  }
}

TEST(ScanImport, NewTasksReadBackInTheColumnWithTheirNotes) {
  const TaskFile file = parsed(kHead + "\n## Todo\n\n- [ ] old <!--t:abc123-->\n\n## Done\n");
  auto got = render_scan_import(file, two_findings(), "todo", counting_fill());
  ASSERT_TRUE(got) << fmt_core_error(got.error());
  const TaskFile back = parsed(*got);
  ASSERT_EQ(back.tasks.size(), 3u);
  EXPECT_EQ(back.tasks[1].body, "ship it");
  EXPECT_TRUE(back.tasks[1].completed);
  EXPECT_EQ(back.tasks[2].body, "fix parser");
  // Index 0 is the task the file already had; the imported ones follow it in the same column.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(back.tasks[i].column_id, "todo");
    ASSERT_TRUE(back.tasks[i].note);
    EXPECT_TRUE(back.tasks[i].note->text.starts_with("\xE6\x9D\xA5\xE6\xBA\x90 "));
  }
  // The value of a tag token comes without its #, unlike the text of the token.
  EXPECT_EQ(back.tasks[2].tokens.back().value, "scan-todo");
}

TEST(ScanImport, CrlfFileGetsACrlfBlock) {
  std::string text = kHead + "\n## Todo\n\n- [ ] old <!--t:abc123-->\n\n## Done\n";
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const TaskFile file = parsed(crlf);
  ASSERT_EQ(file.line_ending, parse::LineEnding::Crlf);
  auto got = render_scan_import(file, two_findings(), "todo", counting_fill());
  ASSERT_TRUE(got) << fmt_core_error(got.error());
  std::size_t crlf_breaks = 0;
  // Steps over both characters of a pair. If the number of pairs equals the number of line feeds,
  // no line feed stands alone.
  for (std::size_t at = got->find("\r\n"); at != std::string::npos; at = got->find("\r\n", at + 2)) ++crlf_breaks;
  EXPECT_EQ(static_cast<std::size_t>(std::count(got->begin(), got->end(), '\n')), crlf_breaks);
  EXPECT_NE(got->find("#scan-md\r\n      \xE2\x86\xB3"), std::string::npos);
  EXPECT_EQ(parsed(*got).line_ending, parse::LineEnding::Crlf);
}

TEST(ScanImport, EmptyReportLeavesTheTextAlone) {
  const TaskFile file = parsed(kHead + "\n## Todo\n\n\n");
  auto got = render_scan_import(file, ScanReport{}, "todo", counting_fill());
  ASSERT_TRUE(got);
  // With nothing to import, even the extra blank lines at the end stay as they are.
  EXPECT_EQ(*got, file.text);
}

TEST(ScanImport, IdsAreFreshAndDistinct) {
  // Every draw is all zeros: each try collides with the one before.
  const RandomFill zeros = [](std::span<std::uint8_t> out) -> Result<void> {
    std::fill(out.begin(), out.end(), 0);
    return {};
  };
  // The file already uses six zeros. As each collision makes the ID one digit longer, the three
  // findings end up with seven, eight and nine zeros.
  const TaskFile file = parsed(kHead + "\n## Todo\n\n- [ ] old <!--t:000000-->\n");
  ScanReport r = two_findings();
  r.code_comments.push_back({"src/lib.rs", 9, "HACK", "third"});
  auto got = render_scan_import(file, r, "todo", zeros);
  ASSERT_TRUE(got) << fmt_core_error(got.error());
  const TaskFile back = parsed(*got);
  std::set<std::string> ids;
  for (const auto& t : back.tasks) {
    ASSERT_TRUE(t.id);
    ids.insert(*t.id);
    // The task that was in the file has no note, so it is left out of the note checks.
    if (*t.id != "000000") {
      ASSERT_TRUE(t.note) << *t.id;
      EXPECT_TRUE(t.note->text.find(":") != std::string::npos);
    }
  }
  EXPECT_EQ(ids, (std::set<std::string>{"000000", "0000000", "00000000", "000000000"}));
}

TEST(ScanImport, FailingRandomSourceFails) {
  const TaskFile file = parsed(kHead + "\n## Todo\n");
  const RandomFill broken = [](std::span<std::uint8_t>) -> Result<void> {
    return std::unexpected(CoreError::with_text(ErrorKind::RandomSource, "no entropy"));
  };
  auto got = render_scan_import(file, two_findings(), "todo", broken);
  ASSERT_FALSE(got);
  // The source's own error has to come through, not a general one about the import.
  EXPECT_EQ(got.error().kind, ErrorKind::RandomSource);
}

TEST(ScanImport, OutsideTextCannotBreakTheTaskOrNoteLine) {
  const TaskFile file = parsed(kHead + "\n## Todo\n\n## Done\n");
  ScanReport r;
  r.code_comments.push_back({"a\nb.rs", 1, "TODO", "fix <!--t:abc123--> #y"});
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  r.loose_checkboxes.push_back({"x\r\xC2\x85y.md", 2, "a\xE2\x80\xA8" "b\tc <!--->", false});
  auto got = render_scan_import(file, r, "todo", counting_fill());
  ASSERT_TRUE(got) << fmt_core_error(got.error());
  EXPECT_EQ(got->find("<!--t:abc123"), std::string::npos);
  const TaskFile back = parsed(*got);
  ASSERT_EQ(back.tasks.size(), 2u);
  for (const auto& t : back.tasks) {
    // Exactly one ID per task, the one written by the import. A second would mean that the comment
    // in the scanned text was taken for an ID.
    EXPECT_EQ(std::count_if(t.tokens.begin(), t.tokens.end(),
                            [](const parse::TaskToken& k) { return k.kind == parse::TokenKind::StableId; }),
              1);
    EXPECT_EQ(t.column_id, "todo");
    ASSERT_TRUE(t.note) << t.body;
  }
  // The checkbox comes first although it was added to the report last. Each line-breaking
  // character turns into one space, which is why the path below has two, and comment marks are
  // broken up by spaces.
  EXPECT_EQ(back.tasks[0].body, "a b c <!- - ->");
  EXPECT_EQ(back.tasks[0].note->text, "\xE6\x9D\xA5\xE6\xBA\x90 x  y.md:2");
  // A trailing word that reads as metadata stays a token of the task.
  EXPECT_EQ(back.tasks[1].body, "fix <!- -t:abc123- ->");
  EXPECT_EQ(back.tasks[1].tokens.front().text, "#y");
  EXPECT_EQ(back.tasks[1].note->text, "\xE6\x9D\xA5\xE6\xBA\x90 a b.rs:1");
}

// Inside an open fence or HTML block the new lines would be plain content, not tasks. The import
// reads its result back and returns an error in that case. The message names the column if the
// file has it and speaks of the file as a whole if not.
TEST(ScanImport, TasksSwallowedByTheFileAreRefused) {
  struct Case {
    const char* name;
    std::string body;
    const char* column;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"open fence at the end of the column", "\n## Todo\n\n## Done\n\n```\ncode\n", "done",
       "operation would create an invalid task line: imported tasks would not read back in column done; check it for "
       "an unclosed code block"},
      {"open HTML block", "\n## Todo\n\n<div>\n\n## Done\n", "todo",
       "operation would create an invalid task line: imported tasks would not read back in column todo; check it for "
       "an unclosed code block"},
      {"open fence, no such column", "\n## Todo\n\n~~~\n", "later",
       "operation would create an invalid task line: imported tasks would not read back as tasks; check the file for "
       "an unclosed code block"},
  };
  for (const auto& c : cases) {
    const TaskFile file = parsed(kHead + c.body);
    auto got = render_scan_import(file, two_findings(), c.column, counting_fill());
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(fmt_core_error(got.error()), c.message) << c.name;
  }
}

TEST(ScanKeys, EveryTaskBodyNormalised) {
  const TaskFile file =
      parsed(kHead + "\n## Todo\n\n- [ ] Fix the Parser! <!--t:abc123--> #bug\n  - [x] second_task\n");
  // Subtasks count as well, while the ID and the tag are not part of the body. Case, punctuation
  // and the underscore are folded away, so second_task gives "second task".
  EXPECT_EQ(existing_task_keys(file), (TaskKeys{"fix the parser", "second task"}));
}

TEST(ScanMarkdown, TaskFilesGiveNothing) {
  ScanReport r;
  scan_markdown_checkboxes("MIRL.md", kHead + "\n## Todo\n\n- [ ] loose looking\n", {}, r);
  EXPECT_TRUE(r.loose_checkboxes.empty());
  // A frontmatter that is not a task file's does not hide the boxes.
  scan_markdown_checkboxes("doc.md", "---\ntitle: x\n---\n- [ ] real\n", {}, r);
  ASSERT_EQ(r.loose_checkboxes.size(), 1u);
  // The line number counts from the top of the file, with the three frontmatter lines included.
  EXPECT_EQ(r.loose_checkboxes[0].line, 4u);
}

}  // namespace
}  // namespace mirl::scan
