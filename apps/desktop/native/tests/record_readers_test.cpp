/*
 * Runs tables of JSON texts through the desktop intent reader and the column setup reader, and
 * pins both the exact refusal wording and the values that come out. Each row goes from text to a
 * parsed JSON value and then to a reader. Refusal rows are reduced to one string and compared with
 * the expected message, while accepted rows are compared as whole values. The rows share no state,
 * so their order within a table does not matter. Since messages are matched in full, any change of
 * wording in a reader has to be made here too.
 */
#include <string>

#include <gtest/gtest.h>

#include "commands/column_selection_reader.hpp"
#include "commands/intent_reader.hpp"
#include "mirl/json.hpp"

namespace {

using namespace mirl::desktop::commands;
namespace json = mirl::json;

// Separates malformed JSON from a reader's refusal: the tables are about well-formed text with the
// wrong shape, so a row that does not parse is reported as a mistake in the row itself.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and so only
  // compiles in a function returning void.
  EXPECT_TRUE(v.has_value()) << text;
  // The fallback value only keeps the helper from dereferencing an empty result. The test is
  // already marked failed by then, so a broken row cannot pass by accident.
  return v ? *v : json::Value();
}

// Folds both outcomes into one string, so a refusal table needs a single comparison per row. Text
// that is unexpectedly accepted yields "<read>", which equals no message in the table and
// therefore shows up as a mismatch.
std::string intent_error(std::string_view text) {
  // The parsed value is a temporary that is gone after this statement, so the result must own its
  // error text for the next line to be valid.
  auto r = parse_desktop_intent(parse(text));
  return r ? "<read>" : r.error();
}

// Same folding for the column setup reader, with the same "<read>" marker for text that should
// have been refused.
std::string selection_error(std::string_view text) {
  auto r = parse_column_setup_selection(parse(text));
  return r ? "<read>" : r.error();
}

// One refusal row, shared by both refusal tests. The expected message is a plain C string, but the
// helpers return std::string, so the comparison is by content and not by pointer.
struct Case {
  const char* json;
  const char* message;
};

// Pins which error wins when several apply. With "id":5 and "percent":"x", the id is reported
// because it sorts before percent. With a bad column 5 and a target lacking task_id, column is
// reported although target is written first, and the absent id is not mentioned. A repeated key is
// an error of its own, not a case of the last one winning.
TEST(IntentReader, Refusals) {
  // Lengths in the array form leave out the tag: ["set_body","t1"] is length 1 and
  // ["set_body","t1","b","x"] is length 3. Numeric tags differ by level: the outer type refuses 1,
  // whereas a move target takes an index, so 4 is out of range and -1 is not an identifier at all.
  // For percent, 300 and -1 are bad values, but 50.0 is a bad type even though it is whole.
  const Case cases[] = {
      {"null", "invalid type: null, expected internally tagged enum DesktopIntent"},
      {"\"set_body\"", "invalid type: string \"set_body\", expected internally tagged enum DesktopIntent"},
      {"{}", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"({"id":"t","body":"b"})", "missing field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"Set_Body"})", "unknown variant `Set_Body`, expected one of `add_task`, `set_completed`, "
                                 "`set_partial`, `set_failed`, `set_body`, `set_priority`, `move_task`"},
      {R"({"type":"set_body","type":"set_body","id":"t","body":"b"})", "duplicate field `type`"},
      {R"({"type":"set_body","id":"t","id":"u","body":"b"})", "duplicate field `id`"},
      {R"({"type":"set_partial","id":"t","percent":300,"note":""})", "invalid value: integer `300`, expected u8"},
      {R"({"type":"set_partial","id":"t","percent":-1,"note":""})", "invalid value: integer `-1`, expected u8"},
      {R"({"type":"set_partial","id":"t","percent":50.0,"note":""})",
       "invalid type: floating point `50.0`, expected u8"},
      {R"({"type":"set_partial","id":5,"percent":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"set_partial","id":"t","percent":"x"})", "invalid type: string \"x\", expected u8"},
      {R"({"type":"set_partial","id":"t","percent":5,"note":null})", "invalid type: null, expected a string"},
      {R"({"type":"set_completed"})", "missing field `id`"},
      {R"({"type":"set_completed","id":"t"})", "missing field `completed`"},
      {R"({"type":"set_completed","id":"t","completed":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"set_priority","id":"t","scope":null})", "invalid type: null, expected string or map"},
      {R"({"type":"set_priority","id":"t","scope":"all"})", "unknown variant `all`, expected `task` or `subtree`"},
      {R"({"type":"set_priority","id":"t","scope":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"set_priority","id":"t","scope":{"task":null,"subtree":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"set_priority","id":"t","scope":{"all":null}})", "unknown variant `all`, expected `task` or `subtree`"},
      {R"({"type":"set_priority","id":"t","scope":{"task":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"set_priority","id":"t","scope":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"type":"move_task","id":"t","column":"c","target":"column_end"})",
       "invalid type: string \"column_end\", expected internally tagged enum MoveTarget"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":"before"}})", "missing field `task_id`"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":4}})",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":-1}})",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":"middle"}})",
       "unknown variant `middle`, expected one of `column_start`, `column_end`, `before`, `after`"},
      {R"({"type":"move_task","id":"t","column":"c"})", "missing field `target`"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":"column_end"},"evidence":["a","b","c"]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":"column_end"},"evidence":{"from":"a"}})",
       "missing field `to`"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":"column_end"},"evidence":{}})",
       "missing field `from`"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":"column_end"},"evidence":["a"]})",
       "invalid length 1, expected struct EvidenceRange with 2 elements"},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":"column_end"},"evidence":"a..b"})",
       "invalid type: string \"a..b\", expected struct EvidenceRange"},
      // The wrong value whose key sorts first answers; absent fields only after.
      {R"({"type":"move_task","target":{"type":"before"},"column":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"set_body","body":1,"id":2})", "invalid type: integer `1`, expected a string"},
      // Array form.
      {R"(["set_body","t1"])", "invalid length 1, expected struct variant DesktopIntent::SetBody with 2 elements"},
      {R"(["set_body","t1","b","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["add_task","b"])", "invalid length 1, expected struct variant DesktopIntent::AddTask with 2 elements"},
      {R"(["set_priority","t"])",
       "invalid length 1, expected struct variant DesktopIntent::SetPriority with 3 elements"},
      {R"(["move_task","t","c",["before"]])",
       "invalid length 0, expected struct variant MoveTarget::Before with 1 element"},
      {R"(["move_task","t","c",["column_start","x"]])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["move_task","t","c",["after","x","y"]])", "invalid length 2, expected 1 element in sequence"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists every wrong row; the streamed
  // JSON tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(intent_error(c.json), c.message) << c.json;
}

// Covers what may be left out or added. An absent or null optional field reads as nullopt, and an
// absent scope becomes Task, though an explicit null scope is refused above. Unknown keys are
// ignored in the object form, such as priority on add_task or task_id on column_start. In the
// array form set_priority may drop its scope but not its priority, so ["set_priority","t",null]
// reads while ["set_priority","t"] does not.
TEST(IntentReader, Reads) {
  using I = DesktopIntent;
  struct Read {
    const char* json;
    // Compared as a whole, so a wrong variant or a stray optional fails the row. For example,
    // target type 3 must give After, and evidence written with "to" before "from" must still give
    // from "a" and to "b".
    DesktopIntent want;
  } cases[] = {
      {R"({"type":"add_task","body":"","priority":2})", I{I::AddTask{"", std::nullopt}}},
      {R"({"type":"add_task","body":"b","column":null})", I{I::AddTask{"b", std::nullopt}}},
      {R"(["add_task","b","todo"])", I{I::AddTask{"b", "todo"}}},
      {R"({"type":"set_partial","id":"t","percent":0,"note":"n"})", I{I::SetPartial{"t", 0, "n"}}},
      {R"({"type":"set_priority","id":"t"})", I{I::SetPriority{"t", std::nullopt, PriorityScope::Task}}},
      {R"({"type":"set_priority","id":"t","priority":255,"scope":{"subtree":null}})",
       I{I::SetPriority{"t", 255, PriorityScope::Subtree}}},
      {R"(["set_priority","t",null])", I{I::SetPriority{"t", std::nullopt, PriorityScope::Task}}},
      {R"(["set_completed","t",true])", I{I::SetCompleted{"t", true, std::nullopt, std::nullopt}}},
      {R"({"type":"set_completed","id":"t","completed":false,"note":null,"evidence":["a","b"]})",
       I{I::SetCompleted{"t", false, std::nullopt, EvidenceRange{"a", "b"}}}},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":3,"task_id":"n"}})",
       I{I::MoveTask{"t", "c", MoveTarget{MoveTarget::After{"n"}}, std::nullopt, std::nullopt}}},
      {R"({"type":"move_task","id":"t","column":"c","target":{"type":"column_start","task_id":"n"},"note":"x"})",
       I{I::MoveTask{"t", "c", MoveTarget{MoveTarget::ColumnStart{}}, "x", std::nullopt}}},
      {R"(["move_task","t","c",["before","n"],null,{"to":"b","from":"a","x":1}])",
       I{I::MoveTask{"t", "c", MoveTarget{MoveTarget::Before{"n"}}, std::nullopt, EvidenceRange{"a", "b"}}}},
  };
  for (const auto& c : cases) {
    auto r = parse_desktop_intent(parse(c.json));
    // Fatal, because the next line dereferences the result. A refusal here ends the test and
    // leaves the later rows unchecked. The error is only fetched when the assertion fails, so it
    // is not asked of a successful result.
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.json;
  }
}

// Unlike the intents, existing and defaults_and_start refuse fields they do not know, including
// the one that belongs to the other mode. A missing mode is reported before the contents are
// looked at: headings holding {"role":1} still gives the missing mode, not the unknown role.
TEST(ColumnSelectionReader, Refusals) {
  const Case cases[] = {
      {"\"defaults\"", "invalid type: string \"defaults\", expected internally tagged enum ColumnSetupSelection"},
      {"null", "invalid type: null, expected internally tagged enum ColumnSetupSelection"},
      {R"({"headings":[]})", "missing field `mode`"},
      {R"({"headings":[{"role":1}]})", "missing field `mode`"},
      {R"({"mode":"Existing"})", "unknown variant `Existing`, expected one of `defaults`, `defaults_and_start`, `existing`"},
      {R"({"mode":"existing","headings":[],"task_id":"t"})", "unknown field `task_id`, expected `headings`"},
      {R"({"mode":"defaults_and_start","task_id":"t","headings":[]})", "unknown field `headings`, expected `task_id`"},
      {R"({"mode":"defaults_and_start"})", "missing field `task_id`"},
      {R"({"mode":"defaults_and_start","task_id":1})", "invalid type: integer `1`, expected a string"},
      {R"({"mode":"existing"})", "missing field `headings`"},
      {R"({"mode":"existing","headings":{}})", "invalid type: map, expected a sequence"},
      {R"({"mode":"existing","headings":null})", "invalid type: null, expected a sequence"},
      {R"({"mode":"existing","headings":[{"name":"Todo","done":false,"role":"x"}]})",
       "unknown field `role`, expected `name` or `done`"},
      {R"({"mode":"existing","headings":[{"name":"Todo"}]})", "missing field `done`"},
      {R"({"mode":"existing","headings":[{}]})", "missing field `name`"},
      {R"({"mode":"existing","headings":[{"name":"Todo","done":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"mode":"existing","headings":[{"name":"Todo","done":null}]})", "invalid type: null, expected a boolean"},
      {R"({"mode":"existing","headings":["Todo"]})",
       "invalid type: string \"Todo\", expected struct ColumnHeadingSelection"},
      {R"({"mode":"existing","headings":[["Todo"]]})",
       "invalid length 1, expected struct ColumnHeadingSelection with 2 elements"},
      {R"({"mode":"existing","headings":[["Todo",true,1]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"(["existing"])", "invalid length 0, expected struct variant ColumnSetupSelection::Existing with 1 element"},
      {R"(["defaults_and_start"])",
       "invalid length 0, expected struct variant ColumnSetupSelection::DefaultsAndStart with 1 element"},
      {R"(["defaults",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["existing",[],1])", "invalid length 2, expected 1 element in sequence"},
      {"[]", "missing field `mode`"},
  };
  // The expected text also fixes the singular and plural forms, "1 element" against "2 elements",
  // so these must stay in step with the reader.
  for (const auto& c : cases) EXPECT_EQ(selection_error(c.json), c.message) << c.json;
}

// Shows the leniency that is left: defaults ignores extra keys whatever their type, even headings
// [1] and task_id 2, although ["defaults",1] is refused. An empty task_id and an empty headings
// list are both accepted, since only their absence is an error.
TEST(ColumnSelectionReader, Reads) {
  using S = ColumnSetupSelection;
  using M = ColumnSetupMode;
  struct Read {
    const char* json;
    ColumnSetupSelection want;
  } cases[] = {
      {R"({"mode":"defaults","headings":[1],"task_id":2})", S{M::Defaults, "", {}}},
      {R"(["defaults"])", S{M::Defaults, "", {}}},
      {R"({"mode":"defaults_and_start","task_id":""})", S{M::DefaultsAndStart, "", {}}},
      {R"({"mode":"defaults_and_start","task_id":"k3x9a1"})", S{M::DefaultsAndStart, "k3x9a1", {}}},
      {R"({"mode":"existing","headings":[]})", S{M::Existing, "", {}}},
      {R"({"mode":"existing","headings":[["Todo",true],{"done":false,"name":"Doing"}]})",
       S{M::Existing, "", {{"Todo", true}, {"Doing", false}}}},
      {R"(["existing",[["Todo",true]]])", S{M::Existing, "", {{"Todo", true}}}},
  };
  for (const auto& c : cases) {
    auto r = parse_column_setup_selection(parse(c.json));
    // Guards the dereference below in the same way as the intent test, so the first refused row
    // stops this loop.
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.json;
  }
}

}  // namespace
