/*
 * Checks the JSON form of stored reading records in both directions: the exact text the writers
 * produce and which texts the readers accept or refuse. A base record and a JSON fragment describe
 * the same values, and the table tests extend the fragment and change a copy of the record to
 * match. Seeded random records then go through writer and reader and must come back equal. A
 * golden file pins one full detail, and every shortened form of it must be refused. The last tests
 * cover the server's list body and the limit on nesting.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/json.hpp"
#include "reading/records_json.hpp"
#include "support/fixture_file.hpp"

namespace recjson_test {

using mirl::reading::ReadingAnnotation;
using mirl::reading::ReadingArticle;
using mirl::reading::ReadingArticleDetail;
using mirl::reading::ReadingContext;
using mirl::reading::ReadingLink;
namespace desk = mirl::desktop;
namespace json = mirl::json;

// The golden text without the file's final line break.
std::string golden_fixture(const std::string& name) {
  // The writers end without a line break, so one at the end of the file must go before comparing.
  // The cut test needs this too: a text that lacks only its final line break would still be a
  // complete document.
  std::string s = mirl::testing::fixture_text(name);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The summary read from the ten required keys of kTen.
ReadingArticle ten_keys_article() {
  // The base record for the tables. The numbers 1 to 5 all differ, so two numeric fields that were
  // swapped would show.
  ReadingArticle a;
  a.id = "a";
  a.url = "u";
  a.title = "t";
  a.site_name = "s";
  a.excerpt = "e";
  a.word_count = 1;
  a.reading_minutes = 2;
  a.added_at = 3;
  a.progress_percent = 4;
  a.annotation_count = 5;
  // This status, the empty error and the kind are not in kTen: they are what the reader fills in
  // when those keys are absent.
  a.parse_status = "ok";
  a.parse_error = "";
  a.kind = "article";
  return a;
}

// Has no braces, so a case can add keys or wrap it as needed. Has to be kept in step with
// ten_keys_article().
const std::string kTen =
    R"("id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","word_count":1,"reading_minutes":2,)"
    R"("added_at":3,"progress_percent":4,"annotation_count":5)";

// The writers append to the string they are given, so starting from an empty one leaves exactly
// one record.
std::string article_json(const ReadingArticle& a) {
  std::string out;
  desk::serialize_reading_article(out, a);
  return out;
}

std::string detail_json(const ReadingArticleDetail& d) {
  std::string out;
  desk::serialize_article_detail(out, d);
  return out;
}

// Gives one empty result both for text that is not JSON and for JSON that is not a valid summary;
// tests that need to tell the two apart call the parser and the reader themselves.
std::optional<ReadingArticle> read_article_text(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  auto a = desk::parse_reading_article(*v);
  if (!a) return std::nullopt;
  return *a;
}

// The record the golden file holds, so the two have to be changed together. It mixes Chinese text,
// straight and curly quotes, a tab, line breaks, an address with "&" and markup, so the escaping
// is tried on realistic content.
ReadingArticleDetail golden_detail() {
  ReadingArticleDetail d;
  auto& a = d.article;
  a.id = "a1b2c3";
  a.url = "https://example.com/posts/中文-排版?utm=1&x=2";
  a.title = "中文排版的\"引号\"与标点";
  a.site_name = "示例博客";
  a.excerpt = "第一段。\n第二段";
  a.byline = "王小明";
  a.cover_path = "/home/u/.mirl/reading/images/a1b2c3/cover.jpg";
  a.word_count = 1234;
  a.reading_minutes = 5;
  a.added_at = 1718000000000;
  a.last_opened_at = 1718000500000;
  a.progress_percent = 42;
  a.progress_anchor = "p:12";
  // Agrees with the two annotations below, though the reader does not check this.
  a.annotation_count = 2;
  a.parse_status = "ok";
  a.kind = "article";
  a.updated_at = 1718000600000;
  d.content_html = "<article><h1>中文排版</h1><p class=\"lead\">引号 &amp; 标点</p><img src=\"images/cover.jpg\"/></article>";
  d.markdown = "# 中文排版\n\n引号 & 标点\n";
  d.image_dir = "/home/u/.mirl/reading/images/a1b2c3";
  // Same start: stored order is creation order.
  d.annotations = {
      {"h2", "a1b2c3", "“引号”与\"标点\"", 10, 14, "要点\t复习", 1718000100000, 1718000100000},
      {"h1", "a1b2c3", "引号”与\"标点\"的用法", 10, 20, "", 1718000200000, 1718000250000},
  };
  // Filled by position: reason, questions, condition, notes, type, status, then project links and
  // task links. The first six are all strings, so a swap would compile and show only in the
  // comparison.
  d.context = {"排版参考", "引号怎么用？", "", "line1\nline2", "WEEKLY", "ok",
               {{"/home/u/proj", "主项目", 1718000300000}}, {{"k100001", "", 1718000400000}}};
  return d;
}

// ---- Writers ---------------------------------------------------------------

TEST(ReadingRecordsJson, SummaryWithoutOptionalsHasAllNineteenKeys) {
  // Optional values that are absent are written as null rather than left out, so a summary always
  // has the same keys in the same order.
  EXPECT_EQ(article_json(ten_keys_article()),
            R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","byline":null,"cover_path":null,)"
            R"("word_count":1,"reading_minutes":2,"added_at":3,"last_opened_at":null,"progress_percent":4,)"
            R"("progress_anchor":null,"read_at":null,"annotation_count":5,"parse_status":"ok","parse_error":"",)"
            R"("kind":"article","updated_at":null})");
}

// The edges of each kind of value: a present but empty text, the largest unsigned 32-bit count,
// 4294967295, and the smallest signed 64-bit time.
TEST(ReadingRecordsJson, EmptyBylineNegativeTimeAndWidestCount) {
  ReadingArticle a = ten_keys_article();
  // Has to come out as "" and not as null: an empty byline and no byline are different records,
  // and the last check makes sure the difference survives reading.
  a.byline = "";
  a.added_at = -5;
  a.word_count = 4294967295u;
  a.read_at = std::numeric_limits<std::int64_t>::min();
  const std::string text = article_json(a);
  EXPECT_EQ(text,
            R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","byline":"","cover_path":null,)"
            R"("word_count":4294967295,"reading_minutes":2,"added_at":-5,"last_opened_at":null,"progress_percent":4,)"
            R"("progress_anchor":null,"read_at":-9223372036854775808,"annotation_count":5,"parse_status":"ok",)"
            R"("parse_error":"","kind":"article","updated_at":null})");
  auto back = read_article_text(text);
  ASSERT_TRUE(back);
  // The extreme numbers come back exactly, which shows that they do not pass through a
  // floating-point value on the way.
  EXPECT_EQ(*back, a);
  EXPECT_EQ(back->byline, std::optional<std::string>(""));
}

TEST(ReadingRecordsJson, TitleEscapes) {
  ReadingArticle a = ten_keys_article();
  // Covers the characters with a short escape, one control character without, the delete
  // character, a slash and text beyond ASCII.
  a.title = "\"\\\b\t\n\f\r\x1f\x7f/中文";
  const std::string text = article_json(a);
  EXPECT_NE(text.find(R"("title":"\"\\\b\t\n\f\r\u001f)"
                      "\x7f"
                      R"(/中文")"),
            std::string::npos)
      << text;
  auto back = read_article_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, a.title);
}

TEST(ReadingRecordsJson, AnnotationWithEmptyNote) {
  std::string out;
  // The empty note is written as "" and the negative time with its sign. The eight values are
  // given by position, in the same order as the keys in the expected text.
  desk::serialize_reading_annotation(out, ReadingAnnotation{"n1", "a1", "引文 \"q\"", 3, 9, "", -1, 7});
  EXPECT_EQ(out,
            R"({"id":"n1","article_id":"a1","quote":"引文 \"q\"","start":3,"end":9,"note":"","created_at":-1,)"
            R"("updated_at":7})");
}

// Elements are joined by a bare comma, each written exactly as a single summary would be; no
// elements give "[]".
TEST(ReadingRecordsJson, ListOfNoneAndOfTwo) {
  std::string none;
  desk::serialize_reading_list(none, {});
  EXPECT_EQ(none, "[]");
  ReadingArticle first = ten_keys_article();
  ReadingArticle second = ten_keys_article();
  second.id = "b";
  second.kind = "note";
  std::string two;
  desk::serialize_reading_list(two, {first, second});
  EXPECT_EQ(two, "[" + article_json(first) + "," + article_json(second) + "]");
}

// A detail with nothing fetched yet: texts are empty strings, the absent markdown is null, and
// annotations and links are empty arrays, so no key is missing.
TEST(ReadingRecordsJson, PlaceholderDetail) {
  ReadingArticleDetail d;
  d.article = ten_keys_article();
  d.article.parse_status = "pending";
  d.image_dir = "";
  d.context = mirl::reading::reading_context_default();
  // The context has a parse status of its own, apart from the article's, and both appear in the
  // text.
  d.context.parse_status = "pending";
  EXPECT_EQ(detail_json(d),
            R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","byline":null,"cover_path":null,)"
            R"("word_count":1,"reading_minutes":2,"added_at":3,"last_opened_at":null,"progress_percent":4,)"
            R"("progress_anchor":null,"read_at":null,"annotation_count":5,"parse_status":"pending","parse_error":"",)"
            R"("kind":"article","updated_at":null,"content_html":"","markdown":null,"image_dir":"","annotations":[],)"
            R"("context":{"saved_reason":"","focus_questions":"","revisit_condition":"","personal_notes":"",)"
            R"("revisit_type":"NONE","parse_status":"pending","project_links":[],"task_links":[]}})");
}

TEST(ReadingRecordsJson, RealWorldDetailMatchesGoldenAndReadsBack) {
  const std::string golden = golden_fixture("reading_detail_golden.json");
  // Stops here on an empty fixture, so the failure points at the file and not at the writer.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(detail_json(golden_detail()), golden);
  auto back = desk::parse_article_detail(golden);
  ASSERT_TRUE(back) << back.error();
  // The other direction: the same file read back has to equal the record it was compared with.
  EXPECT_EQ(*back, golden_detail());
}

// The "x" in front stays, and the second writer starts right behind the first without a separator.
// The list tests depend on this when they write into an envelope that is already begun.
TEST(ReadingRecordsJson, WritersAppendToWhatIsThere) {
  std::string out = "x";
  desk::serialize_reading_annotation(out, ReadingAnnotation{});
  desk::serialize_reading_list(out, {});
  EXPECT_EQ(out, R"(x{"id":"","article_id":"","quote":"","start":0,"end":0,"note":"","created_at":0,"updated_at":0}[])");
}

// ---- Round trips -------------------------------------------------------------

class RecordGen {
 public:
  // A fixed seed gives the same records on every run with the same standard library, so a failure
  // can be repeated.
  explicit RecordGen(std::uint32_t seed) : rng_(seed) {}

  std::string text() {
    static const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "/", "\b", "\t", "\n", "\f", "\r",
                                                    std::string(1, '\x01'), "\x1f", "\x7f", "中", "文", "é", "😀",
                                                    "<p>", "&amp;", "\\u0041", "{", "]", ","};
    std::string s;
    // From none to twelve pieces, so empty strings occur as well.
    const int n = pick(0, 12);
    for (int i = 0; i < n; ++i) s += pieces[static_cast<std::size_t>(pick(0, static_cast<int>(pieces.size()) - 1))];
    return s;
  }
  // A present value may still be empty, so null and "" both turn up and have to stay apart.
  std::optional<std::string> maybe_text() { return coin() ? std::optional<std::string>(text()) : std::nullopt; }
  // Zero and the largest value take a quarter of the draws each, the full range the other half;
  // uniform draws alone would almost never hit the edges.
  std::uint32_t u32() {
    switch (pick(0, 3)) {
      case 0: return 0;
      case 1: return std::numeric_limits<std::uint32_t>::max();
      default: return std::uniform_int_distribution<std::uint32_t>()(rng_);
    }
  }
  // Out of five equal choices, one is the smallest value, one the largest, one lies between -1000
  // and 0, and two draw from the full range.
  std::int64_t i64() {
    switch (pick(0, 4)) {
      case 0: return std::numeric_limits<std::int64_t>::min();
      case 1: return std::numeric_limits<std::int64_t>::max();
      case 2: return -pick(0, 1000);
      default: return std::uniform_int_distribution<std::int64_t>()(rng_);
    }
  }
  std::optional<std::int64_t> maybe_i64() { return coin() ? std::optional<std::int64_t>(i64()) : std::nullopt; }

  ReadingArticle article() {
    // Values inside braces are evaluated from left to right, so the draws fall on the fields in a
    // fixed order. The last member is left empty: nineteen values come before it, one for each key
    // in the written summary, and it is not among those keys.
    return ReadingArticle{text(), text(), text(), text(), text(), maybe_text(), maybe_text(), u32(), u32(), i64(),
                          maybe_i64(), u32(), maybe_text(), maybe_i64(), u32(), text(), text(), text(), maybe_i64(), std::nullopt};
  }
  std::vector<ReadingLink> links() {
    std::vector<ReadingLink> out(static_cast<std::size_t>(pick(0, 3)));
    for (auto& l : out) l = ReadingLink{text(), text(), i64()};
    return out;
  }
  ReadingArticleDetail detail() {
    ReadingArticleDetail d;
    d.article = article();
    d.content_html = text();
    d.markdown = maybe_text();
    d.image_dir = text();
    d.annotations.resize(static_cast<std::size_t>(pick(0, 3)));
    // Start and end are drawn independently, so the end may lie before the start; the reader has
    // to give such a range back unchanged.
    for (auto& a : d.annotations) a = ReadingAnnotation{text(), text(), text(), u32(), u32(), text(), i64(), i64()};
    d.context = ReadingContext{text(), text(), text(), text(), text(), text(), links(), links()};
    return d;
  }

 private:
  // Both ends are included, which is why the choice of a piece subtracts one from the number of
  // pieces.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool coin() { return pick(0, 1) == 1; }
  std::mt19937 rng_;
};

// Writes each record, reads it back and compares it as a value. The first mismatch stops the test
// and prints the text that caused it, which is enough to repeat the case by hand.
TEST(ReadingRecordsJson, RandomSummariesAndDetailsRoundTrip) {
  RecordGen gen(20261216);
  std::vector<ReadingArticle> list;
  for (int i = 0; i < 500; ++i) {
    const ReadingArticle a = gen.article();
    auto back = read_article_text(article_json(a));
    ASSERT_TRUE(back) << article_json(a);
    ASSERT_EQ(*back, a) << article_json(a);
    // Collected so that all 500 summaries can also go through the list reader as one body.
    list.push_back(a);

    const ReadingArticleDetail d = gen.detail();
    auto detail_back = desk::parse_article_detail(detail_json(d));
    ASSERT_TRUE(detail_back) << detail_back.error() << "\n" << detail_json(d);
    ASSERT_EQ(*detail_back, d) << detail_json(d);
  }
  std::string body = R"({"articles":)";
  // The writer adds only the array; the object around it is put together by hand, as the body
  // reader expects an "articles" key.
  desk::serialize_reading_list(body, list);
  body += "}";
  auto listed = desk::parse_server_list_body(body);
  ASSERT_TRUE(listed) << listed.error();
  // Compared as whole vectors, so the order of the list has to survive too.
  EXPECT_EQ(*listed, list);
}

// ---- Summary reader ------------------------------------------------------------

struct ArticleCase {
  const char* name;
  std::string text;
  std::function<void(ReadingArticle&)> expect;  // empty: refused
};

// Objects first: the ten base keys are required, excerpt included. The status, the error and the
// kind may be absent but not null, optional values may be either. A known key given twice is
// refused even with equal values, while unknown keys are skipped and may repeat. Names match
// exactly, case included, once escapes are decoded.
TEST(ReadingRecordsJson, SummaryReaderTable) {
  // Returns its argument unchanged; passing through it turns each lambda into the std::function
  // type the table holds.
  const auto ok = [](std::function<void(ReadingArticle&)> f) { return f; };
  const auto same = ok([](ReadingArticle&) {});
  // The same base record by position, with null for the four absent optionals. It has no brackets,
  // so cases can cut it short or extend it: the part before the last comma has 14 values, one too
  // few.
  const std::string arr15 = R"("a","u","t","s","e",null,null,1,2,3,null,4,null,null,5)";
  const std::vector<ArticleCase> cases = {
      {"ten keys", "{" + kTen + "}", same},
      {"ten keys with white space", " \n{ " + kTen + " }\t", same},
      {"no excerpt", R"({"id":"a","url":"u","title":"t","site_name":"s","word_count":1,"reading_minutes":2,)"
                     R"("added_at":3,"progress_percent":4,"annotation_count":5})",
       nullptr},
      {"no excerpt, no id", R"({"url":"u","title":"t","site_name":"s","word_count":1,"reading_minutes":2,)"
                            R"("added_at":3,"progress_percent":4,"annotation_count":5})",
       nullptr},
      {"kind null", "{" + kTen + R"(,"kind":null})", nullptr},
      {"parse_status null", "{" + kTen + R"(,"parse_status":null})", nullptr},
      {"parse_error null", "{" + kTen + R"(,"parse_error":null})", nullptr},
      {"kind given", "{" + kTen + R"(,"kind":"note","parse_status":"failed","parse_error":"x"})",
       ok([](ReadingArticle& a) {
         a.kind = "note";
         a.parse_status = "failed";
         a.parse_error = "x";
       })},
      {"byline null", "{" + kTen + R"(,"byline":null})", same},
      {"optionals given", "{" + kTen + R"(,"byline":"b","cover_path":"","last_opened_at":-1,"progress_anchor":"p",)"
                                       R"("read_at":0,"updated_at":9})",
       ok([](ReadingArticle& a) {
         // Optional values are taken as given: the empty cover path stays an empty text, and 0 and
         // -1 are ordinary times rather than signs for "none".
         a.byline = "b";
         a.cover_path = "";
         a.last_opened_at = -1;
         a.progress_anchor = "p";
         a.read_at = 0;
         a.updated_at = 9;
       })},
      {"title twice", "{" + kTen + R"(,"title":"t"})", nullptr},
      {"byline null then text", "{" + kTen + R"(,"byline":null,"byline":"b"})", nullptr},
      {"unknown key twice", "{" + kTen + R"(,"extra":1,"extra":[true,{"a":null}]})", same},
      {"Title skipped", R"({"id":"a","url":"u","Title":"t","site_name":"s","excerpt":"e","word_count":1,)"
                        R"("reading_minutes":2,"added_at":3,"progress_percent":4,"annotation_count":5})",
       nullptr},
      {"escaped title", R"({"id":"a","url":"u","t\u0069tle":"t","site_name":"s","excerpt":"e","word_count":1,)"
                        R"("reading_minutes":2,"added_at":3,"progress_percent":4,"annotation_count":5})",
       same},
      {"detail keys skipped", "{" + kTen + R"(,"content_html":"<p>","annotations":[{"id":1}],"context":null})", same},
      {"word_count 4294967296", "{" + kTen + R"(,"word_count":4294967296})", nullptr},
      {"progress_percent 250", R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","word_count":1,)"
                               R"("reading_minutes":2,"added_at":3,"progress_percent":250,"annotation_count":5})",
       ok([](ReadingArticle& a) { a.progress_percent = 250; })},
      {"added_at -2^63", R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","word_count":1,)"
                         R"("reading_minutes":2,"added_at":-9223372036854775808,"progress_percent":4,)"
                         R"("annotation_count":5})",
       ok([](ReadingArticle& a) { a.added_at = std::numeric_limits<std::int64_t>::min(); })},
      {"added_at 2^63", R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","word_count":1,)"
                        R"("reading_minutes":2,"added_at":9223372036854775808,"progress_percent":4,)"
                        R"("annotation_count":5})",
       nullptr},
      {"added_at null", R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","word_count":1,)"
                        R"("reading_minutes":2,"added_at":null,"progress_percent":4,"annotation_count":5})",
       nullptr},
      {"id a number", R"({"id":1,"url":"u","title":"t","site_name":"s","excerpt":"e","word_count":1,)"
                      R"("reading_minutes":2,"added_at":3,"progress_percent":4,"annotation_count":5})",
       nullptr},
      {"last_opened_at a string", "{" + kTen + R"(,"last_opened_at":"5"})", nullptr},
      {"array of 14", "[" + arr15.substr(0, arr15.rfind(',')) + "]", nullptr},
      {"array of 15", "[" + arr15 + "]", same},
      {"array of 19", "[" + arr15 + R"(,"pending","e","note",7])",
       ok([](ReadingArticle& a) {
         // Positions 16 to 19 hold the status, the error, the kind and the update time. An array
         // may stop anywhere from 15 on and the rest keep their defaults, but a twentieth value is
         // refused, as is a null in the place of a text.
         a.parse_status = "pending";
         a.parse_error = "e";
         a.kind = "note";
         a.updated_at = 7;
       })},
      {"array of 16", "[" + arr15 + R"(,"failed"])", ok([](ReadingArticle& a) { a.parse_status = "failed"; })},
      {"array of 17 with null parse_error", "[" + arr15 + R"(,"ok",null])", nullptr},
      {"array of 20", "[" + arr15 + R"(,"pending","e","note",7,8])", nullptr},
      {"array with a float", R"(["a","u","t","s","e",null,null,1.0,2,3,null,4,null,null,5])", nullptr},
      {"a string", R"("a")", nullptr},
      {"a number", "5", nullptr},
      {"null", "null", nullptr},
      {"true", "true", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = json::parse(c.text);
    // Every text in this table is well-formed JSON, so a refusal further down comes from the
    // record reader and not from the parser.
    ASSERT_TRUE(v) << v.error().message();
    auto a = desk::parse_reading_article(*v);
    // An empty function marks a case that must be refused.
    if (!c.expect) {
      EXPECT_FALSE(a) << c.text;
      if (!a) {
        // A refusal has to carry a message, though its wording is left open.
        EXPECT_FALSE(a.error().empty());
      }
      continue;
    }
    ASSERT_TRUE(a) << a.error();
    // Starts from the base record, so a case names only the fields in which it differs.
    ReadingArticle want = ten_keys_article();
    c.expect(want);
    EXPECT_EQ(*a, want);
  }
}

// Here the key appears once, so the value alone decides. 12.0 and 1e3 are whole numbers but
// written as floating point, "-0" has a sign, and 4294967296 is one more than 32 bits can hold.
TEST(ReadingRecordsJson, WordCountMustBePlainInteger) {
  for (const char* value : {"-1", "4294967296", "12.0", "1e3", "\"12\"", "-0", "null", "true"}) {
    SCOPED_TRACE(value);
    const std::string text = R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","word_count":)" +
                             std::string(value) +
                             R"(,"reading_minutes":2,"added_at":3,"progress_percent":4,"annotation_count":5})";
    EXPECT_FALSE(read_article_text(text));
  }
  // The largest allowed value is accepted, which places the limit exactly between 4294967295 and
  // 4294967296.
  EXPECT_TRUE(read_article_text(
      R"({"id":"a","url":"u","title":"t","site_name":"s","excerpt":"e","word_count":4294967295,)"
      R"("reading_minutes":2,"added_at":3,"progress_percent":4,"annotation_count":5})"));
}

// ---- Link lists -----------------------------------------------------------------

TEST(ReadingRecordsJson, LinkListTable) {
  struct Case {
    const char* text;
    std::optional<std::vector<ReadingLink>> expect;
  };
  // A link is an object with all three keys or an array of exactly three values, and one list may
  // mix the two forms. Key order is free and unknown keys are skipped. The label may be empty but
  // not absent or null, and a single bad link refuses the whole list.
  const std::vector<Case> cases = {
      {"[]", std::vector<ReadingLink>{}},
      {R"([{"reference":"r","label":"l","created_at":1},["r2","",-2]])",
       std::vector<ReadingLink>{{"r", "l", 1}, {"r2", "", -2}}},
      {R"([{"created_at":1,"x":{},"label":"l","reference":"r","x":2}])", std::vector<ReadingLink>{{"r", "l", 1}}},
      {R"([{"reference":"r","created_at":1}])", std::nullopt},
      {R"([{"reference":"r","label":"l","label":"l","created_at":1}])", std::nullopt},
      {R"([{"reference":"r","label":null,"created_at":1}])", std::nullopt},
      {R"([["r","l",1]])", std::vector<ReadingLink>{{"r", "l", 1}}},
      {R"([["r","l"]])", std::nullopt},
      {R"([["r","l",1,2]])", std::nullopt},
      {R"([["r","l",1.5]])", std::nullopt},
      {R"([["r","l",1],"r"])", std::nullopt},
      {R"(["r"])", std::nullopt},
      {R"([null])", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {R"("r")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    // The texts are all valid JSON, so only the link reader can refuse them.
    ASSERT_TRUE(v);
    auto links = desk::parse_reading_link(*v);
    if (!c.expect) {
      EXPECT_FALSE(links);
      continue;
    }
    ASSERT_TRUE(links) << links.error();
    EXPECT_EQ(*links, *c.expect);
  }
}

// ---- Details --------------------------------------------------------------------

ReadingArticleDetail minimal_detail() {
  // What kMinimalDetail should read as. The two describe the same values and have to be changed
  // together.
  ReadingArticleDetail d;
  d.article = ten_keys_article();
  d.content_html = "<p>x</p>";
  d.image_dir = "/lib/images/a";
  // The minimal text has no "context" key, and the reader then supplies this default.
  d.context = mirl::reading::reading_context_default();
  return d;
}

// Again without braces. It already holds an empty annotation list, so the cases about annotations
// build on kTen instead: a second "annotations" key would be refused as a repeat.
const std::string kMinimalDetail = kTen + R"(,"content_html":"<p>x</p>","image_dir":"/lib/images/a","annotations":[])";
// The six texts a context needs, each with a different value so that a swap shows. The status here
// belongs to the context and is "pending", while the article's stays "ok".
const std::string kSixTexts =
    R"("saved_reason":"r","focus_questions":"f","revisit_condition":"c","personal_notes":"n","revisit_type":"T",)"
    R"("parse_status":"pending")";
// Eight values by position, with the start at 5 and the end at 2: the reader passes a reversed
// range on as it is.
const std::string kAnnotationArray = R"(["h","a","q",5,2,"",1,2])";

TEST(ReadingRecordsJson, DetailReaderTable) {
  // The body is plain text rather than a parsed value, because the detail reader does the parsing
  // itself and broken JSON is among its cases.
  struct Case {
    const char* name;
    std::string body;
    std::function<void(ReadingArticleDetail&)> expect;  // empty: refused
  };
  const auto same = [](ReadingArticleDetail&) {};
  // The expected record where the context gives its texts but no lists: both link lists are then
  // empty.
  const auto six_texts = [](ReadingArticleDetail& d) {
    d.context = ReadingContext{"r", "f", "c", "n", "T", "pending", {}, {}};
  };
  // Content, image folder and annotations are required and may not be null. The context may be
  // absent, but if given it needs all six texts; as an array it has 6 to 8 values, the last two
  // being the lists. Skipped values must still be well-formed JSON. White space around the
  // document is fine, but a byte-order mark or anything after the closing brace is refused.
  const std::vector<Case> cases = {
      {"minimal", "{" + kMinimalDetail + "}", same},
      {"white space around", "\r\n\t {" + kMinimalDetail + "} \n", same},
      {"no annotations", "{" + kTen + R"(,"content_html":"","image_dir":""})", nullptr},
      {"annotations null", "{" + kTen + R"(,"content_html":"","image_dir":"","annotations":null})", nullptr},
      {"annotations an object", "{" + kTen + R"(,"content_html":"","image_dir":"","annotations":{}})", nullptr},
      {"no content_html", "{" + kTen + R"(,"image_dir":"","annotations":[]})", nullptr},
      {"content_html null", "{" + kTen + R"(,"content_html":null,"image_dir":"","annotations":[]})", nullptr},
      {"no image_dir", "{" + kTen + R"(,"content_html":"","annotations":[]})", nullptr},
      {"context {}", "{" + kMinimalDetail + R"(,"context":{}})", nullptr},
      {"context null", "{" + kMinimalDetail + R"(,"context":null})", nullptr},
      {"context a string", "{" + kMinimalDetail + R"(,"context":"x"})", nullptr},
      {"six texts, no lists", "{" + kMinimalDetail + R"(,"context":{)" + kSixTexts + "}}", six_texts},
      {"context with lists and extras", "{" + kMinimalDetail + R"(,"context":{"x":[1],)" + kSixTexts +
                                            R"(,"task_links":[["t","l",3]],"project_links":[],"x":2}})",
       [](ReadingArticleDetail& d) { d.context = ReadingContext{"r", "f", "c", "n", "T", "pending", {}, {{"t", "l", 3}}}; }},
      {"context text twice", "{" + kMinimalDetail + R"(,"context":{)" + kSixTexts + R"(,"saved_reason":"r"}})", nullptr},
      {"context list null", "{" + kMinimalDetail + R"(,"context":{)" + kSixTexts + R"(,"task_links":null}})", nullptr},
      {"context bad link", "{" + kMinimalDetail + R"(,"context":{)" + kSixTexts + R"(,"project_links":[{}]}})", nullptr},
      {"context array of 5", "{" + kMinimalDetail + R"(,"context":["r","f","c","n","T"]})", nullptr},
      {"context array of 6", "{" + kMinimalDetail + R"(,"context":["r","f","c","n","T","pending"]})", six_texts},
      {"context array of 8", "{" + kMinimalDetail + R"(,"context":["r","f","c","n","T","pending",[["p","",1]],[]]})",
       [](ReadingArticleDetail& d) { d.context = ReadingContext{"r", "f", "c", "n", "T", "pending", {{"p", "", 1}}, {}}; }},
      {"context array of 9", "{" + kMinimalDetail + R"(,"context":["r","f","c","n","T","pending",[],[],[]]})", nullptr},
      {"markdown null", "{" + kMinimalDetail + R"(,"markdown":null})", same},
      {"markdown empty", "{" + kMinimalDetail + R"(,"markdown":""})",
       [](ReadingArticleDetail& d) { d.markdown = ""; }},
      {"markdown null then text", "{" + kMinimalDetail + R"(,"markdown":null,"markdown":"m"})", nullptr},
      {"content_html twice", "{" + kMinimalDetail + R"(,"content_html":"<p>x</p>"})", nullptr},
      {"title twice", "{" + kMinimalDetail + R"(,"title":"t"})", nullptr},
      {"parse_status null", "{" + kMinimalDetail + R"(,"parse_status":null})", nullptr},
      {"annotation without note", "{" + kTen + R"(,"content_html":"<p>x</p>","image_dir":"/lib/images/a",)" +
                                      R"("annotations":[{"id":"h","article_id":"a","quote":"q","start":5,"end":2,)"
                                      R"("created_at":1,"updated_at":2}]})",
       nullptr},
      {"annotation object", "{" + kTen + R"(,"content_html":"<p>x</p>","image_dir":"/lib/images/a",)" +
                                R"("annotations":[{"x":null,"id":"h","article_id":"a","quote":"q","start":5,"end":2,)"
                                R"("note":"","created_at":1,"updated_at":2}]})",
       [](ReadingArticleDetail& d) { d.annotations = {{"h", "a", "q", 5, 2, "", 1, 2}}; }},
      {"annotation key twice", "{" + kTen + R"(,"content_html":"<p>x</p>","image_dir":"/lib/images/a",)" +
                                   R"("annotations":[{"id":"h","article_id":"a","quote":"q","start":5,"end":2,)"
                                   R"("note":"","note":"","created_at":1,"updated_at":2}]})",
       nullptr},
      {"annotation array of 7", "{" + kTen + R"(,"content_html":"<p>x</p>","image_dir":"/lib/images/a",)" +
                                    R"("annotations":[["h","a","q",5,2,"",1]]})",
       nullptr},
      {"annotation array of 8", "{" + kTen + R"(,"content_html":"<p>x</p>","image_dir":"/lib/images/a",)" +
                                    R"("annotations":[)" + kAnnotationArray + "]}",
       [](ReadingArticleDetail& d) { d.annotations = {{"h", "a", "q", 5, 2, "", 1, 2}}; }},
      {"annotation array of 9", "{" + kTen + R"(,"content_html":"<p>x</p>","image_dir":"/lib/images/a",)" +
                                    R"("annotations":[["h","a","q",5,2,"",1,2,3]]})",
       nullptr},
      {"annotation element null", "{" + kTen + R"(,"content_html":"<p>x</p>","image_dir":"/lib/images/a",)" +
                                      R"("annotations":[)" + kAnnotationArray + ",null]}",
       nullptr},
      {"unknown key with nested value", "{" + kMinimalDetail + R"(,"extra":{"a":[1,{"b":[]}]},"extra":null})", same},
      {"unknown key malformed", "{" + kMinimalDetail + R"(,"extra":[1,]})", nullptr},
      {"unknown key with a comment", "{" + kMinimalDetail + R"(,"extra":/*c*/1})", nullptr},
      {"top-level array", "[{" + kMinimalDetail + "}]", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{" + kMinimalDetail + "}", nullptr},
      {"second value after", "{" + kMinimalDetail + "}{}", nullptr},
      {"text after", "{" + kMinimalDetail + "} x", nullptr},
      {"empty body", "", nullptr},
      {"white space only", " \n", nullptr},
      {"values not compared",
       "{" + kTen.substr(0, kTen.rfind(',')) + R"(,"annotation_count":9,"content_html":"<p>x</p>",)" +
           R"("image_dir":"/lib/images/a","annotations":[["h","other","q",7,3,"",1,2]]})",
       [](ReadingArticleDetail& d) {
         // The count says 9 while there is one annotation, which names another article and ends
         // before it starts. The reader checks the form only and reports the values as they are.
         d.article.annotation_count = 9;
         d.annotations = {{"h", "other", "q", 7, 3, "", 1, 2}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing and reading are one call here, so the refused cases include broken text as well as
    // valid JSON of the wrong form.
    auto d = desk::parse_article_detail(c.body);
    if (!c.expect) {
      EXPECT_FALSE(d) << c.body;
      continue;
    }
    ASSERT_TRUE(d) << d.error() << "\n" << c.body;
    // A fresh copy for every case, so the changes of one do not leak into the next.
    ReadingArticleDetail want = minimal_detail();
    c.expect(want);
    EXPECT_EQ(*d, want);
  }
}

TEST(ReadingRecordsJson, EveryCutOfTheGoldenDetailIsRefused) {
  const std::string golden = golden_fixture("reading_detail_golden.json");
  // Without this, an empty fixture would make the loop below run zero times and the test pass
  // without having checked anything.
  ASSERT_GT(golden.size(), 100u);
  // From the empty text up to all but the last byte; the full length is left out because that one
  // is valid. Some cuts fall inside a multi-byte character, and those have to be refused as well.
  for (std::size_t n = 0; n < golden.size(); ++n) {
    auto d = desk::parse_article_detail(std::string_view(golden).substr(0, n));
    ASSERT_FALSE(d) << "cut at " << n;
  }
}

// ---- Server list ------------------------------------------------------------------

TEST(ReadingRecordsJson, ServerListTable) {
  // One complete summary, reused so that every accepted element can be compared with the same
  // record.
  const std::string one = "{" + kTen + "}";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::size_t> count;  // empty: refused
  };
  // The body is an object with "articles" given exactly once as an array, or an array whose single
  // element is that list. Further keys are skipped. One bad summary refuses the whole list rather
  // than being dropped, and a page of HTML in the place of JSON gives an error like any other bad
  // body.
  const std::vector<Case> cases = {
      {"empty with further keys", R"({"total":0,"articles":[],"next":{"a":[null]}})", 0},
      {"two", R"({"articles":[)" + one + "," + one + "]}", 2},
      {"articles null", R"({"articles":null})", std::nullopt},
      {"no articles", R"({"total":0})", std::nullopt},
      {"articles twice", R"({"articles":[],"articles":[]})", std::nullopt},
      {"articles an object", R"({"articles":{}})", std::nullopt},
      {"one-element array form", "[[" + one + "]]", 1},
      {"array of two lists", "[[" + one + "],[]]", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"one element refused", R"({"articles":[)" + one + R"(,{"id":"b"}]})", std::nullopt},
      {"a string", R"("articles")", std::nullopt},
      {"html page", "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>", std::nullopt},
      {"trailing text", R"({"articles":[]} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = desk::parse_server_list_body(c.body);
    // Tests whether a count is expected at all: the first case expects 0, which is a valid result
    // and not a refusal.
    if (!c.count) {
      EXPECT_FALSE(list);
      continue;
    }
    ASSERT_TRUE(list) << list.error();
    // Stops at a wrong size, since an empty list would pass the loop below without a single
    // comparison.
    ASSERT_EQ(list->size(), *c.count);
    for (const auto& a : *list) EXPECT_EQ(a, ten_keys_article());
  }
}

TEST(ReadingRecordsJson, DeepNestingInsideSkippedValueIsRefused) {
  // 200 opening brackets and as many closing ones: well-formed, and too deep only because of the
  // limit. It stands under an unknown key, so the limit has to hold for values that are skipped as
  // well.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(desk::parse_server_list_body(R"({"skip":)" + deep + R"(,"articles":[]})"));
  // The detail reader is given the same value, so both ways in from plain text are covered.
  EXPECT_FALSE(desk::parse_article_detail("{" + kMinimalDetail + R"(,"skip":)" + deep + "}"));
  // Shallow enough nesting in a skipped value is fine.
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  // The object around it adds one level to the 100, so the limit lies somewhere above that and
  // below the depth refused earlier. This keeps a stricter limit from turning away ordinary
  // bodies.
  EXPECT_TRUE(desk::parse_server_list_body(R"({"skip":)" + fine + R"(,"articles":[]})"));
}

TEST(ReadingRecordsJson, ServerListReaderTakesTheArrayValue) {
  // The first element is a summary in object form, the second the same one as an array of 15
  // values; a list may mix them just as a link list may.
  auto v = json::parse("[{" + kTen + "},[" + R"("a","u","t","s","e",null,null,1,2,3,null,4,null,null,5]])");
  ASSERT_TRUE(v);
  auto list = desk::parse_server_list(*v);
  ASSERT_TRUE(list) << list.error();
  // Both forms have to read as the same record, defaults included.
  EXPECT_EQ(*list, (std::vector<ReadingArticle>{ten_keys_article(), ten_keys_article()}));
  auto obj = json::parse("{}");
  ASSERT_TRUE(obj);
  // This reader takes the bare array only. The object with "articles" around it is understood by
  // parse_server_list_body(), which starts from text.
  EXPECT_FALSE(desk::parse_server_list(*obj));
}

}  // namespace recjson_test
