/*
 * Runs raw reply text against a small task document and checks what becomes of each verdict. The
 * check first picks a JSON candidate out of the reply, then reads it, then judges the verdicts one
 * by one. A failure in the first two steps refuses the whole reply with an InvalidAlignment error,
 * while a bad verdict only lands in the rejected list with its reason. Tasks that no verdict names
 * are reported as missing.
 */
#include <gtest/gtest.h>

#include "mirl/parse.hpp"
#include "mirl/prompt.hpp"

namespace mirl::prompt {
namespace {

// Puts the front matter that the parser expects before the task lines, so that tests state only
// the tasks.
parse::TaskFile document(std::string_view tasks) {
  auto f = parse::parse_task_file("---\nmirl-spec: 1\n---\n\n" + std::string(tasks));
  EXPECT_TRUE(f) << fmt_core_error(f.error());
  return f ? std::move(*f) : parse::TaskFile{};
}

// Tasks b and a, in that order.
const parse::TaskFile& tasks_b_a() {
  // Parsed once on first use and then shared by reference, which lets it serve as the default
  // argument of the helpers below.
  static const parse::TaskFile f = document("- [ ] bee <!--t:bbbbbb-->\n- [ ] ay <!--t:aaaaaa-->\n");
  return f;
}

// Returns "<read>" when the reply is accepted, so a comparison with an expected error fails with a
// readable text.
std::string error_of(std::string_view reply, const parse::TaskFile& doc = tasks_b_a()) {
  auto r = check_alignment_reply(doc, reply);
  if (r) return "<read>";
  EXPECT_EQ(r.error().kind, ErrorKind::InvalidAlignment);
  return fmt_core_error(r.error());
}

AlignmentReview review_of(std::string_view reply, const parse::TaskFile& doc = tasks_b_a()) {
  auto r = check_alignment_reply(doc, reply);
  EXPECT_TRUE(r) << fmt_core_error(r.error());
  return r ? std::move(*r) : AlignmentReview{};
}

// Takes the inside of the array, so it can also hold several verdicts separated by commas.
std::string one(std::string_view verdict_json) { return R"({"verdicts":[)" + std::string(verdict_json) + "]}"; }

// The reason a single verdict for task aaaaaa gets, or "accepted".
std::string judged(std::string_view fields) {
  // Task bbbbbb always ends up missing in this review; only the two verdict lists are looked at.
  const AlignmentReview r = review_of(one(R"({"task_id":"aaaaaa",)" + std::string(fields) + "}"));
  if (r.accepted.size() == 1) return "accepted";
  if (r.rejected.size() == 1) return r.rejected[0].reason;
  return "<none>";
}

// The two prefixes separate the stages: this one means that no candidate was found, the next that
// a candidate was found but could not be read.
constexpr std::string_view kNoObject = "invalid alignment response: no JSON object found in the response";
constexpr std::string_view kNotJson = "invalid alignment response: response is not valid JSON: ";

// The object sets truncated because its default is false, so a true result proves that this very
// object was read.
TEST(AlignmentReplyCandidate, FencesProseAndBraces) {
  const std::string obj = R"({"verdicts":[],"truncated":true})";
  for (const std::string& reply : {"```json\n" + obj + "\n```", "Here it is:\n```json\n" + obj + "\n```\nThanks.",
                                   "  " + obj + "\n", "See ```json\n" + obj + " and no closing fence",
                                   "prose " + obj + " more prose"}) {
    EXPECT_TRUE(review_of(reply).truncated) << reply;
  }
  // A fence that holds no JSON is not searched further.
  EXPECT_EQ(error_of("```\nhello\n```\n" + obj),
            std::string(kNotJson) + "expected value at line 1 column 1");
  // A reply that starts with the object is not cut at its last brace. The object takes 32 columns
  // and a blank follows, so the "T" at column 34 is reported.
  EXPECT_EQ(error_of(obj + " That is all."), std::string(kNotJson) + "trailing characters at line 1 column 34");
  // With prose in front, the candidate runs from the first opening brace to the last closing one.
  // Here that spans both objects and the words between them.
  EXPECT_TRUE(error_of("one " + obj + " and two " + obj).starts_with(kNotJson));
  // "} {" has both braces, but the last closing one stands before the first opening one, so there
  // is nothing to cut out.
  for (std::string_view reply : {"", "   \n", "no braces", "} {"}) EXPECT_EQ(error_of(reply), kNoObject) << reply;
}

TEST(AlignmentReplyCheck, MissingIsSortedAndTruncatedPassesThrough) {
  const AlignmentReview empty = review_of(R"({"verdicts":[]})");
  EXPECT_TRUE(empty.accepted.empty());
  EXPECT_TRUE(empty.rejected.empty());
  // The document lists bbbbbb first, so this order shows sorting and not document order.
  EXPECT_EQ(empty.missing, (std::vector<std::string>{"aaaaaa", "bbbbbb"}));
  EXPECT_FALSE(empty.truncated);

  const AlignmentReview partial =
      review_of(R"({"truncated":true,"verdicts":[{"task_id":"bbbbbb","verdict":"not_started"}]})");
  EXPECT_TRUE(partial.truncated);
  ASSERT_EQ(partial.accepted.size(), 1u);
  EXPECT_EQ(partial.accepted[0].task_id, "bbbbbb");
  EXPECT_EQ(partial.missing, std::vector<std::string>{"aaaaaa"});
}

TEST(AlignmentReplyCheck, UnknownAndDuplicateVerdicts) {
  // Tasks without an ID can be neither matched nor missing, which leaves any verdict unknown and
  // the missing list empty.
  const parse::TaskFile no_ids = document("- [ ] one\n- [ ] two\n");
  const AlignmentReview unknown = review_of(one(R"({"task_id":"aaaaaa","verdict":"unknown"})"), no_ids);
  EXPECT_EQ(unknown.rejected,
            std::vector<RejectedVerdict>({{"aaaaaa", "unknown task id; not present in the document"}}));
  EXPECT_TRUE(unknown.missing.empty());

  // Byte for byte: neither blanks nor case are forgiven.
  const AlignmentReview near = review_of(
      one(R"({"task_id":" aaaaaa","verdict":"unknown"},{"task_id":"AAAAAA","verdict":"unknown"})"));
  // Both near matches are rejected as unknown and do not count as seen, so both tasks remain
  // missing.
  EXPECT_EQ(near.rejected.size(), 2u);
  EXPECT_EQ(near.missing, (std::vector<std::string>{"aaaaaa", "bbbbbb"}));

  // The first verdict is rejected for its citation; the task still counts as
  // seen, so the second is a duplicate and the task is not missing.
  const AlignmentReview twice = review_of(one(R"({"task_id":"aaaaaa","verdict":"stale","citations":["README"]},)"
                                              R"({"task_id":"aaaaaa","verdict":"unknown"},)"
                                              R"({"task_id":"bbbbbb","verdict":"unknown"},)"
                                              R"({"task_id":"bbbbbb","verdict":"unknown"})"));
  // Rejections keep the order of the verdicts. For bbbbbb the first verdict stays accepted and
  // only the repeat is rejected.
  EXPECT_EQ(twice.rejected, std::vector<RejectedVerdict>({{"aaaaaa", R"(citation "README" is not in path:line form)"},
                                                          {"aaaaaa", "duplicate verdict for the same task"},
                                                          {"bbbbbb", "duplicate verdict for the same task"}}));
  ASSERT_EQ(twice.accepted.size(), 1u);
  EXPECT_EQ(twice.accepted[0].task_id, "bbbbbb");
  EXPECT_TRUE(twice.missing.empty());
}

// Leaving out citations is treated like an empty list. "unknown" needs none, since it claims no
// progress.
TEST(AlignmentReplyCheck, CitationsRequiredForDoneAndPartial) {
  constexpr std::string_view kNeeds = "a done or partial verdict requires at least one path:line citation";
  EXPECT_EQ(judged(R"("verdict":"done","citations":[])"), kNeeds);
  EXPECT_EQ(judged(R"("verdict":"partial")"), kNeeds);
  EXPECT_EQ(judged(R"("verdict":"unknown")"), "accepted");
  EXPECT_EQ(judged(R"("verdict":"done","citations":["src/a.cpp:3"])"), "accepted");
}

TEST(AlignmentReplyCheck, CitationForm) {
  for (std::string_view ok : {"C:\\\\x:12", "a:12:5", "a:+7", "a:4294967295", " a :1", "a:007"}) {
    EXPECT_EQ(judged(R"("verdict":"stale","citations":[")" + std::string(ok) + R"("])"), "accepted") << ok;
  }
  for (std::string_view bad : {"a", "a:", "a:0", "a:12-20", ":3", "a: 3", "a:4294967296", " :3", "a:+", "a:++1",
                               "a:-1", "a:3 "}) {
    EXPECT_EQ(judged(R"("verdict":"stale","citations":[")" + std::string(bad) + R"("])"),
              "citation \"" + std::string(bad) + "\" is not in path:line form")
        << bad;
  }
  // The first failing citation is quoted, with its controls escaped.
  EXPECT_EQ(judged(R"("verdict":"done","citations":["a:1","x\"\\\n\t\u0085\u0001\u00e9","b"])"),
            R"(citation "x\"\\\n\t\u{85}\u{1}é" is not in path:line form)");
}

// The range 1 to 99 applies to partial verdicts only, and null passes as no percent given.
TEST(AlignmentReplyCheck, PercentOfPartialVerdicts) {
  constexpr std::string_view kRange = "percent must be between 1 and 99";
  const std::string cited = R"("citations":["a:1"],)";
  for (std::string_view p : {"0", "100", "255"}) {
    EXPECT_EQ(judged(R"("verdict":"partial",)" + cited + R"("percent":)" + std::string(p)), kRange) << p;
  }
  for (std::string_view p : {"1", "99", "null"}) {
    EXPECT_EQ(judged(R"("verdict":"partial",)" + cited + R"("percent":)" + std::string(p)), "accepted") << p;
  }
  // 150 is outside the range but is kept on a done verdict. The omitted confidence falls back to
  // Low.
  const AlignmentReview done = review_of(one(R"({"task_id":"aaaaaa","verdict":"done",)" + cited + R"("percent":150})"));
  ASSERT_EQ(done.accepted.size(), 1u);
  EXPECT_EQ(done.accepted[0].percent, 150);
  EXPECT_EQ(done.accepted[0].confidence, Confidence::Low);
  // These do not fit an unsigned 8-bit integer, so the reader refuses the whole reply before any
  // verdict is judged. 255 still fits, which is why it gets as far as the range check above.
  for (std::string_view p : {"300", "2.5"}) {
    EXPECT_TRUE(error_of(one(R"({"task_id":"aaaaaa","verdict":"partial","percent":)" + std::string(p) + "}"))
                    .starts_with(kNotJson))
        << p;
  }
}

// Column 14 is the closing brace, where the absence of the field becomes certain.
TEST(AlignmentReplyCheck, ReaderErrorsRefuseTheWholeReply) {
  EXPECT_EQ(error_of(R"({"verdict":[]})"), std::string(kNotJson) + "missing field `verdicts` at line 1 column 14");
  EXPECT_TRUE(error_of(one(R"({"task_id":"aaaaaa","verdict":"finished"})")).starts_with(kNotJson));
  // 127 arrays inside the outer object make 128 levels, which is refused although the key "x" is
  // otherwise ignored.
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_TRUE(error_of("{\"verdicts\":[],\"x\":" + deep + "}").starts_with(kNotJson));
}

// Fields that the reply left out are still written, here as an empty reason and a null percent.
TEST(AlignmentReview, WrittenAsJson) {
  const AlignmentReview r = review_of(one(R"({"task_id":"aaaaaa","verdict":"done","citations":["a:1"],"confidence":"high"},)"
                                          R"({"task_id":"zzzzzz","verdict":"unknown"})"));
  std::string out;
  // The writer appends to out, so out has to outlive it.
  json::Writer w(out);
  write_alignment_review(w, r);
  EXPECT_EQ(out,
            R"({"accepted":[{"task_id":"aaaaaa","verdict":"done","confidence":"high","reason":"","citations":["a:1"],)"
            R"("percent":null}],"rejected":[{"task_id":"zzzzzz","reason":"unknown task id; not present in the document"}],)"
            R"("missing":["bbbbbb"],"truncated":false})");
}

}  // namespace
}  // namespace mirl::prompt
