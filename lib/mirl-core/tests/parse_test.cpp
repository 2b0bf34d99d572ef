/*
 * Runs short task files through the parser and checks the tasks, columns, notes, tokens and byte
 * ranges it reports, or the message with which it refuses a file. One helper expects success and
 * hands back the parsed file, another turns the outcome into text so that refusals can be compared
 * in a table. Ranges are offsets into the text kept in the parsed file, so many checks cut that
 * text and compare the piece with the stored string. A second group parses the same tasks with
 * other line endings and compares a view without offsets.
 */
#include "mirl/parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "support/hostile_yaml.hpp"
#include "util/text.hpp"

namespace mirl::parse {
namespace {

// Binary mode keeps line endings and offsets as they are on disk. A file that can't be opened
// gives an empty string, which the parser then refuses for its missing frontmatter.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(MIRL_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A refusal is recorded as a non-fatal failure with its message, and the caller gets an empty
// TaskFile. Tests therefore assert the number of tasks or columns before they index into them.
TaskFile parse_ok(std::string text) {
  auto r = parse_task_file(std::move(text));
  EXPECT_TRUE(r.has_value()) << (r ? "" : fmt_core_error(r.error()));
  return r ? std::move(*r) : TaskFile{};
}

// Makes a string of its own from the range, so the result can be joined with "\n" and outlives the
// file's text.
std::string slice(const TaskFile& f, ByteRange r) { return std::string(r.slice(f.text)); }

TEST(ParseTaskFile, ExampleFileParsesAsDescribed) {
  TaskFile f = parse_ok(read_fixture("parse/example.md"));
  ASSERT_EQ(f.tasks.size(), 3u);
  EXPECT_EQ(f.frontmatter.completion_policy, CompletionPolicy::Strict);
  ASSERT_EQ(f.frontmatter.columns.size(), 2u);
  EXPECT_EQ(f.frontmatter.columns[1].type, "done");
  ASSERT_EQ(f.columns.size(), 2u);
  // A heading's range includes its line break, so the section after it starts at the beginning of
  // a line.
  EXPECT_EQ(slice(f, f.columns[0].heading_line_range), "## Todo\n");
  // Sections leave no gap: one ends where the next column heading starts, and the last one runs to
  // the end of the text.
  EXPECT_EQ(f.columns[0].section_range.end, f.columns[1].heading_line_range.start);
  EXPECT_EQ(f.columns[1].section_range.end, f.text.size());

  const Task& ship = f.tasks[0];
  EXPECT_EQ(ship.body, "Ship the importer");
  EXPECT_EQ(ship.id, "a1b2c3");
  EXPECT_EQ(ship.column_id, "todo");
  EXPECT_EQ(ship.indent_level, 0u);
  EXPECT_FALSE(ship.parent);
  // Children and parents are indices into f.tasks, not stable ids: 1 is the header task below,
  // whose parent is 0. Inserting or removing a task would shift them.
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
  // The line range takes in the indent and the id marker but not the newline, while note->text
  // holds the words between the arrow and the marker.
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
  // Lines are counted from 1 at the top of the file, frontmatter included.
  EXPECT_EQ(f.nonstandard_checkboxes[0].line, 14u);
  EXPECT_EQ(f.nonstandard_checkboxes[0].text, "- [-] Old idea");
  EXPECT_EQ(slice(f, f.nonstandard_checkboxes[0].range), "- [-] Old idea");

  // Every range slices back to its text.
  EXPECT_EQ(slice(f, ship.line_range),
            "- [ ] Ship the importer <!--t:a1b2c3--> #release !1 📅2025-03-01");
  EXPECT_EQ(slice(f, ship.line_with_break_range), slice(f, ship.line_range) + "\n");
  EXPECT_EQ(slice(f, ship.checkbox_range), "[ ]");
  EXPECT_EQ(slice(f, ship.body_range), "Ship the importer");
  // Metadata starts at the first token and runs to the end of the line; the space between it and
  // the body belongs to neither.
  EXPECT_EQ(slice(f, ship.metadata_range), "<!--t:a1b2c3--> #release !1 📅2025-03-01");
  EXPECT_EQ(slice(f, ci.checkbox_range), "[x]");
  for (const Task& t : f.tasks) {
    EXPECT_EQ(slice(f, t.body_range), t.body);
    for (const auto& tok : t.tokens) EXPECT_EQ(slice(f, tok.range), tok.text);
  }
  EXPECT_EQ(f.frontmatter_text, slice(f, f.frontmatter_range));
  // The frontmatter text begins after the opening fence line, without the dashes.
  EXPECT_TRUE(f.frontmatter_text.starts_with("mirl-spec: 1\n"));
  // The body starts right behind the line break of the closing fence, so the blank line before the
  // heading is already part of it.
  EXPECT_EQ(f.text.substr(f.body_start, 9), "\n## Todo\n");
  EXPECT_EQ(f.line_ending, LineEnding::Lf);
  EXPECT_FALSE(f.has_bom);
  EXPECT_TRUE(f.ends_with_newline);
}

const std::string kHead = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n";

// An accepted file gives a marker string in place of a message, so a wrong acceptance shows up as
// a plain mismatch in the comparison.
std::string refusal(std::string text) {
  auto r = parse_task_file(std::move(text));
  if (r) return "<parsed>";
  return fmt_core_error(r.error());
}

// Parses of one text share their tasks: a change to one copy's tasks must
// reach neither the other copies nor a later parse of the same text.
TEST(ParseTaskFile, ChangedCopyLeavesTheOthersAsParsed) {
  const std::string text = "---\nmirl-spec: 1\n---\n\n- [ ] one\n- [ ] two\n";
  TaskFile first = parse_ok(text);
  TaskFile copy = first;
  // Elements are written through edit(), while reads go straight through the list. Both edits, to
  // a field and to the length, must stay in this copy.
  copy.tasks.edit()[0].body = "changed";
  copy.tasks.edit().pop_back();
  EXPECT_EQ(copy.tasks.size(), 1u);
  EXPECT_EQ(copy.tasks[0].body, "changed");
  ASSERT_EQ(first.tasks.size(), 2u);
  EXPECT_EQ(first.tasks[0].body, "one");
  EXPECT_NE(copy, first);
  // Parsed after the edits on purpose: had they reached the shared tasks, "changed" or a missing
  // second task would show up here.
  const TaskFile again = parse_ok(text);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again.tasks[1].body, "two");
}

TEST(ParseTaskFile, RefusalsInStepOrder) {
  const std::string missing = "not a MIRL.md task file: missing frontmatter with mirl-spec: 1";
  const std::string not_positive = "invalid frontmatter: mirl-spec must be a positive integer";
  struct Case {
    std::string text;
    std::string message;  // exact, or a prefix ending in ": " for reader texts
  };
  // The rows follow the order of the checks: conflict markers, then the frontmatter fences, then
  // its content, then the tasks. A file with several problems reports the earliest, so version 2
  // with a marker inside is refused for the marker. For the version, quoted, boolean, null and
  // word values count as unsupported, while -1, 1.5 and 1.0 count as not a positive integer.
  const Case cases[] = {
      // Conflict markers come first, even in a fence and without frontmatter.
      {"# notes\n```\n  =======\n```\n", "git conflict marker found on line 3; file is read-only"},
      {kHead + "\n<<<<<<< HEAD\n", "git conflict marker found on line 8; file is read-only"},
      {"---\nmirl-spec: 2\n>>>>>>>>>> theirs\n---\n", "git conflict marker found on line 3; file is read-only"},
      {"", missing},
      {"\xEF\xBB\xBF", missing},
      {"--- \nmirl-spec: 1\n---\n", missing},
      {"----\nmirl-spec: 1\n---\n", missing},
      {"---\nmirl-spec: 1\n", missing},
      {"---\n", missing},
      {"# Tasks\n- [ ] a\n", missing},
      {"---\nmirl-spec: 2\n---\n", "unsupported mirl-spec version 2; upgrade required"},
      {"---\nmirl-spec: 0\n---\n", "unsupported mirl-spec version 0; upgrade required"},
      {"---\nmirl-spec: '1'\n---\n", "unsupported mirl-spec version '1'; upgrade required"},
      {"---\nmirl-spec: \"1\"\n---\n", "unsupported mirl-spec version '1'; upgrade required"},
      {"---\nmirl-spec: true\n---\n", "unsupported mirl-spec version true; upgrade required"},
      {"---\nmirl-spec: null\n---\n", "unsupported mirl-spec version null; upgrade required"},
      {"---\nmirl-spec:\n---\n", "unsupported mirl-spec version null; upgrade required"},
      {"---\nmirl-spec: one\n---\n", "unsupported mirl-spec version one; upgrade required"},
      {"---\nmirl-spec: -1\n---\n", not_positive},
      {"---\nmirl-spec: 1.5\n---\n", not_positive},
      {"---\nmirl-spec: 1.0\n---\n", not_positive},
      {"---\nmirl-spec: 1\ncompletion-policy: Strict\n---\n", "invalid frontmatter: unknown variant `Strict`"},
      {"---\nmirl-spec: 1\ncompletion-policy: 1\n---\n", "invalid frontmatter: invalid type: integer `1`"},
      {"---\nmirl-spec: 1\nmirl-spec: 1\n---\n", "invalid frontmatter: duplicate field `mirl-spec`"},
      {"---\nmirl-spec: 1\n5: x\n---\n", "invalid frontmatter: invalid type: integer `5`, expected a string key"},
      {"---\nmirl-spec: 1\ncolumns:\n  - {id: 2024, name: Year}\n---\n",
       "invalid frontmatter: invalid type: integer `2024`, expected a string"},
      {"---\nmirl-spec: 1\ncolumns:\n  - {name: Todo}\n---\n", "invalid frontmatter: missing field `id`"},
      {"---\nmirl-spec: 1\ncolumns:\n  -\n---\n", "invalid frontmatter: missing field `id`"},
      {"---\nmirl-spec: 1\ncolumns:\n  - {id: a, id: b, name: A}\n---\n", "invalid frontmatter: duplicate field `id`"},
      {"---\nmirl-spec: 1\ncolumns: todo\n---\n", "invalid frontmatter: invalid type: string \"todo\""},
      {"---\n---\n", "invalid frontmatter: missing field `mirl-spec`"},
      {"---\n# only a comment\n---\n", "invalid frontmatter: missing field `mirl-spec`"},
      {"---\n- a\n---\n", "invalid frontmatter: invalid type: sequence"},
      {"---\nmirl-spec: [1\n---\n", "invalid frontmatter: "},
      {kHead + "- [ ] a <!--t:aaaaaa--> <!--t:bbbbbb-->\n",
       "operation would create an invalid task line: multiple stable IDs on one task"},
  };
  for (const auto& c : cases) {
    std::string got = refusal(c.text);
    auto checked = check_task_file(c.text);  // the check alone refuses alike
    EXPECT_EQ(checked ? std::string("<parsed>") : fmt_core_error(checked.error()), got) << c.text;
    // The ending of the expected message picks the comparison. The listed endings belong to YAML
    // reader errors, where more text such as a position may follow, so a prefix is enough. Other
    // messages, like those ending in "upgrade required", must match in full. A new row with a
    // reader error needs one of these endings.
    if (c.message.ends_with("`") || c.message.ends_with(": ") || c.message.ends_with("string") ||
        c.message.ends_with("\"todo\"") || c.message.ends_with("sequence") || c.message.ends_with("key")) {
      EXPECT_TRUE(got.starts_with(c.message)) << c.text << "\n got: " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.text;
    }
  }
}

TEST(ParseTaskFile, YamlErrorsCarryFileLineAndColumn) {
  std::string got = refusal("---\nmirl-spec: 1\ncolumns: [a\n---\n");
  EXPECT_TRUE(got.starts_with("invalid frontmatter: ")) << got;
  EXPECT_NE(got.find("line 4"), std::string::npos) << got;
  got = refusal("---\nmirl-spec: 1\ncolumns:\n  - {id: 2024, name: Year}\n---\n");
  EXPECT_NE(got.find("at line 4 column"), std::string::npos) << got;
}

TEST(ParseTaskFile, HostileFrontmatterIsRefusedAtOnce) {
  // The aliases must be stopped by a limit while reading, before their expansion can use up memory
  // or time.
  std::string got = refusal("---\nmirl-spec: 1\n" + mirl::testing::alias_bomb() + "---\n");
  EXPECT_TRUE(got.starts_with("invalid frontmatter: alias expansion limit exceeded at line ")) << got;

  auto nested = [](std::size_t levels) {
    return "---\nmirl-spec: 1\nx: " + mirl::testing::nested_sequences(levels) + "\n---\n";
  };
  // This is the edge of the nesting limit: 127 levels are refused and 126 pass. The key and its
  // space take the first 3 columns, so column 130 is the 127th column of the value.
  EXPECT_EQ(refusal(nested(127)), "invalid frontmatter: recursion limit exceeded at line 3 column 130");
  EXPECT_TRUE(parse_task_file(nested(126)).has_value());
}

TEST(ParseTaskFile, AcceptedFrontmatterForms) {
  // These forms have no columns and no policy, and must come out with the same defaults. Among
  // them are a byte order mark, "\r\n" breaks, a hexadecimal 1, a null column list and a closing
  // fence without a final newline. An unknown key may occur twice, unlike mirl-spec, whose
  // repetition is refused.
  for (std::string head : {"---\nmirl-spec: 1\n---\n", "\xEF\xBB\xBF---\nmirl-spec: 1\n---\n",
                           "---\r\nmirl-spec: 1\r\n---\r\n", "---\nmirl-spec: 0x1\n---\n",
                           "---\nmirl-spec: 1\ncolumns: []\n---\n", "---\nmirl-spec: 1\ncolumns:\n---\n",
                           "---\nmirl-spec: 1\ncolumns: ~\nother: [1, 2]\nother2: {a: b}\n---\n",
                           "---\nmirl-spec: 1\nx: 1\nx: 2\n---\n", "---\nmirl-spec: 1\n---"}) {
    auto r = parse_task_file(head);
    ASSERT_TRUE(r) << head << ": " << fmt_core_error(r.error());
    EXPECT_TRUE(r->frontmatter.columns.empty());
    EXPECT_EQ(r->frontmatter.completion_policy, CompletionPolicy::Normal);
  }
  auto f = parse_ok("---\nmirl-spec: 1\ncolumns:\n  - id: a\n    name: A\n    type: null\n    extra: 1\n---\n");
  ASSERT_EQ(f.frontmatter.columns.size(), 1u);
  EXPECT_EQ(f.frontmatter.columns[0].id, "a");
  // An explicit null type reads the same as a type left out, and the unknown key "extra" is
  // ignored.
  EXPECT_FALSE(f.frontmatter.columns[0].type);
  EXPECT_TRUE(f.frontmatter_value.is_mapping());
  // The raw YAML value is kept beside the typed one; its two entries are mirl-spec and columns.
  EXPECT_EQ(f.frontmatter_value.entries.size(), 2u);
}

// Rows may stop early. The fields left out are still compared, so a tag must also come back with
// an empty second value and the number 0.
struct TokenCase {
  std::string word;
  std::optional<TokenKind> kind;  // none: no token
  std::string value = {};
  // Second half of the two-part tokens: the end of a "🔗a..b" pair, or the id behind the # of a
  // reference.
  std::string value2 = {};
  std::int64_t number = 0;
};

TEST(ClassifyTaskToken, Table) {
  using K = TokenKind;
  // U+FE0F in UTF-8, the invisible selector that can follow a symbol to ask for its emoji form.
  // The classifier has to ignore it, even in the middle of a date, and leave it out of the value.
  const std::string fe0f = "\xEF\xB8\x8F";
  // Dates are checked for shape and not against the calendar, so 2025-02-30 passes and 2025-3-01
  // doesn't. Numbers are judged by value: !004 and !+4 are both 4, within 1 to 4, and ◐ takes 1 to
  // 99 by the rows for 0 and 100. An order may be any signed 64-bit number, so one above the
  // maximum is no token. Evidence splits at the first two dots, which turns "a...b" into "a" and
  // ".b".
  const TokenCase cases[] = {
      {"<!--t:abc123-->", K::StableId, "abc123"},
      {"<!--t:a1b2c3d4e5f6a7b8-->", K::StableId, "a1b2c3d4e5f6a7b8"},
      {"<!--t:ABC123-->", std::nullopt},
      {"<!--t:abc12-->", std::nullopt},
      {"<!--t:abc123", std::nullopt},
      {"<!--t:", std::nullopt},
      {"#release", K::Tag, "release"},
      {"#", std::nullopt},
      {"##x", K::Tag, "#x"},
      {"@ops", K::Assignee, "ops"},
      {"@", std::nullopt},
      {"📅2025-03-01", K::Due, "2025-03-01"},
      {"📅2025-02-30", K::Due, "2025-02-30"},
      {"📅" + fe0f + "2025-03-01", K::Due, "2025-03-01"},
      {"📅2025-0" + fe0f + "3-01", K::Due, "2025-03-01"},
      {"📅2025-3-01", std::nullopt},
      {"📅tomorrow", std::nullopt},
      {"✅2025-02-10", K::DoneDate, "2025-02-10"},
      {"✅" + fe0f + "2025-02-10", K::DoneDate, "2025-02-10"},
      {"^5", K::Order, "", "", 5},
      {"^-9223372036854775808", K::Order, "", "", INT64_MIN},
      {"^+7", K::Order, "", "", 7},
      {"^9223372036854775808", std::nullopt},
      {"^", std::nullopt},
      {"!1", K::Priority, "", "", 1},
      {"!004", K::Priority, "", "", 4},
      {"!+4", K::Priority, "", "", 4},
      {"!5", std::nullopt},
      {"!0", std::nullopt},
      {"!256", std::nullopt},
      {"!-1", std::nullopt},
      {"🔗abc..def", K::Evidence, "abc", "def"},
      {"🔗a...b", K::Evidence, "a", ".b"},
      {"🔗..def", std::nullopt},
      {"🔗abc..", std::nullopt},
      {"⛔abc123", K::Dependency, "abc123"},
      {"⛔abc", std::nullopt},
      {"→spec#abc123", K::Reference, "spec", "abc123"},
      {"→#abc123", std::nullopt},
      {"→spec#ABC123", std::nullopt},
      {"◐40", K::Progress, "", "", 40},
      {"◐" + fe0f + "99", K::Progress, "", "", 99},
      {"◐100", std::nullopt},
      {"◐0", std::nullopt},
      {"⚠2025-01-02", K::Failed, "2025-01-02"},
      {"⚠" + fe0f + "2025-01-02", K::Failed, "2025-01-02"},
      {"⚠2025-01-02x", std::nullopt},
      {"done", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = classify_task_token(c.word);
    // The classifier returns nothing for words it can't place. The kind Unknown comes from the
    // line parser, as the next table shows.
    if (!c.kind) {
      EXPECT_FALSE(got) << c.word;
      continue;
    }
    ASSERT_TRUE(got) << c.word;
    EXPECT_EQ(got->kind, *c.kind) << c.word;
    EXPECT_EQ(got->value, c.value) << c.word;
    EXPECT_EQ(got->value2, c.value2) << c.word;
    EXPECT_EQ(got->number, c.number) << c.word;
  }
}

// One task line and what it should split into. tokens and kinds run in parallel, so entry i of
// both describes the same token.
struct RunCase {
  std::string line;  // after "- [ ] "
  std::string body;
  std::vector<std::string> tokens;  // token texts in line order
  std::vector<TokenKind> kinds;
};

TEST(ParseTaskFile, MetadataRunTable) {
  using K = TokenKind;
  // Metadata is the unbroken run of tokens at the end of the line. One plain word after a tag ends
  // it, so "Ship #release now" is body throughout. Words such as 10:30, a web address or !5 still
  // belong to the run, but with kind Unknown. A valid id marker is split off even when glued to a
  // word; with capitals it isn't, and the whole word becomes one unknown token.
  const RunCase cases[] = {
      {"Ship it #release !1", "Ship it", {"#release", "!1"}, {K::Tag, K::Priority}},
      {"Ship #release now", "Ship #release now", {}, {}},
      {"Open https://example.com/x", "Open", {"https://example.com/x"}, {K::Unknown}},
      {"Meet at 10:30", "Meet at", {"10:30"}, {K::Unknown}},
      {"Glued<!--t:abc123-->", "Glued", {"<!--t:abc123-->"}, {K::StableId}},
      {"Glued<!--t:abc123--> #x", "Glued", {"<!--t:abc123-->", "#x"}, {K::StableId, K::Tag}},
      {"Upper <!--t:ABC123-->", "Upper", {"<!--t:ABC123-->"}, {K::Unknown}},
      {"Upper<!--t:ABC123-->", "", {"Upper<!--t:ABC123-->"}, {K::Unknown}},
      {"Too high !5 ◐100", "Too high", {"!5", "◐100"}, {K::Unknown, K::Unknown}},
      {"Plain !256", "Plain", {"!256"}, {K::Unknown}},
      {"Calendar 📅tomorrow", "Calendar 📅tomorrow", {}, {}},
      {"#only", "", {"#only"}, {K::Tag}},
      {"Tabs\t#a\t\t@b  ", "Tabs", {"#a", "@b"}, {K::Tag, K::Assignee}},
      {"A ^-9223372036854775808 📅2025-02-30", "A", {"^-9223372036854775808", "📅2025-02-30"}, {K::Order, K::Due}},
      {"Comment <!-- x -->", "Comment <!-- x -->", {}, {}},
      {"Empty", "Empty", {}, {}},
  };
  for (const auto& c : cases) {
    TaskFile f = parse_ok(kHead + "- [ ] " + c.line + "\n");
    ASSERT_EQ(f.tasks.size(), 1u) << c.line;
    const Task& t = f.tasks[0];
    EXPECT_EQ(t.body, c.body) << c.line;
    std::vector<std::string> texts;
    std::vector<TokenKind> kinds;
    for (const auto& tok : t.tokens) {
      texts.push_back(tok.text);
      kinds.push_back(tok.kind);
      EXPECT_EQ(slice(f, tok.range), tok.text);
    }
    EXPECT_EQ(texts, c.tokens) << c.line;
    EXPECT_EQ(kinds, c.kinds) << c.line;
    // Unknown tokens are stored twice, in line order among the tokens and again in a list of their
    // own, so the two counts must agree.
    std::size_t unknown = std::count(c.kinds.begin(), c.kinds.end(), K::Unknown);
    EXPECT_EQ(t.unknown_tokens.size(), unknown) << c.line;
    // With no tokens the range is empty; otherwise it starts at the first one and ends with the
    // line, separators included.
    EXPECT_EQ(slice(f, t.metadata_range), t.tokens.empty() ? "" : f.text.substr(t.tokens[0].range.start,
                                                                                t.line_range.end - t.tokens[0].range.start));
  }
}

// What two parses of the same tasks must agree on, whatever the offsets.
struct TaskView {
  std::string body;
  std::vector<std::string> tokens;
  std::optional<std::string> id, column, note;
  // The level is compared as computed, so a line ending that leaked into the indent would be
  // noticed.
  std::uint32_t level;
  std::optional<std::size_t> parent;
  bool completed;
  // The defaulted comparison covers new fields by itself, but view() has to fill them or they
  // compare equal on both sides.
  bool operator==(const TaskView&) const = default;
};

std::vector<TaskView> view(const TaskFile& f) {
  std::vector<TaskView> out;
  for (const auto& t : f.tasks) {
    // Filled by position, so the values must follow the order of the fields. Tokens and note start
    // empty and are added below.
    TaskView v{t.body, {}, t.id, t.column_id, std::nullopt, t.indent_level, t.parent, t.completed};
    for (const auto& tok : t.tokens) v.tokens.push_back(tok.text);
    if (t.note) v.note = t.note->text;
    out.push_back(v);
  }
  return out;
}

// Expects text with bare newlines; an existing "\r\n" would become "\r\r\n".
std::string with_crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ParseTaskFile, LineEndingsAndBomGiveTheSameTasks) {
  const std::string lf = read_fixture("parse/example.md");
  TaskFile base = parse_ok(lf);
  EXPECT_EQ(base.line_ending, LineEnding::Lf);

  TaskFile crlf = parse_ok(with_crlf(lf));
  EXPECT_EQ(crlf.line_ending, LineEnding::Crlf);
  EXPECT_EQ(view(crlf), view(base));
  for (const auto& t : crlf.tasks) {
    // The "\r" belongs to the break and not to the line, otherwise it would end up in the last
    // token or in the body.
    EXPECT_EQ(slice(crlf, t.line_with_break_range), slice(crlf, t.line_range) + "\r\n");
    if (t.note) {
      EXPECT_FALSE(slice(crlf, t.note->line_range).ends_with("\r"));
    }
  }

  std::string mixed = with_crlf(lf);
  // Removes the "\r" alone. A single line that differs from the rest is enough to make the file
  // Mixed.
  mixed.erase(mixed.find("\r\n## Done"), 1);  // one bare "\n"
  TaskFile m = parse_ok(mixed);
  EXPECT_EQ(m.line_ending, LineEnding::Mixed);
  EXPECT_EQ(view(m), view(base));

  TaskFile bom = parse_ok("\xEF\xBB\xBF" + with_crlf(lf));
  EXPECT_TRUE(bom.has_bom);
  EXPECT_FALSE(base.has_bom);
  EXPECT_EQ(view(bom), view(base));
  // The mark stays in the text and counts in offsets, so everything after it moves by its 3 bytes.
  EXPECT_EQ(bom.tasks[0].line_range.start, crlf.tasks[0].line_range.start + 3);

  // Relies on the fixture ending in a bare newline, which the first test checks.
  std::string no_final = lf.substr(0, lf.size() - 1);
  TaskFile nf = parse_ok(no_final);
  EXPECT_FALSE(nf.ends_with_newline);
  EXPECT_EQ(view(nf), view(base));
  // Without a final break the two line ranges end at the same place, the end of the text.
  EXPECT_EQ(nf.tasks.back().line_with_break_range.end, nf.text.size());
}

TEST(ParseTaskFile, CheckboxesThatAreNoTasks) {
  // The indented line stands before the first list item on purpose: below an item, four spaces
  // could make it a nested task instead of code. The row with nothing behind its box is no task
  // either, as at least a space or tab has to follow.
  TaskFile f = parse_ok(kHead +
                        "## Todo\n"
                        "> - [ ] quoted\n"
                        "```\n- [ ] fenced\n- [-] fenced odd\n```\n"
                        "    - [ ] indented code\n"
                        "- text [ ] later\n"
                        "- [ ]\n"
                        "- [x] real\n");
  ASSERT_EQ(f.tasks.size(), 1u) << f.tasks[0].body;
  EXPECT_EQ(f.tasks[0].body, "real");
  // The fenced "[-]" must not be reported either: odd boxes are looked for outside code, just like
  // tasks.
  EXPECT_TRUE(f.nonstandard_checkboxes.empty());
}

TEST(ParseTaskFile, CheckedStateComesFromTheBox) {
  TaskFile f = parse_ok(kHead + "- [ ] see [x] later\n- [X] upper\n");
  ASSERT_EQ(f.tasks.size(), 2u);
  // The "[x]" in the body is plain text and must not complete the task.
  EXPECT_FALSE(f.tasks[0].completed);
  EXPECT_EQ(f.tasks[0].box_char, ' ');
  EXPECT_TRUE(f.tasks[1].completed);
  // The mark is kept as written, so a capital X can be told from a small one although both mean
  // completed.
  EXPECT_EQ(f.tasks[1].box_char, 'X');
}

TEST(ParseTaskFile, ColumnsFollowTheNearestLevelTwoHeading) {
  // The six tasks sit before any heading, below a column, below a deeper heading, below a
  // level-two heading that names no column, below an underlined heading, and below a repeated
  // column name.
  TaskFile f = parse_ok(kHead +
                        "- [ ] before any heading\n"
                        "## Todo\n"
                        "- [ ] in todo\n"
                        "### Sub\n"
                        "- [ ] still todo\n"
                        "## Notes\n"
                        "- [ ] under notes\n"
                        "\n"
                        "Done\n"
                        "----\n"
                        "- [ ] setext done\n"
                        "## Todo\n"
                        "1. [ ] todo again\n");
  ASSERT_EQ(f.tasks.size(), 6u);
  std::vector<std::optional<std::string>> cols;
  for (const auto& t : f.tasks) cols.push_back(t.column_id);
  EXPECT_EQ(cols, (std::vector<std::optional<std::string>>{std::nullopt, "todo", "todo", std::nullopt, "done", "todo"}));
  ASSERT_EQ(f.columns.size(), 3u);
  EXPECT_EQ(f.columns[0].id, "todo");
  EXPECT_EQ(f.columns[1].id, "done");
  EXPECT_EQ(f.columns[2].id, "todo");
  // Sections run to the next column heading; "## Notes" does not end one.
  EXPECT_EQ(f.columns[0].section_range.end, f.columns[1].heading_line_range.start);
  EXPECT_NE(slice(f, f.columns[0].section_range).find("## Notes"), std::string::npos);
  // A setext heading's line range holds its underline, so the section
  // starts after it.
  EXPECT_EQ(slice(f, f.columns[1].heading_line_range), "Done\n----\n");
  EXPECT_TRUE(slice(f, f.columns[1].section_range).starts_with("- [ ] setext done"));
}

TEST(ParseTaskFile, HeadingTextDropsEmphasisAndKeepsCode) {
  // The column name is matched against the heading as read, without its asterisks and backticks:
  // "Ship *v2* `now`" becomes "Ship v2 now".
  TaskFile f = parse_ok("---\nmirl-spec: 1\ncolumns:\n  - {id: a, name: Ship v2 now}\n---\n"
                        "## Ship *v2* `now`\n- [ ] x\n");
  ASSERT_EQ(f.columns.size(), 1u);
  EXPECT_EQ(f.tasks[0].column_id, "a");
}

TEST(ParseTaskFile, LevelsAndParents) {
  TaskFile f = parse_ok(kHead +
                        "- [ ] a\n"
                        "  - [ ] b\n"
                        "    - [ ] c\n"
                        "   - [ ] d\n"
                        "- [ ] e\n"
                        "\t- [ ] f\n");
  ASSERT_EQ(f.tasks.size(), 6u);
  std::vector<std::uint32_t> levels;
  std::vector<std::optional<std::size_t>> parents;
  for (const auto& t : f.tasks) levels.push_back(t.indent_level), parents.push_back(t.parent);
  // d: width 3 after a unit of 2 → one more than b (width 2), the nearest narrower.
  // f: a tab counts as one, so width 1 is off the unit → one more than e.
  EXPECT_EQ(levels, (std::vector<std::uint32_t>{0, 1, 2, 2, 0, 1}));
  // The parent is the nearest earlier task with a lower level. d has level 2 like c, so both hang
  // under b at index 1, and f goes under e at index 4.
  EXPECT_EQ(parents, (std::vector<std::optional<std::size_t>>{std::nullopt, 0, 1, 1, std::nullopt, 4}));
  // Children are kept in file order.
  EXPECT_EQ(f.tasks[1].children, (std::vector<std::size_t>{2, 3}));
}

TEST(ParseTaskFile, LevelOfAnOddWidthWithoutNarrowerTask) {
  TaskFile f = parse_ok(kHead + "  - [ ] a\n    - [ ] b\n   - [ ] c\n - [ ] d\n");
  std::vector<std::uint32_t> levels;
  for (const auto& t : f.tasks) levels.push_back(t.indent_level);
  // Unit 2: a=1, b=2, c (3) → 1 + a's level, d (1) → 1 with no narrower task.
  EXPECT_EQ(levels, (std::vector<std::uint32_t>{1, 2, 2, 1}));
  // A level above 0 doesn't promise a parent: a is indented, but nothing stands before it.
  EXPECT_FALSE(f.tasks[0].parent);
  EXPECT_EQ(f.tasks[1].parent, 0u);
  // b stands directly above c but has the same level 2, so the search goes on to a.
  EXPECT_EQ(f.tasks[2].parent, 0u);
  EXPECT_FALSE(f.tasks[3].parent);
}

TEST(ParseTaskFile, NotesNeedTheTaskAboveAndItsId) {
  // Four of the notes fail for one reason each: the marker names another id, the task above has no
  // id, a blank line lies between, or text follows the marker. The note below d is the one that
  // counts.
  TaskFile f = parse_ok(kHead +
                        "- [ ] a <!--t:aaaaaa-->\n"
                        "  ↳ names another <!--n:bbbbbb-->\n"
                        "- [ ] b\n"
                        "  ↳ no id above <!--n:bbbbbb-->\n"
                        "- [ ] c <!--t:cccccc-->\n"
                        "\n"
                        "  ↳ not directly below <!--n:cccccc-->\n"
                        "- [ ] d <!--t:dddddd-->\n"
                        "\t↳   spaced text\t <!--n:dddddd-->\n"
                        "- [ ] e <!--t:eeeeee-->\n"
                        "  ↳ trailing <!--n:eeeeee--> x\n");
  ASSERT_EQ(f.tasks.size(), 5u);
  EXPECT_FALSE(f.tasks[0].note);
  EXPECT_FALSE(f.tasks[1].note);
  EXPECT_FALSE(f.tasks[2].note);
  ASSERT_TRUE(f.tasks[3].note);
  // Blanks around the words are trimmed, while the indent before the arrow is kept as written.
  EXPECT_EQ(f.tasks[3].note->text, "spaced text");
  EXPECT_EQ(f.tasks[3].note->indent, "\t");
  EXPECT_FALSE(f.tasks[4].note);
}

TEST(ParseTaskFile, DuplicateIdsBothParse) {
  // The parser accepts an id used by two tasks, although two ids on one task are refused. Code
  // that looks a task up by id has to reckon with more than one match.
  TaskFile f = parse_ok(kHead + "- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:aaaaaa-->\n");
  ASSERT_EQ(f.tasks.size(), 2u);
  EXPECT_EQ(f.tasks[0].id, f.tasks[1].id);
}

TEST(ParseTaskFile, MarkdownInTheFrontmatterIsNotRead) {
  // A task list inside a YAML block scalar is no task.
  TaskFile f = parse_ok("---\nmirl-spec: 1\nnotes: |\n  - [ ] not a task\n  ## Todo\n---\n- [ ] real\n");
  ASSERT_EQ(f.tasks.size(), 1u);
  EXPECT_EQ(f.tasks[0].body, "real");
  // A YAML line "```" must not open a code block that hides the body.
  TaskFile g = parse_ok("---\nmirl-spec: 1\nfence: |\n  ```\n---\n- [ ] visible\n- [/] odd\n");
  ASSERT_EQ(g.tasks.size(), 1u);
  EXPECT_EQ(g.tasks[0].body, "visible");
  ASSERT_EQ(g.nonstandard_checkboxes.size(), 1u);
  EXPECT_EQ(g.nonstandard_checkboxes[0].line, 7u);
}

TEST(ParseTaskFile, EmptyBodyStaysOnItsLine) {
  // The blank behind the box is what makes these lines tasks. With no words to find, a search for
  // the body could run past the break into the next line; the four texts try this with a tab, a
  // space, a "\r\n" break and the end of the file.
  for (std::string text : {kHead + "- [ ]\t\nnext line\n", kHead + "- [ ] \nnext\n", kHead + "- [ ] \r\nnext\r\n",
                           kHead + "- [ ] "}) {
    const std::string& tail = text;
    TaskFile f = parse_ok(text);
    ASSERT_EQ(f.tasks.size(), 1u) << tail;
    const Task& t = f.tasks[0];
    EXPECT_EQ(t.body, "");
    EXPECT_LE(t.body_range.start, t.body_range.end);
    EXPECT_GE(t.body_range.start, t.line_range.start);
    EXPECT_LE(t.body_range.end, t.line_range.end);
    // The empty metadata range sits at the end of the line and not at offset 0, so text inserted
    // there lands on the right line.
    EXPECT_EQ(t.metadata_range, (ByteRange{t.line_range.end, t.line_range.end}));
  }
}

TEST(ParseTaskFile, NonstandardCheckboxes) {
  // An odd box needs a list marker, a space or tab, and a single one-byte mark, so "[✓]" and
  // "-[-]" are left out. Three tildes are too few to close a fence of four, so the lines after
  // them stay code until the row of five.
  TaskFile f = parse_ok(kHead +
                        "- [-] dash\n"
                        "  * [/] slash\n"
                        "12) [>] number\n"
                        "- [✓] multi-byte box\n"
                        "-[-] no space\n"
                        "~~~~\n- [-] fenced\n~~~\nstill fenced [-]\n- [?] still\n~~~~~\n"
                        "+\t[!] after fence\n");
  std::vector<std::size_t> lines;
  for (const auto& c : f.nonstandard_checkboxes) lines.push_back(c.line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{7, 8, 9, 18}));
  // These boxes are reported but never become tasks, not even unfinished ones.
  EXPECT_TRUE(f.tasks.empty());
}

}  // namespace
}  // namespace mirl::parse
