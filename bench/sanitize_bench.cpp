// The sanitiser against a bare gumbo parse of the same input, on a saved
// article page and on 12 and 24 MiB hostile inputs (text-heavy, nesting 500
// deep repeated, unclosed tags), and a million nested div.
//   sanitize/<input>/<MiB> should stay within 2x of gumbo/<input>/<MiB>,
//   the 24 MiB row within 2.2x of the 12 MiB row, and nested_div under 1 s.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mirl/reading/sanitize.hpp"

namespace {

// Times the sanitiser and a plain gumbo parse over identical strings, so that the ratio of two
// matching rows shows the cost added on top of parsing. Inputs are built in full before either
// timed helper is entered, and generation stays out of the figures. The saved page is found
// relative to this source file's path as the compiler saw it; if it cannot be opened, the result
// is an empty string and not an error.
std::string article_page() {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "../lib/mirl-core/tests/fixtures/html/article_page.html";
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Repeats whole units, so no tag is cut and the result may pass the requested size by less than
// one unit: "<div>" at 12 bytes gives 15. The unit must not be empty, or the loop would not end.
std::string fill(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

std::string text_heavy(std::size_t bytes) {
  return fill("<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
              "ut labore et dolore magna aliqua &amp; more&nbsp;text <b>bold</b> <a href=\"https://e/x\">link</a>.</p>\n",
              bytes);
}

// Each unit is 7,500 + 1 + 3,000 = 10,501 bytes and closes all it opens, so a larger input repeats
// the nesting but never deepens it.
std::string nesting_500(std::size_t bytes) {
  std::string unit;
  for (int i = 0; i < 500; ++i) unit += "<div class=\"c\">";
  unit += "x";
  for (int i = 0; i < 500; ++i) unit += "</div>";
  return fill(unit, bytes);
}

std::string unclosed(std::size_t bytes) { return fill("<p>para <a href=\"https://e/\">link <li>item <td>cell ", bytes); }

std::string input(int kind, std::size_t bytes) {
  switch (kind) {
    case 0: return text_heavy(bytes);
    case 1: return nesting_500(bytes);
    default: return unclosed(bytes);
  }
}

void bare_gumbo(benchmark::State& state, const std::string& s) {
  GumboOptions options = kGumboDefaultOptions;
  // Keeps gumbo from recording parse errors, which malformed input would otherwise add to the
  // time.
  options.max_errors = 0;
  options.fragment_context = GUMBO_TAG_DIV;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, s.data(), s.size());
    // Freeing the tree is part of the timed pass.
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void sanitize(benchmark::State& state, const std::string& s) {
  for (auto _ : state) benchmark::DoNotOptimize(mirl::reading::build_html_sanitizer(s));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}

void BM_GumboPage(benchmark::State& state) { bare_gumbo(state, article_page()); }
void BM_SanitizePage(benchmark::State& state) { sanitize(state, article_page()); }

// Args: input kind (0 text, 1 nesting 500, 2 unclosed), MiB.
void BM_Gumbo(benchmark::State& state) {
  bare_gumbo(state, input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20));
}
void BM_Sanitize(benchmark::State& state) {
  sanitize(state, input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20));
}

void BM_SanitizeNestedDiv(benchmark::State& state) {
  // 5,000,000 bytes at 5 per tag give exactly one million open divs, none closed.
  std::string s = fill("<div>", 5'000'000);
  sanitize(state, s);
}

BENCHMARK(BM_GumboPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizePage)->Unit(benchmark::kMillisecond);
// Three kinds by two sizes make six rows, each a single pass; BM_Sanitize must keep the same
// arguments so the rows pair up.
BENCHMARK(BM_Gumbo)->ArgsProduct({{0, 1, 2}, {12, 24}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Sanitize)->ArgsProduct({{0, 1, 2}, {12, 24}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SanitizeNestedDiv)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
