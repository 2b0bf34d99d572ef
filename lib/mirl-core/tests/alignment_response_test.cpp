/*
 * Checks the reader and the writer of alignment verdicts on their own, without a task document.
 * The reader enforces shape and types only; whether a task exists or a percent makes sense is not
 * its concern. Refusals are compared as full messages including line and column, so a change in
 * how far the parser reads before it complains shows up here. The last test feeds the writer's
 * output back into the reader to tie the two together.
 */
#include <gtest/gtest.h>

#include "mirl/prompt.hpp"

namespace mirl::prompt {
namespace {

// Returns "<read>" for text that was accepted, which cannot be mistaken for an error message, and
// checks the error kind along the way.
std::string read_error_of(std::string_view text) {
  auto r = read_alignment_response(text);
  if (r) return "<read>";
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidAlignment);
  return fmt_core_error(r.error());
}

// Shared by the refusals below, whether the text is malformed JSON or well-formed JSON of the
// wrong shape.
constexpr std::string_view kPrefix = "invalid alignment response: response is not valid JSON: ";

// Covers three spellings of the same data: objects with named members, arrays in field order, and
// enumerations given either as a text or as an object with one key and a null value.
TEST(AlignmentResponseReader, DefaultsAndFullVerdicts) {
  auto empty = read_alignment_response(R"({"verdicts":[]})");
  ASSERT_TRUE(empty) << fmt_core_error(empty.error());
  EXPECT_FALSE(empty->truncated);
  EXPECT_TRUE(empty->verdicts.empty());

  // Only task_id and verdict are required. An empty task_id is accepted, because the reader has no
  // tasks to compare it with.
  auto minimal = read_alignment_response(R"({"verdicts":[{"task_id":"","verdict":"stale"}]})");
  ASSERT_TRUE(minimal) << fmt_core_error(minimal.error());
  ASSERT_EQ(minimal->verdicts.size(), 1u);
  const AlignmentVerdict& v = minimal->verdicts[0];
  EXPECT_EQ(v.task_id, "");
  EXPECT_EQ(v.verdict, Verdict::Stale);
  EXPECT_EQ(v.confidence, Confidence::Low);
  EXPECT_EQ(v.reason, "");
  EXPECT_TRUE(v.citations.empty());
  EXPECT_FALSE(v.percent);

  // The unknown key "schema" appears twice with different types and is skipped both times, whereas
  // a repeated known key is an error. Percent values 0 and 150 pass because only the fit into an
  // unsigned 8-bit integer matters at this point.
  auto full = read_alignment_response(
      "{\"schema\":\"mirl.alignment.v1\",\"schema\":{\"any\":[1]},\"truncated\":true,\"verdicts\":[\n"
      "{\"task_id\":\"abc123\",\"verdict\":\"partial\",\"confidence\":\"high\",\"reason\":\" half \","
      "\"citations\":[\"src/a.cpp:10\"],\"percent\":0,\"extra\":null},\n"
      "{\"task_id\":\"def456\",\"verdict\":{\"evidence_broken\":null},\"confidence\":{\"medium\":null},\"percent\":150},\n"
      "[\"ghi789\",\"not_started\"],\n"
      "[\"jkl012\",\"done\",\"high\",\"r\",[\"x:1\"],null]]}");
  ASSERT_TRUE(full) << fmt_core_error(full.error());
  EXPECT_TRUE(full->truncated);
  ASSERT_EQ(full->verdicts.size(), 4u);
  // The reason keeps its outer blanks: the reader does not trim.
  EXPECT_EQ(full->verdicts[0], (AlignmentVerdict{"abc123", Verdict::Partial, Confidence::High, " half ",
                                                 {"src/a.cpp:10"}, std::uint8_t{0}}));
  EXPECT_EQ(full->verdicts[1], (AlignmentVerdict{"def456", Verdict::EvidenceBroken, Confidence::Medium, "", {},
                                                 std::uint8_t{150}}));
  // An array may stop after the two required elements; the remaining fields then take the same
  // defaults as in an object.
  EXPECT_EQ(full->verdicts[2], (AlignmentVerdict{"ghi789", Verdict::NotStarted, Confidence::Low, "", {}, std::nullopt}));
  EXPECT_EQ(full->verdicts[3], (AlignmentVerdict{"jkl012", Verdict::Done, Confidence::High, "r", {"x:1"}, std::nullopt}));

  // As an array, the response holds truncated first and verdicts second. White space around it is
  // allowed.
  auto positional = read_alignment_response(" [true, []]\n");
  ASSERT_TRUE(positional) << fmt_core_error(positional.error());
  EXPECT_TRUE(positional->truncated);
  EXPECT_TRUE(positional->verdicts.empty());
}

// A response holding one verdict with `member` added after task_id.
std::string one_verdict(std::string_view member) {
  // The verdict is already present here, so passing another "verdict" member produces the
  // duplicate-field case.
  return "{\"verdicts\":[{\"task_id\":\"a\",\"verdict\":\"done\"," + std::string(member) + "}]}";
}

// Columns count from 1. An error about a value usually points at its last character: in the first
// case the key and colon take columns 46 to 55 and 300 takes 56 to 58, so 58 is reported. A null
// enumeration is refused at its first character instead, hence 59 for confidence. A missing field
// is reported at the closing brace, and a duplicate at the end of the repeated key, before its
// value is read.
TEST(AlignmentResponseReader, RefusalsNameTheProblemAndWhere) {
  // The accepted names are case-sensitive, so "Done" is refused with the same list as an invented
  // word.
  const std::string verdicts = "one of `done`, `partial`, `not_started`, `evidence_broken`, `stale`, `unknown`";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      // "{"verdicts":[{"task_id":"a","verdict":"done"," is 45 bytes; the member starts at column 46.
      {one_verdict("\"percent\":300"), "invalid value: integer `300`, expected u8 at line 1 column 58"},
      {one_verdict("\"percent\":-1"), "invalid value: integer `-1`, expected u8 at line 1 column 57"},
      {one_verdict("\"percent\":50.5"), "invalid type: floating point `50.5`, expected u8 at line 1 column 59"},
      {one_verdict("\"percent\":\"5\""), "invalid type: string \"5\", expected u8 at line 1 column 58"},
      {one_verdict("\"confidence\":null"), "expected value at line 1 column 59"},
      {one_verdict("\"confidence\":\"sure\""),
       "unknown variant `sure`, expected one of `high`, `medium`, `low` at line 1 column 64"},
      {one_verdict("\"reason\":null"), "invalid type: null, expected a string at line 1 column 58"},
      {one_verdict("\"citations\":null"), "invalid type: null, expected a sequence at line 1 column 61"},
      {one_verdict("\"citations\":[1]"), "invalid type: integer `1`, expected a string at line 1 column 59"},
      {one_verdict("\"verdict\":\"done\""), "duplicate field `verdict` at line 1 column 54"},
      {R"({"verdicts":[{"task_id":"a","verdict":"Done"}]})", "unknown variant `Done`, expected " + verdicts +
                                                                 " at line 1 column 44"},
      {R"({"verdicts":[{"task_id":"a","verdict":"finished"}]})", "unknown variant `finished`, expected " + verdicts +
                                                                     " at line 1 column 48"},
      {R"({"verdicts":[{"task_id":"a","verdict":null}]})", "expected value at line 1 column 39"},
      {R"({"verdicts":[{"verdict":"done"}]})", "missing field `task_id` at line 1 column 31"},
      {R"({"verdicts":[{}]})", "missing field `task_id` at line 1 column 15"},
      {R"({"verdicts":[{"task_id":"a"}]})", "missing field `verdict` at line 1 column 28"},
      {R"({"verdicts":["a"]})", "invalid type: string \"a\", expected struct AlignmentVerdict at line 1 column 16"},
      {R"({"verdicts":[["a"]]})", "invalid length 1, expected struct AlignmentVerdict with 6 elements at line 1 column 18"},
      {R"({"verdicts":[["a","done","low","",[],null,1]]})", "trailing characters at line 1 column 43"},
      {R"({"truncated":null,"verdicts":[]})", "invalid type: null, expected a boolean at line 1 column 17"},
      {R"({"truncated":false})", "missing field `verdicts` at line 1 column 19"},
      {R"({"verdicts":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"verdicts":[],"verdicts":[]})", "duplicate field `verdicts` at line 1 column 25"},
      {R"({"truncated":true,"truncated":true,"verdicts":[]})", "duplicate field `truncated` at line 1 column 29"},
      {"[true]", "invalid length 1, expected struct AlignmentResponse with 2 elements at line 1 column 6"},
      {"[]", "invalid length 0, expected struct AlignmentResponse with 2 elements at line 1 column 2"},
      {"[false,[],1]", "trailing characters at line 1 column 11"},
      {"\"x\"", "invalid type: string \"x\", expected struct AlignmentResponse at line 1 column 3"},
      {R"({"verdicts":[]} x)", "trailing characters at line 1 column 17"},
      {"{\"verdicts\":[\n  {\"task_id\":1,\"verdict\":\"done\"}]}", "invalid type: integer `1`, expected a string at line 2 column 14"},
      {"{", "EOF while parsing an object at line 1 column 1"},
  };
  // The whole message is compared, so the wording and the position are both part of the contract.
  for (const auto& c : cases) EXPECT_EQ(read_error_of(c.text), std::string(kPrefix) + c.message) << c.text;
}

// The six members are written even when they hold defaults: an absent percent becomes null and
// empty citations become [].
TEST(AlignmentVerdictWriter, CompactWithEnumerationsAsTexts) {
  EXPECT_EQ(alignment_verdict_json(AlignmentVerdict{"a", Verdict::Partial, Confidence::Low, "", {}, std::nullopt}),
            R"({"task_id":"a","verdict":"partial","confidence":"low","reason":"","citations":[],"percent":null})");
  // Quotes and line breaks are escaped, while characters outside ASCII are written as they are.
  EXPECT_EQ(alignment_verdict_json(AlignmentVerdict{"t\"1", Verdict::EvidenceBroken, Confidence::Medium, "见 \n",
                                                    {"a.cpp:1", "b.cpp:2"}, std::uint8_t{42}}),
            "{\"task_id\":\"t\\\"1\",\"verdict\":\"evidence_broken\",\"confidence\":\"medium\",\"reason\":\"见 \\n\","
            "\"citations\":[\"a.cpp:1\",\"b.cpp:2\"],\"percent\":42}");
  // What is written reads back as the same verdict.
  const AlignmentVerdict v{"x", Verdict::NotStarted, Confidence::High, "r", {"c:3"}, std::uint8_t{255}};
  // The writer produces a single verdict, and the reader accepts only a full response, so the text
  // is wrapped first.
  auto back = read_alignment_response("{\"verdicts\":[" + alignment_verdict_json(v) + "]}");
  ASSERT_TRUE(back) << fmt_core_error(back.error());
  ASSERT_EQ(back->verdicts.size(), 1u);
  EXPECT_EQ(back->verdicts[0], v);
}

}  // namespace
}  // namespace mirl::prompt
