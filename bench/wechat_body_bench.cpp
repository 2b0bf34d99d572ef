// The WeChat body search on hostile pages: a js_content div followed by
// tags that look like divs and count as none, with no closing tag, so every
// search runs to the end of the page. 12 and 24 MiB, the largest page a
// fetch keeps; the step alone, and extract_article on the whole page.
// Targets: 24 MiB under 10 s for the whole extraction, and 24 MiB at most
// 2.2x the time of 12 MiB.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "mirl/reading/extract.hpp"
#include "reading/wechat_body.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::string_view kUrl = "https://bench.example.test/hostile";

// kind 0: "<divx" repeated; 1: "</divx" repeated; 2: both in turn.
std::string hostile_page(std::size_t bytes, int kind) {
  std::string page = "<html><body><div id=\"js_content\"><p>二十个字以上的正文内容，用来满足正文的最短长度要求。</p>";
  const std::string_view unit = kind == 0 ? "<divx" : kind == 1 ? "</divx" : "<divx</divx";
  page.reserve(bytes + unit.size());
  while (page.size() < bytes) page += unit;
  return page;
}

void wechat_step(benchmark::State& state) {
  const std::string page = hostile_page(static_cast<std::size_t>(state.range(0)) * kMiB, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto body = mirl::reading::wechat_body(page);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void whole_extraction(benchmark::State& state) {
  const mirl::reading::FetchedPage page{hostile_page(static_cast<std::size_t>(state.range(0)) * kMiB, 0),
                                        std::string(kUrl)};
  for (auto _ : state) {
    auto a = mirl::reading::extract_article(page, kUrl);
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.html.size()));
}

}  // namespace

BENCHMARK(wechat_step)->ArgsProduct({{12, 24}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(whole_extraction)->Arg(12)->Arg(24)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
