// The HTML text helpers on large pages.
//   strip_html_tags on a page of MIRL_BENCH_PAGE (bench/html_text_vs_perl.sh
//   writes a real article repeated to 24 MiB), else on a built sample page.
//   meta_content and og_image_url on 12 and 24 MiB of unclosed
//   "<meta content='", which a backtracking engine takes quadratic time on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "mirl/reading/html_text.hpp"

namespace {

// Inputs are built or loaded before the timed loops, so only the helpers themselves are measured.
// Tag stripping runs over one shared page and reports throughput, while the two meta lookups run
// over hostile text at two sizes so that their growth can be compared.
constexpr std::size_t kMiB = 1024 * 1024;

std::string sample_page(std::size_t size) {
  static const std::string article =
      "<article><h1 class=\"title\">A headline &amp; more</h1>\n<p>Some <a href=\"https://a.test/x?y=1\">linked "
      "text</a>, a <em>stressed</em> word and &quot;quotes&quot;.</p>\n<p>中文段落，包含<strong>加粗</strong>"
      "文字。</p>\n<img src=\"a.png\"\n alt=\"an image\"><ul><li>one</li><li>two</li></ul></article>\n";
  std::string out;
  // The loop stops less than one article past size, so this reservation is enough and the string
  // never reallocates.
  out.reserve(size + article.size());
  while (out.size() < size) out += article;
  return out;
}

const std::string& page() {
  static const std::string text = [] {
    // An unset variable, an unreadable file and an empty file all lead to the built sample page.
    if (const char* path = std::getenv("MIRL_BENCH_PAGE")) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      if (!s.str().empty()) return s.str();
    }
    return sample_page(24 * kMiB);
  }();
  return text;
}

std::string unclosed_meta(std::size_t size) {
  // The text holds no '>' at all, so no tag ever closes. At 15 bytes a piece, 12 MiB holds 838,861
  // openings, each a possible start for a search.
  constexpr std::string_view piece = "<meta content='";
  std::string out;
  out.reserve(size + piece.size());
  while (out.size() < size) out += piece;
  return out;
}

void BM_StripHtmlTags(benchmark::State& state) {
  const auto& html = page();
  for (auto _ : state) benchmark::DoNotOptimize(mirl::reading::strip_html_tags(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_StripHtmlTags)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MetaContentUnclosed(benchmark::State& state) {
  const auto html = unclosed_meta(static_cast<std::size_t>(state.range(0)) * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(mirl::reading::meta_content(html, "og:title"));
}
// From 12 to 24 MiB, linear work takes about twice as long and quadratic work about four times.
BENCHMARK(BM_MetaContentUnclosed)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OgImageUnclosed(benchmark::State& state) {
  const auto html = unclosed_meta(static_cast<std::size_t>(state.range(0)) * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(mirl::reading::og_image_url(html));
}
BENCHMARK(BM_OgImageUnclosed)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
