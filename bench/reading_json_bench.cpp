// The reading records in JSON: writing 10,000 summaries and reading them back
// as one server list body (about 8 MB), and reading a 1 MB article detail
// with 500 highlights, against nlohmann/json dumping and parsing the same texts.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "mirl/json.hpp"
#include "reading/records_json.hpp"

namespace {

using mirl::reading::ReadingAnnotation;
using mirl::reading::ReadingArticle;
using mirl::reading::ReadingArticleDetail;

// Appends whole copies of `piece` until the text has at least `bytes` bytes. A copy is never cut,
// so multi-byte characters stay whole and the result may run over: the 111-byte excerpt piece with
// a limit of 230 gives three copies, 333 bytes. `piece` must not be empty, or the loop would not
// end for a positive `bytes`.
std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += piece;
  return s;
}

// Everything follows from `i`, so each run gets the same records, and the different moduli mix set
// and unset optional fields. For `i` = 7 the byline, cover path and last-opened time are set, the
// anchor, read time and update time stay empty, and the kind is "article". `parse_error` keeps its
// default.
ReadingArticle summary(int i) {
  ReadingArticle a;
  // The offset gives ids of equal length for the 10,000 indices used here, "a1000000" to
  // "a1009999".
  a.id = "a" + std::to_string(1000000 + i);
  a.url = "https://example.com/blog/2026/12/posts/" + std::to_string(i) + "-reading-notes-on-typesetting?ref=feed";
  a.title = "中文排版笔记 " + std::to_string(i) + ": \"quotes\", dashes and line breaks";
  a.site_name = "示例博客 Example Blog";
  // Excerpts dominate a summary: a mix of Chinese and ASCII with the odd escape.
  a.excerpt = repeat("这是一段摘要文字，讲述排版中的引号与标点。 Plain text follows, with a \"quote\" and a tab\t. ", 230);
  if (i % 2) a.byline = "王小明";
  if (i % 3) a.cover_path = "/home/user/.mirl/reading/images/" + a.id + "/cover.jpg";
  a.word_count = static_cast<std::uint32_t>(1200 + i);
  a.reading_minutes = 6;
  a.added_at = 1718000000000 + i;
  if (i % 4) a.last_opened_at = 1718000500000 + i;
  // The remainder runs from 0 to 100, so both ends of the percentage occur.
  a.progress_percent = static_cast<std::uint32_t>(i % 101);
  if (i % 5 == 0) a.progress_anchor = "p:" + std::to_string(i % 40);
  if (i % 6 == 0) a.read_at = 1718000900000 + i;
  a.annotation_count = static_cast<std::uint32_t>(i % 7);
  a.parse_status = "ok";
  a.kind = i % 10 ? "article" : "note";
  if (i % 2 == 0) a.updated_at = 1718000600000 + i;
  return a;
}

// Built on the first call and shared from then on, so the writers and the list body work from the
// same records. The write benchmarks call it before their timed loop, which keeps the construction
// out of the measurement.
const std::vector<ReadingArticle>& summaries() {
  static const std::vector<ReadingArticle> list = [] {
    std::vector<ReadingArticle> out;
    for (int i = 0; i < 10000; ++i) out.push_back(summary(i));
    return out;
  }();
  return list;
}

// The array is appended to the key already in `out`, and the brace closes the object. The read
// benchmarks parse this text; the write benchmarks use only its size.
const std::string& list_body() {
  static const std::string body = [] {
    std::string out = R"({"articles":)";
    mirl::desktop::serialize_reading_list(out, summaries());
    out += "}";
    return out;
  }();
  return body;
}

const std::string& detail_body() {
  static const std::string body = [] {
    ReadingArticleDetail d;
    d.article = summary(7);
    d.content_html = repeat("<p class=\"para\">排版中的引号与标点 — typesetting quotes &amp; dashes, line after line.</p>\n",
                            900'000);
    d.markdown = std::nullopt;
    d.image_dir = "/home/user/.mirl/reading/images/" + d.article.id;
    // Ranges start 100 apart and are 60 long, so they never overlap: 0 to 60, 100 to 160, and so
    // on up to 49900 to 49960. Every third highlight carries a note.
    for (int i = 0; i < 500; ++i) {
      d.annotations.push_back(ReadingAnnotation{"h" + std::to_string(i), d.article.id,
                                                "引号与标点 — a highlighted \"sentence\" of the text, number " +
                                                    std::to_string(i),
                                                static_cast<std::uint32_t>(i * 100),
                                                static_cast<std::uint32_t>(i * 100 + 60), i % 3 ? "" : "复习这一段",
                                                1718000100000 + i, 1718000200000 + i});
    }
    d.context = mirl::reading::reading_context_default();
    d.context.project_links = {{"/home/user/projects/example", "主项目", 1718000300000}};
    std::string out;
    mirl::desktop::serialize_article_detail(out, d);
    return out;
  }();
  return body;
}

// Maps one record to a document by hand. The ordered type keeps the keys in insertion order, where
// the plain `nlohmann::json` would sort them. A field added to the records has to be added here
// too if both writers are to carry the same data.
nlohmann::ordered_json summary_doc(const ReadingArticle& a) {
  using oj = nlohmann::ordered_json;
  // An unset optional becomes an explicit null, so its key is present in every object.
  auto opt = [](const std::optional<std::string>& v) { return v ? oj(*v) : oj(nullptr); };
  auto opt_i = [](const std::optional<std::int64_t>& v) { return v ? oj(*v) : oj(nullptr); };
  oj o;
  o["id"] = a.id;
  o["url"] = a.url;
  o["title"] = a.title;
  o["site_name"] = a.site_name;
  o["excerpt"] = a.excerpt;
  o["byline"] = opt(a.byline);
  o["cover_path"] = opt(a.cover_path);
  o["word_count"] = a.word_count;
  o["reading_minutes"] = a.reading_minutes;
  o["added_at"] = a.added_at;
  o["last_opened_at"] = opt_i(a.last_opened_at);
  o["progress_percent"] = a.progress_percent;
  o["progress_anchor"] = opt(a.progress_anchor);
  o["read_at"] = opt_i(a.read_at);
  o["annotation_count"] = a.annotation_count;
  o["parse_status"] = a.parse_status;
  o["parse_error"] = a.parse_error;
  o["kind"] = a.kind;
  o["updated_at"] = opt_i(a.updated_at);
  return o;
}

// Each iteration starts from an empty string, so growing the buffer is part of the measured time.
void BM_WriteListMirl(benchmark::State& state) {
  const auto& list = summaries();
  for (auto _ : state) {
    std::string out;
    mirl::desktop::serialize_reading_list(out, list);
    benchmark::DoNotOptimize(out.data());
  }
  // `list_body()` is first needed after the loop, so building it is not timed. Its size includes
  // the 13 bytes of the wrapping object, which the loop does not write.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(list_body().size()));
}
BENCHMARK(BM_WriteListMirl)->Unit(benchmark::kMillisecond);

// The document is built before the loop, so only the dump is timed. The step from records to
// document is left out, whereas `BM_WriteListMirl` goes from records to text directly.
void BM_WriteListNlohmannDump(benchmark::State& state) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const auto& a : summaries()) doc.push_back(summary_doc(a));
  for (auto _ : state) {
    std::string out = doc.dump();
    benchmark::DoNotOptimize(out.data());
  }
  // Uses the same byte count as `BM_WriteListMirl`, so the two rates differ only by time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(list_body().size()));
}
BENCHMARK(BM_WriteListNlohmannDump)->Unit(benchmark::kMillisecond);

// Reads the body back into records. The count check keeps a failed or short read from passing as a
// fast one.
void BM_ReadListMirl(benchmark::State& state) {
  const auto& body = list_body();
  for (auto _ : state) {
    auto list = mirl::desktop::parse_server_list_body(body);
    if (!list || list->size() != 10000) state.SkipWithError("list not read");
    benchmark::DoNotOptimize(list.has_value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ReadListMirl)->Unit(benchmark::kMillisecond);

// Builds a generic document and stops there, with no mapping to records. Malformed text would
// throw from `parse`.
void BM_ReadListNlohmann(benchmark::State& state) {
  const auto& body = list_body();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(doc.is_object());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ReadListNlohmann)->Unit(benchmark::kMillisecond);

// The 500 expected here is the number of highlights `detail_body` adds; the two must change
// together.
void BM_ReadDetailMirl(benchmark::State& state) {
  const auto& body = detail_body();
  for (auto _ : state) {
    auto d = mirl::desktop::parse_article_detail(body);
    if (!d || d->annotations.size() != 500) state.SkipWithError("detail not read");
    benchmark::DoNotOptimize(d.has_value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ReadDetailMirl)->Unit(benchmark::kMillisecond);

// Parses the same detail text into a generic document, without filling an article detail from it.
void BM_ReadDetailNlohmann(benchmark::State& state) {
  const auto& body = detail_body();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(doc.is_object());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ReadDetailNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
