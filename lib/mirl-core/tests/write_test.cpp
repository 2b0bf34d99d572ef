/*
 * Parses small Markdown task files, applies edit operations to them and compares the resulting
 * text byte for byte, or the formatted error with its exact wording. Operations name tasks by
 * their zero-based position in document order, children counted, and the positions refer to the
 * file as parsed, not to the result of an earlier operation in the same call. Three helpers carry
 * most cases: one parses, one returns the edited text, one returns the error. The last part works
 * on a real file, where an edit must also match the revision that was loaded.
 */
#include "mirl/write.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace mirl::write {
namespace {

using parse::parse_task_file;
using parse::TokenKind;

// Three columns, of which done carries the type that makes a move into it complete tasks. The line
// breaks are LF, so a test that appends CRLF lines to this head gets a file with mixed endings.
const std::string kHead =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n"
    "  - {id: done, name: Done, type: done}\n---\n";

// A text that does not parse is recorded as a failure and gives an empty TaskFile, so the test
// runs on; its later comparisons then fail too.
TaskFile parsed(std::string text) {
  auto r = parse_task_file(std::move(text));
  EXPECT_TRUE(r) << (r ? "" : fmt_core_error(r.error()));
  return r ? std::move(*r) : TaskFile{};
}

// Runs the operations in a single call against the unchanged parse, so one TaskFile can serve many
// independent expectations. The placeholder returned on failure cannot equal an expected file,
// which starts with frontmatter.
std::string apply(const TaskFile& f, std::vector<EditOp> ops) {
  auto r = apply_edit_ops(f, ops);
  EXPECT_TRUE(r) << (r ? "" : fmt_core_error(r.error()));
  return r ? *r : std::string("<error>");
}

// An operation that unexpectedly succeeds yields a marker that matches no error message, so the
// comparison at the caller fails and shows it.
std::string error_of(const TaskFile& f, std::vector<EditOp> ops) {
  auto r = apply_edit_ops(f, ops);
  return r ? std::string("<ok>") : fmt_core_error(r.error());
}

// Checks that an edit in the middle of a big file leaves the bytes on both sides alone, with a
// byte order mark in front and CRLF breaks throughout.
TEST(ApplyEditOps, LargeCrlfFileWithBomChangesOnlyTheTaskLine) {
  std::string text = "\xEF\xBB\xBF" + kHead;
  for (auto& c : std::string(kHead)) (void)c;
  std::string crlf;
  text += "## Todo\n";
  // Starting the number at 100000 gives each ID the same seven characters, above the minimum of
  // six; task 2500 gets t102500, which the expected lines below spell out.
  for (int i = 0; i < 5000; ++i) text += "- [ ] task " + std::to_string(i) + " <!--t:t" + std::to_string(100000 + i) + "-->\n";
  // The conversion runs over the finished text, so the frontmatter gets CRLF as well as the task
  // lines.
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  TaskFile f = parsed(crlf);
  ASSERT_EQ(f.tasks.size(), 5000u);
  const std::size_t k = 2500;
  const auto& t = f.tasks[k];
  // The line range ends before the line break. The text kept after it therefore begins with CRLF,
  // and the expected lines below carry no break of their own.
  const std::string before = crlf.substr(0, t.line_range.start);
  const std::string after = crlf.substr(t.line_range.end);

  struct Case {
    EditOp op;
    std::string line;
  };
  // The first two cases change part of the line and must keep the ID marker. The third finds no
  // priority to replace, so the token goes to the end of the line, behind the marker and one
  // space.
  const Case cases[] = {
      {EditCheckbox{k, true}, "- [x] task 2500 <!--t:t102500-->"},
      {EditBody{"renamed task", k}, "- [ ] renamed task <!--t:t102500-->"},
      {EditToken{"!2", {TokenKind::Priority, "", "", 2}, k}, "- [ ] task 2500 <!--t:t102500--> !2"},
  };
  for (const auto& c : cases) {
    std::string out = apply(f, {c.op});
    // Guards the unsigned subtractions below: an output shorter than the two kept parts would wrap
    // around to a huge length.
    ASSERT_GE(out.size(), before.size() + after.size());
    EXPECT_EQ(out.substr(0, before.size()), before);
    EXPECT_EQ(out.substr(out.size() - after.size()), after);
    EXPECT_EQ(out.substr(before.size(), out.size() - before.size() - after.size()), c.line);
  }
}

// A token replaces the first one of its kind on the line; if there is none, it is appended with a
// single separating space.
TEST(EditToken, ReplaceFirstOfKindOrAppend) {
  // Four situations by index: two priorities, no priority, no priority but a trailing space, and
  // an empty body.
  TaskFile f = parsed(kHead + "- [ ] a !3 #x !4\n- [ ] b #x\n- [ ] c #x \n- [ ] \n");
  const TokenValue pri{TokenKind::Priority, "", "", 1};
  // Only !3 becomes !1; the later !4 stays although it is of the same kind.
  EXPECT_EQ(apply(f, {EditToken{"!1", pri, 0}}), kHead + "- [ ] a !1 #x !4\n- [ ] b #x\n- [ ] c #x \n- [ ] \n");
  EXPECT_EQ(apply(f, {EditToken{"!1", pri, 1}}), kHead + "- [ ] a !3 #x !4\n- [ ] b #x !1\n- [ ] c #x \n- [ ] \n");
  // The line already ends in a space, so the token goes straight after it and no second space
  // appears.
  EXPECT_EQ(apply(f, {EditToken{"!1", pri, 2}}), kHead + "- [ ] a !3 #x !4\n- [ ] b #x\n- [ ] c #x !1\n- [ ] \n");
  // A line that ends at its body start gets no space.
  EXPECT_EQ(apply(f, {EditToken{"!1", pri, 3}}), kHead + "- [ ] a !3 #x !4\n- [ ] b #x\n- [ ] c #x \n- [ ] !1\n");
}

// The token text is checked before it reaches the line, and stable IDs have a rule of their own
// with its own message.
TEST(EditToken, RefusesWhitespaceAndMalformedIds) {
  TaskFile f = parsed(kHead + "- [ ] a\n");
  EXPECT_EQ(error_of(f, {EditToken{"#a b", {TokenKind::Tag, "a b", "", 0}, 0}}),
            "operation would create an invalid task line: metadata token contains whitespace");
  // An empty token gets the same message as one that contains whitespace.
  EXPECT_EQ(error_of(f, {EditToken{"", {TokenKind::Tag, "", "", 0}, 0}}),
            "operation would create an invalid task line: metadata token contains whitespace");
  EXPECT_EQ(error_of(f, {EditToken{"<!--t:ABC123-->", {TokenKind::StableId, "ABC123", "", 0}, 0}}),
            "invalid task ID `ABC123`; expected at least 6 lowercase base36 characters");
  // The value abc123 is well formed by itself, but the marker text has a space before its end. The
  // text has to agree with the value, and the ID message wins over the whitespace one.
  EXPECT_EQ(error_of(f, {EditToken{"<!--t:abc123 -->", {TokenKind::StableId, "abc123", "", 0}, 0}}),
            "invalid task ID `abc123`; expected at least 6 lowercase base36 characters");
  EXPECT_EQ(apply(f, {EditToken{"<!--t:abc123-->", {TokenKind::StableId, "abc123", "", 0}, 0}}),
            kHead + "- [ ] a <!--t:abc123-->\n");
  // The file has one task, so index 1 is out of range and is reported as an invalid range.
  EXPECT_EQ(error_of(f, {EditToken{"#x", {TokenKind::Tag, "x", "", 0}, 1}}), "invalid edit range");
}

// The first number picks the task, the second the token within that task.
TEST(DropToken, TakesOneSeparatingSpace) {
  TaskFile f = parsed(kHead + "- [ ] a #x  #y\n- [ ] #only\n");
  EXPECT_EQ(apply(f, {DropToken{0, 0}}), kHead + "- [ ] a  #y\n- [ ] #only\n");
  // Two spaces stand before #y and one goes with it, so the line keeps a trailing space after #x.
  EXPECT_EQ(apply(f, {DropToken{0, 1}}), kHead + "- [ ] a #x \n- [ ] #only\n");
  // A token at the body's start keeps the space after the box.
  EXPECT_EQ(apply(f, {DropToken{1, 0}}), kHead + "- [ ] a #x  #y\n- [ ] \n");
  EXPECT_EQ(error_of(f, {DropToken{0, 2}}), "invalid edit range");
}

// A note is a line of its own below the task and repeats the task's ID in its marker, which is why
// a task without an ID cannot have one written.
TEST(EditNote, WritesInsertsAndRefuses) {
  TaskFile f = parsed(kHead + "- [ ] a <!--t:aaaaaa-->\n  - [ ] b <!--t:bbbbbb-->\n- [ ] c\n");
  // The note is indented six columns deeper than its task, the width of the list marker and box:
  // task b sits at 2, so its note starts at 8. It goes directly below b, ahead of the next task.
  EXPECT_EQ(apply(f, {EditNote{"why", 1}}),
            kHead + "- [ ] a <!--t:aaaaaa-->\n  - [ ] b <!--t:bbbbbb-->\n        ↳ why <!--n:bbbbbb-->\n- [ ] c\n");
  EXPECT_EQ(error_of(f, {EditNote{"why", 2}}), "task has no stable ID; select it by index or assign an ID first");
  // Text made up of spaces counts as empty.
  EXPECT_EQ(error_of(f, {EditNote{"  ", 0}}), "operation would create an invalid task line: note text is empty");
  // Note text shares its line with an HTML comment that holds the ID, so an opening marker inside
  // the text is refused.
  EXPECT_EQ(error_of(f, {EditNote{"a <!-- b", 0}}),
            "operation would create an invalid task line: note text must not contain HTML comment markers");
  EXPECT_EQ(error_of(f, {EditNote{"a\nb", 0}}),
            "operation would create an invalid task line: task fields must remain on one line");
  // DropNote without a note leaves the text as read.
  EXPECT_EQ(apply(f, {DropNote{0}}), f.text);

  // The file ends without a line break. One is put between task and note, and the result again
  // ends without one.
  TaskFile last = parsed(kHead + "- [ ] a <!--t:aaaaaa-->");
  EXPECT_EQ(apply(last, {EditNote{"n", 0}}), kHead + "- [ ] a <!--t:aaaaaa-->\n      ↳ n <!--n:aaaaaa-->");

  // The head uses LF and the task lines CRLF, so the written note has to follow the lines around
  // it and not the start of the file.
  TaskFile with = parsed(kHead + "- [ ] a <!--t:aaaaaa-->\r\n      ↳ old <!--n:aaaaaa-->\r\n- [ ] c\r\n");
  EXPECT_EQ(apply(with, {EditNote{"new", 0}}),
            kHead + "- [ ] a <!--t:aaaaaa-->\r\n      ↳ new <!--n:aaaaaa-->\r\n- [ ] c\r\n");
  // Dropping the note removes its line break too, so no blank line is left between the tasks.
  EXPECT_EQ(apply(with, {DropNote{0}}), kHead + "- [ ] a <!--t:aaaaaa-->\r\n- [ ] c\r\n");
}

// Setting the policy touches just the value of the key, or adds one line at the end of the
// frontmatter if the key is absent.
TEST(EditCompletionPolicy, InsertsReplacesAndRefuses) {
  TaskFile f = parsed("---\nmirl-spec: 1\n---\nbody\n");
  EXPECT_EQ(apply(f, {EditCompletionPolicy{CompletionPolicy::Strict}}),
            "---\nmirl-spec: 1\ncompletion-policy: strict\n---\nbody\n");
  // The added line takes the CRLF ending of the frontmatter it joins.
  TaskFile crlf = parsed("---\r\nmirl-spec: 1\r\n---\r\n");
  EXPECT_EQ(apply(crlf, {EditCompletionPolicy{CompletionPolicy::Strict}}),
            "---\r\nmirl-spec: 1\r\ncompletion-policy: strict\r\n---\r\n");
  // The quotes around the key, the two spaces and the trailing comment survive; the quotes around
  // the value go, because they belong to the text being replaced.
  TaskFile quoted = parsed("---\nmirl-spec: 1\n'completion-policy': \"strict\"  # keep me\n---\n");
  EXPECT_EQ(apply(quoted, {EditCompletionPolicy{CompletionPolicy::Normal}}),
            "---\nmirl-spec: 1\n'completion-policy': normal  # keep me\n---\n");
  // The same key nested under x is a different key and must stay as it is.
  TaskFile plain = parsed("---\nmirl-spec: 1\ncompletion-policy: normal # c\nx:\n  completion-policy: y\n---\n");
  EXPECT_EQ(apply(plain, {EditCompletionPolicy{CompletionPolicy::Strict}}),
            "---\nmirl-spec: 1\ncompletion-policy: strict # c\nx:\n  completion-policy: y\n---\n");
  // An empty value does not parse as a policy either, so build the file
  // around a key that YAML reads as null under another spelling.
  TaskFile empty = f;
  empty.text = "---\nmirl-spec: 1\ncompletion-policy:\n---\n";
  // The copy still has the range of the old text, so it is set by hand: 4 skips the opening fence
  // with its break, and the end stops before the closing fence. Here the text has 40 bytes, so the
  // range is 4 to 36.
  empty.frontmatter_range = {4, empty.text.size() - 4};
  EXPECT_EQ(error_of(empty, {EditCompletionPolicy{CompletionPolicy::Strict}}),
            "invalid frontmatter: completion-policy must be strict or normal");
  // The value starts with a hash after a space, which YAML reads as a comment, so the key is again
  // null.
  empty.text = "---\nmirl-spec: 1\ncompletion-policy: #x\n---\n";
  empty.frontmatter_range = {4, empty.text.size() - 4};
  EXPECT_EQ(error_of(empty, {EditCompletionPolicy{CompletionPolicy::Strict}}),
            "invalid frontmatter: completion-policy must be strict or normal");
}

// Covers where a new line lands for column placements, and the checks on the line itself, which
// must be a single valid task line with at most one ID.
TEST(InsertTaskLine, PositionsAndChecks) {
  TaskFile f = parsed(kHead + "## Todo\n\n## Doing\nDoing text\n----------\n\n## Done\n- [x] d <!--t:dddddd-->\n"
                              "  ↳ n <!--n:dddddd-->\n");
  // Empty ATX column: right after the heading line.
  EXPECT_EQ(apply(f, {InsertTaskLine{{PlacementKind::ColumnStart}, "- [ ] new", "todo"}}),
            kHead + "## Todo\n- [ ] new\n\n## Doing\nDoing text\n----------\n\n## Done\n- [x] d <!--t:dddddd-->\n"
                    "  ↳ n <!--n:dddddd-->\n");
  // column_end after a note.
  std::string end = apply(f, {InsertTaskLine{{PlacementKind::ColumnEnd}, "- [ ] new", "done"}});
  // The end of the column lies past the last task's note; inserting right after the task line
  // would cut the note off from its task.
  EXPECT_TRUE(end.ends_with("  ↳ n <!--n:dddddd-->\n- [ ] new\n")) << end;
  EXPECT_EQ(error_of(f, {InsertTaskLine{{PlacementKind::ColumnStart}, "- [ ] new", "nope"}}), "column not found: nope");
  // A line that is not a list item with a box is refused, and the message quotes the line itself.
  EXPECT_EQ(error_of(f, {InsertTaskLine{{PlacementKind::ColumnStart}, "x [ ] new", "todo"}}),
            "operation would create an invalid task line: x [ ] new");
  EXPECT_EQ(error_of(f, {InsertTaskLine{{PlacementKind::ColumnStart}, "- [ ] a\nb", "todo"}}),
            "operation would create an invalid task line: task fields must remain on one line");
  EXPECT_EQ(error_of(f, {InsertTaskLine{{PlacementKind::ColumnStart}, "- [ ] a <!--t:aaaaaa--> <!--t:bbbbbb-->", "todo"}}),
            "operation would create an invalid task line: multiple stable IDs on one task");
}

// A setext heading takes two lines, so the insertion point is after the underline. A task placed
// between the text and the underline would leave no heading, and the column would lose its start.
TEST(InsertTaskLine, EmptySetextColumnKeepsItsHeading) {
  TaskFile f = parsed("---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\nTodo\n----\n\ntext\n");
  ASSERT_EQ(f.columns.size(), 1u);
  std::string out = apply(f, {InsertTaskLine{{PlacementKind::ColumnStart}, "- [ ] new", "todo"}});
  EXPECT_EQ(out, "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\nTodo\n----\n- [ ] new\n\ntext\n");
  // Parsing the result again shows that the heading still opens the column and that the new task
  // belongs to it.
  TaskFile again = parsed(out);
  ASSERT_EQ(again.tasks.size(), 1u);
  EXPECT_EQ(again.tasks[0].column_id, "todo");
}

// The last line lacks a break, so one is added before the new line; the new line also brings its
// own, and the result ends with a break although the input did not. A note written in the same
// position does not add that final break.
TEST(InsertTaskLine, AfterALastLineWithoutBreak) {
  TaskFile f = parsed(kHead + "## Todo\n- [ ] a");
  EXPECT_EQ(apply(f, {InsertTaskLine{{PlacementKind::After, 0}, "- [ ] b", std::nullopt}}),
            kHead + "## Todo\n- [ ] a\n- [ ] b\n");
}

// The edits of one call are checked together, for overlaps and for offsets that do not fit the
// text.
TEST(ApplyEditOps, RefusesOverlapsAndOffBoundaryRanges) {
  TaskFile f = parsed(kHead + "## Todo\n- [ ] a\n- [ ] b\n");
  // The body lies inside the line that the drop removes, so both operations claim the same bytes.
  EXPECT_EQ(error_of(f, {EditBody{"x", 0}, DropTask{0}}), "edit ranges overlap");
  // Two insertions of whole lines at one offset have no order between them, so the call is refused
  // instead of picking one.
  EXPECT_EQ(error_of(f, {InsertTaskLine{{PlacementKind::Before, 1}, "- [ ] c", std::nullopt},
                         InsertTaskLine{{PlacementKind::Before, 1}, "- [ ] d", std::nullopt}}),
            "edit ranges overlap");
  EXPECT_EQ(error_of(f, {EditCheckbox{7, true}}), "invalid edit range");
  TaskFile odd = parsed(kHead + "- [ ] é\n");
  // The letter takes two bytes in UTF-8, so one byte further is the middle of a character. The
  // ranges held in the TaskFile are checked against the text as well, not just the task index.
  odd.tasks.edit()[0].body_range.start += 1;  // inside "é"
  EXPECT_EQ(error_of(odd, {EditBody{"x", 0}}), "invalid edit range");
  // A body that would add a second ID marker is refused by the re-parse.
  EXPECT_EQ(error_of(f, {EditBody{"x <!--t:aaaaaa--> <!--t:bbbbbb-->", 0}}),
            "operation would create an invalid task line: multiple stable IDs on one task");
}

// On a last line without a break the end of the task line and the end of
// the line with its break are one offset: what continues the line goes
// there first, the new line after it, whatever the order of the operations.
TEST(ApplyEditOps, TokenAndNoteOnALastLineWithoutBreak) {
  TaskFile f = parsed(kHead + "## Todo\n- [ ] a <!--t:aaaaaa-->");
  const std::string expected = kHead + "## Todo\n- [ ] a <!--t:aaaaaa--> ◐40\n      ↳ half <!--n:aaaaaa-->";
  // Both operations insert at the end of the file. The token must continue the task line and the
  // note must start the next one; the same pair in reverse order below has to give the same text.
  EXPECT_EQ(apply(f, {EditToken{"◐40", {TokenKind::Progress, "", "", 40}, 0}, EditNote{"half", 0}}), expected);
  EXPECT_EQ(apply(f, {EditNote{"half", 0}, EditToken{"◐40", {TokenKind::Progress, "", "", 40}, 0}}), expected);
  // Converting the expected text with the same function as the input means that the break inserted
  // before the note must be CRLF too.
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  TaskFile crlf_file = parsed(crlf(kHead + "## Todo\n- [ ] a <!--t:aaaaaa-->"));
  // The note is listed before the token, yet the token ends up on the task line. The checkbox edit
  // lies earlier in that line and does not collide with either.
  EXPECT_EQ(apply(crlf_file, {EditCheckbox{0, true}, EditNote{"ok", 0},
                              EditToken{"🔗a..b", {TokenKind::Evidence, "a", "b", 0}, 0}}),
            crlf(kHead + "## Todo\n- [x] a <!--t:aaaaaa--> 🔗a..b\n      ↳ ok <!--n:aaaaaa-->"));
  // Two new lines at one offset are still an overlap.
  EXPECT_EQ(error_of(f, {InsertTaskLine{{PlacementKind::ColumnEnd, 0}, "- [ ] b", "todo"}, EditNote{"n", 0}}),
            "edit ranges overlap");
}

// An insertion at the first byte of a removed range is not an overlap: the new line is placed in
// front and the removed text then goes.
TEST(ApplyEditOps, InsertionAtTheStartOfAnEditGoesFirst) {
  TaskFile f = parsed(kHead + "## Todo\n- [ ] a\n- [ ] b\n");
  // Index 1 means b in both operations, although the drop is listed first. The effect is that c
  // takes the place of b.
  EXPECT_EQ(apply(f, {DropTask{1}, InsertTaskLine{{PlacementKind::Before, 1}, "- [ ] c", std::nullopt}}),
            kHead + "## Todo\n- [ ] a\n- [ ] c\n");
}

// Dropping a subtree removes the task with its children and their notes; dropping a single task
// takes its own note along.
TEST(DropSubtree, TakesDescendantsAndNotes) {
  TaskFile f = parsed(kHead + "- [ ] a <!--t:aaaaaa-->\n  - [ ] b <!--t:bbbbbb-->\n    ↳ n <!--n:bbbbbb-->\n- [ ] c\n");
  EXPECT_EQ(apply(f, {DropSubtree{0}}), kHead + "- [ ] c\n");
  EXPECT_EQ(apply(f, {DropTask{1}}), kHead + "- [ ] a <!--t:aaaaaa-->\n- [ ] c\n");
}

// One row of a move table: a name for failure messages, the input, the move and what must come
// out.
struct MoveCase {
  const char* name;
  std::string text;
  // The initialisers below give, in order, the placement, the destination column, the completion
  // note, the evidence range and the index of the task to move. Column placements can leave out
  // the neighbour index.
  MoveSubtree op;
  std::string expected;  // or the error message
  // Set only in rows whose expected text is an error message; the others leave it out.
  bool error = false;
};

// Entering the done column checks the whole subtree and removes progress and failure tokens, while
// tags stay; leaving it unchecks the whole subtree. An old note travels with a task that stays
// open and is dropped when its task is newly completed, unless a completion note takes its place.
TEST(MoveSubtree, Table) {
  const std::string h = kHead;
  // Indentation shifts as a unit to match the neighbour. With a, a1, b and b1 as tasks 0 to 3,
  // moving a before 3 puts it at the 2 columns of b1, and a1 goes from 2 to 4. A move to a column
  // start shifts the other way: p goes from 2 to 0 and its note from 5 to 3. Naming the task
  // itself as neighbour keeps it in place, so only its completion can change; naming another task
  // of its subtree is an error.
  const MoveCase cases[] = {
      {"done to open clears parent and children",
       h + "## Todo\n## Done\n- [x] p\n  - [x] c1\n  - [X] c2\n",
       {{PlacementKind::ColumnStart}, "todo", std::nullopt, std::nullopt, 0},
       h + "## Todo\n- [ ] p\n  - [ ] c1\n  - [ ] c2\n## Done\n"},
      {"open to done checks all and drops progress and failure",
       h + "## Todo\n- [ ] p ◐40\n  - [ ] c1 ⚠2025-01-01 #k\n  - [x] c2\n## Done\n",
       {{PlacementKind::ColumnEnd}, "done", std::nullopt, std::nullopt, 0},
       h + "## Todo\n## Done\n- [x] p\n  - [x] c1 #k\n  - [x] c2\n"},
      {"old note dropped when newly completed",
       h + "## Todo\n- [ ] p <!--t:pppppp-->\n  ↳ old <!--n:pppppp-->\n## Done\n",
       {{PlacementKind::ColumnEnd}, "done", std::nullopt, std::nullopt, 0},
       h + "## Todo\n## Done\n- [x] p <!--t:pppppp-->\n"},
      {"completion note replaces the old one",
       h + "## Todo\n- [ ] p <!--t:pppppp-->\n  ↳ old <!--n:pppppp-->\n## Done\n",
       {{PlacementKind::ColumnEnd}, "done", std::string("shipped"), EvidenceRange{"abc", "def"}, 0},
       h + "## Todo\n## Done\n- [x] p <!--t:pppppp--> 🔗abc..def\n      ↳ shipped <!--n:pppppp-->\n"},
      {"notes of moved open tasks travel, re-indented",
       h + "## Todo\n  - [ ] p <!--t:pppppp-->\n     ↳ n <!--n:pppppp-->\n## Doing\n",
       {{PlacementKind::ColumnStart}, "doing", std::nullopt, std::nullopt, 0},
       h + "## Todo\n## Doing\n- [ ] p <!--t:pppppp-->\n   ↳ n <!--n:pppppp-->\n"},
      {"itself as neighbour rewrites nothing",
       h + "## Todo\n- [ ] a\n- [ ] b\n",
       {{PlacementKind::Before, 1}, "todo", std::nullopt, std::nullopt, 1},
       h + "## Todo\n- [ ] a\n- [ ] b\n"},
      {"itself as neighbour into done rewrites in place",
       h + "## Todo\n- [ ] a\n- [ ] b\n## Done\n",
       {{PlacementKind::Before, 0}, "done", std::nullopt, std::nullopt, 0},
       h + "## Todo\n- [x] a\n- [ ] b\n## Done\n"},
      {"block ending the file without a break stays so",
       h + "## Todo\n- [ ] a\n## Done\n- [ ] b",
       {{PlacementKind::Before, 1}, "done", std::nullopt, std::nullopt, 1},
       h + "## Todo\n- [ ] a\n## Done\n- [x] b"},
      {"moved after a later task",
       h + "## Todo\n- [ ] a\n  - [ ] a1\n- [ ] b\n",
       {{PlacementKind::After, 2}, "todo", std::nullopt, std::nullopt, 0},
       h + "## Todo\n- [ ] b\n- [ ] a\n  - [ ] a1\n"},
      {"to the end of a file without a break",
       h + "## Todo\n- [ ] a\n- [ ] b",
       {{PlacementKind::After, 1}, "todo", std::nullopt, std::nullopt, 0},
       h + "## Todo\n- [ ] b\n- [ ] a\n"},
      {"under a deeper neighbour keeps relative indentation",
       h + "## Todo\n- [ ] a\n  - [ ] a1\n- [ ] b\n  - [ ] b1\n",
       {{PlacementKind::Before, 3}, "todo", std::nullopt, std::nullopt, 0},
       h + "## Todo\n- [ ] b\n  - [ ] a\n    - [ ] a1\n  - [ ] b1\n"},
      {"blank line, paragraph, plain bullet and fence travel along",
       h + "## Todo\n- [ ] p\n\n  para\n  - plain\n  ```\n  code\n  ```\n  - [ ] c\n- [ ] q\n## Doing\n",
       {{PlacementKind::ColumnStart}, "doing", std::nullopt, std::nullopt, 0},
       h + "## Todo\n- [ ] q\n## Doing\n- [ ] p\n\n  para\n  - plain\n  ```\n  code\n  ```\n  - [ ] c\n"},
      {"CRLF destination",
       h + "## Todo\n- [ ] a\n## Doing\r\n- [ ] b\r\n",
       {{PlacementKind::After, 1}, "doing", std::nullopt, std::nullopt, 0},
       h + "## Todo\n## Doing\r\n- [ ] b\r\n- [ ] a\r\n"},
      {"neighbour inside the subtree",
       h + "## Todo\n- [ ] a\n  - [ ] a1\n",
       {{PlacementKind::After, 1}, "todo", std::nullopt, std::nullopt, 0},
       "operation would create an invalid task line: move target belongs to the task subtree", true},
      {"a subtree that spans a heading",
       h + "## Todo\n- [ ] x\n- [ ] a\n## Doing\n  - [ ] b\n",
       {{PlacementKind::Before, 0}, "todo", std::nullopt, std::nullopt, 1},
       "operation would create an invalid task line: task subtree spans a heading; move its parts separately", true},
      {"completion details need a done column",
       h + "## Todo\n- [ ] a\n",
       {{PlacementKind::ColumnEnd}, "todo", std::string("n"), std::nullopt, 0},
       "operation would create an invalid task line: completion details require a done destination", true},
      {"unknown column",
       h + "## Todo\n- [ ] a\n",
       {{PlacementKind::ColumnEnd}, "later", std::nullopt, std::nullopt, 0},
       "column not found: later", true},
      {"completion note without an ID",
       h + "## Todo\n- [ ] a\n## Done\n",
       {{PlacementKind::ColumnEnd}, "done", std::string("n"), std::nullopt, 0},
       "task has no stable ID; select it by index or assign an ID first", true},
  };
  for (const auto& c : cases) {
    TaskFile f = parsed(c.text);
    // Calls the operation directly instead of through the helpers, so that a failure can name its
    // row.
    auto r = apply_edit_ops(f, {c.op});
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(fmt_core_error(r.error()), c.expected) << c.name;
      // An error result holds no text, so the checks below do not apply to it.
      continue;
    }
    // The message after the assertion is evaluated only on failure, so the error is not read from
    // a successful result.
    ASSERT_TRUE(r) << c.name << ": " << fmt_core_error(r.error());
    EXPECT_EQ(*r, c.expected) << c.name;
    // No line is lost: every line of the input but the dropped notes is there.
    TaskFile out = parsed(*r);
    // A move never adds or removes tasks. Parsing again also catches a shift in indentation that
    // would turn a task into plain text or code.
    EXPECT_EQ(out.tasks.size(), f.tasks.size()) << c.name;
  }
}

// The moved list item goes whole: its description lines and those of its
// children, re-indented with it; a neighbour's description stays with it.
TEST(MoveSubtree, DescriptionLinesTravelWithTheirTask) {
  const std::string h = kHead;
  // By index: z is 0, a is 1, its child is 2 and b is 3. The row that appends a child to b can
  // therefore name it as neighbour 4.
  const std::string todo =
      "## Todo\n- [ ] z first <!--t:zzzzzz-->\n- [ ] a second <!--t:aaaaaa-->\n  details that belong to a\n"
      "  - [ ] a child <!--t:acacac-->\n    details that belong to the child\n- [ ] b third <!--t:bbbbbb-->\n";
  // The block as it must appear wherever the destination has the same indentation as the source.
  // The row that moves it below b spells out the version shifted by two columns.
  const std::string moved_a =
      "- [ ] a second <!--t:aaaaaa-->\n  details that belong to a\n  - [ ] a child <!--t:acacac-->\n"
      "    details that belong to the child\n";
  // The rows also fix the line breaks at the edges. A block that ended the file without a break
  // gets one when it lands in the middle, but gets none when it is rewritten in place. In the last
  // row the blank line before the Done heading stays there, and the moved task goes above it,
  // after the description of d.
  const MoveCase cases[] = {
      {"whole item to the end of another column",
       h + todo + "## Doing\n",
       {{PlacementKind::ColumnEnd}, "doing", std::nullopt, std::nullopt, 1},
       h + "## Todo\n- [ ] z first <!--t:zzzzzz-->\n- [ ] b third <!--t:bbbbbb-->\n## Doing\n" + moved_a},
      {"whole item before the first task of its column",
       h + todo,
       {{PlacementKind::Before, 0}, "todo", std::nullopt, std::nullopt, 1},
       h + "## Todo\n" + moved_a + "- [ ] z first <!--t:zzzzzz-->\n- [ ] b third <!--t:bbbbbb-->\n"},
      {"whole item under a neighbour, re-indented as a unit",
       h + todo + "  - [ ] b child <!--t:bcbcbc-->\n",
       {{PlacementKind::Before, 4}, "todo", std::nullopt, std::nullopt, 1},
       h + "## Todo\n- [ ] z first <!--t:zzzzzz-->\n- [ ] b third <!--t:bbbbbb-->\n  - [ ] a second <!--t:aaaaaa-->\n"
           "    details that belong to a\n    - [ ] a child <!--t:acacac-->\n      details that belong to the child\n"
           "  - [ ] b child <!--t:bcbcbc-->\n"},
      {"a single task with a two-line description",
       h + "## Todo\n- [ ] one <!--t:aaaaaa-->\n  first line\n  second line\n- [ ] two <!--t:bbbbbb-->\n## Doing\n",
       {{PlacementKind::ColumnStart}, "doing", std::nullopt, std::nullopt, 0},
       h + "## Todo\n- [ ] two <!--t:bbbbbb-->\n## Doing\n- [ ] one <!--t:aaaaaa-->\n  first line\n  second line\n"},
      {"a description ending the file without a break goes along",
       h + "## Todo\n- [ ] two <!--t:bbbbbb-->\n## Doing\n- [ ] one <!--t:aaaaaa-->\n  text",
       {{PlacementKind::ColumnStart}, "todo", std::nullopt, std::nullopt, 1},
       h + "## Todo\n- [ ] one <!--t:aaaaaa-->\n  text\n- [ ] two <!--t:bbbbbb-->\n## Doing\n"},
      {"in place at the end of a file without a break stays so",
       h + "## Todo\n- [ ] two <!--t:bbbbbb-->\n## Done\n- [ ] one <!--t:aaaaaa-->\n  text",
       {{PlacementKind::Before, 1}, "done", std::nullopt, std::nullopt, 1},
       h + "## Todo\n- [ ] two <!--t:bbbbbb-->\n## Done\n- [x] one <!--t:aaaaaa-->\n  text"},
      {"after a neighbour with a description lands past it",
       h + "## Todo\n- [ ] one <!--t:aaaaaa-->\n## Doing\n- [ ] d <!--t:dddddd-->\n  d's own text\n",
       {{PlacementKind::After, 1}, "doing", std::nullopt, std::nullopt, 0},
       h + "## Todo\n## Doing\n- [ ] d <!--t:dddddd-->\n  d's own text\n- [ ] one <!--t:aaaaaa-->\n"},
      {"an unindented line right after a task is still its text",
       h + "## Todo\n- [ ] one <!--t:aaaaaa-->\n#not-a-heading\n## Doing\n",
       {{PlacementKind::ColumnEnd}, "doing", std::nullopt, std::nullopt, 0},
       h + "## Todo\n## Doing\n- [ ] one <!--t:aaaaaa-->\n#not-a-heading\n"},
      {"to the end of a column whose last task has a description",
       h + "## Todo\n- [ ] one <!--t:aaaaaa-->\n  mine\n## Doing\n- [ ] d <!--t:dddddd-->\n  - [ ] e <!--t:eeeeee-->\n"
           "    e's text\n\n  d's text\n\n## Done\n",
       {{PlacementKind::ColumnEnd}, "doing", std::nullopt, std::nullopt, 0},
       h + "## Todo\n## Doing\n- [ ] d <!--t:dddddd-->\n  - [ ] e <!--t:eeeeee-->\n    e's text\n\n  d's text\n"
           "- [ ] one <!--t:aaaaaa-->\n  mine\n\n## Done\n"},
  };
  for (const auto& c : cases) {
    TaskFile f = parsed(c.text);
    auto r = apply_edit_ops(f, {c.op});
    // There are no error rows in this table, so each move has to succeed.
    ASSERT_TRUE(r) << c.name << ": " << fmt_core_error(r.error());
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(MoveSubtree, HeadingSpanLeavesTheFileUnchanged) {
  TaskFile f = parsed(kHead + "## Todo\n- [ ] x\n- [ ] a\n## Doing\n  - [ ] b\n");
  // The refusal depends on this: the indented b counts as a child of a although a heading stands
  // between them. Moving a would have to carry the heading along or tear the subtree apart.
  ASSERT_EQ(f.tasks[2].parent, 1u);
  auto r = apply_edit_ops(f, {MoveSubtree{{PlacementKind::Before, 0}, "todo", std::nullopt, std::nullopt, 1}});
  EXPECT_FALSE(r);
}

// The break nearest before the offset decides which ending new text gets; with none before it, the
// file as a whole does.
TEST(LineEndingOf, FollowsTheBreakBeforeOrTheFile) {
  TaskFile mixed = parsed("---\r\nmirl-spec: 1\n---\n");
  // The first line takes five bytes with its CRLF, so offset 5 is right behind that break. At the
  // end of the text the preceding break is a plain LF.
  EXPECT_EQ(line_ending_of(mixed, 5), "\r\n");
  EXPECT_EQ(line_ending_of(mixed, mixed.text.size()), "\n");
  TaskFile crlf = parsed("---\r\nmirl-spec: 1\r\n---\r\n");
  EXPECT_EQ(line_ending_of(crlf, 0), "\r\n");
}

// Offsets are zero-based with an exclusive end, line numbers start at 1. The letters stand at
// offsets 0, 2 and 4.
TEST(MakeTextEdit, ExpectedLines) {
  const std::string s = "a\nb\nc\n";
  auto e = make_text_edit(s, 2, 4, "");
  EXPECT_EQ(e.first_line, 2u);
  EXPECT_EQ(e.last_line, 2u);
  e = make_text_edit(s, 2, 5, "");
  EXPECT_EQ(e.last_line, 3u);
  e = make_text_edit(s, 6, 6, "x");
  EXPECT_EQ(e.first_line, 4u);
}

}  // namespace
}  // namespace mirl::write

#include <fstream>
#include <sstream>

#include "mirl/io.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::write {
namespace {

// Binary mode keeps CR bytes on platforms that translate line breaks in text mode; the comparisons
// below rely on them.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An edit on disk goes through only if the file is still the one that was loaded. It then returns
// a freshly loaded TaskFile, which is the one to use for the next edit.
TEST(EditTaskFile, WritesReloadsAndRefusesStaleFiles) {
  testing::ScratchTree tree;
  const std::string text = kHead + "## Todo\r\n- [ ] a <!--t:aaaaaa-->\r\n";
  auto path = tree.write("MIRL.md", text);
  // Loading from disk, unlike parsing a string, sets the path and the revision that the later
  // check compares.
  auto loaded = io::load_task_file(path);
  ASSERT_TRUE(loaded) << fmt_core_error(loaded.error());

  // A refused operation writes nothing.
  auto bad = edit_task_file(*loaded, {EditBody{"x\ny", 0}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(read_all(path), text);

  auto edited = edit_task_file(*loaded, {EditCheckbox{0, true}});
  ASSERT_TRUE(edited) << fmt_core_error(edited.error());
  EXPECT_EQ(read_all(path), kHead + "## Todo\r\n- [x] a <!--t:aaaaaa-->\r\n");
  EXPECT_TRUE(edited->tasks[0].completed);
  EXPECT_EQ(edited->path, path);
  // The new revision differs from the old one, while the first TaskFile still holds the old one;
  // the stale edit below depends on that.
  EXPECT_NE(edited->revision, loaded->revision);

  // The first TaskFile is stale now: nothing is written.
  auto stale = edit_task_file(*loaded, {EditCheckbox{0, false}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(fmt_core_error(stale.error()), "optimistic lock failed: file changed since it was read; rebase required");
  EXPECT_EQ(read_all(path), kHead + "## Todo\r\n- [x] a <!--t:aaaaaa-->\r\n");

  // Another program touching the file with the same bytes counts as a change.
  auto fresh = io::load_task_file(path);
  ASSERT_TRUE(fresh);
  // Only the modification time moves, by five seconds, so the difference shows even where the file
  // system stores coarse times. The revision therefore covers more than the content.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_FALSE(edit_task_file(*fresh, {EditCheckbox{0, false}}));
  EXPECT_EQ(read_all(path), kHead + "## Todo\r\n- [x] a <!--t:aaaaaa-->\r\n");

  // Without a path there is nothing to check against.
  TaskFile preview = parsed(text);
  // Even an empty list of operations is refused, so the check does not depend on there being
  // something to write.
  EXPECT_EQ(fmt_core_error(edit_task_file(preview, {}).error()),
            "optimistic lock failed: file changed since it was read; rebase required");
}

}  // namespace
}  // namespace mirl::write
