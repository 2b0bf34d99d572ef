// html_to_markdown from HTML text (the gumbo parse included) on every page of
// the extraction fixtures and on text-heavy 12 and 24 MiB pages.
//   page_24MiB should cost at most 2.2x page_12MiB.
// With MIRL_H2M_INPUTS set to a folder, its .html files are the inputs
// instead (bench/html_to_markdown_vs_turndown.mjs passes the ones it times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mirl/reading/html_to_markdown.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same unit the comparison script repeats.
std::string text_page(std::size_t bytes) {
  const std::string unit =
      "<p>Lorem <b>ipsum</b> dolor <a href=\"https://e.test/a\">sit</a> amet &amp; <code>x*y</code> "
      "<em>consectetur</em> adipiscing elit, sed do eiusmod tempor 1 &lt; 2.</p>\n"
      "<ul><li>item one</li><li>item <i>two</i></li></ul>\n"
      "<table><tr><th>k</th><th>v</th></tr><tr><td>a</td><td>b|c</td></tr></table>\n"
      "<pre><code class=\"language-c\">int main(void) { return 0; }\n</code></pre>\n";
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

std::vector<std::pair<std::string, std::string>>& inputs() {
  static std::vector<std::pair<std::string, std::string>> all;
  return all;
}

void convert(benchmark::State& state, const std::string* html) {
  std::size_t out = 0;
  for (auto _ : state) {
    auto md = mirl::reading::html_to_markdown(*html);
    out = md ? md->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html->size()));
  state.counters["out_ratio"] = static_cast<double>(out) / static_cast<double>(std::max<std::size_t>(1, html->size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  const char* dir = std::getenv("MIRL_H2M_INPUTS");
  const fs::path folder = dir != nullptr ? fs::path(dir)
                                         : fs::path(__FILE__).parent_path() / "../lib/mirl-core/tests/fixtures/extract";
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".html") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) inputs().emplace_back(f.stem().string(), read(f));
  if (dir == nullptr) {
    inputs().emplace_back("page_12MiB", text_page(12u << 20));
    inputs().emplace_back("page_24MiB", text_page(24u << 20));
  }
  for (const auto& [name, html] : inputs()) {
    auto* b = benchmark::RegisterBenchmark(("html_to_markdown/" + name).c_str(), convert, &html);
    b->Unit(benchmark::kMillisecond);
    if (html.size() > (1u << 20)) b->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
