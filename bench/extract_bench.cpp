// extract_article on every page of the extraction fixtures (the gumbo parse
// included), and the extractor's quality and bounds:
//   extract_bench --score [DIR]   token F1 of each fixture's text against its
//                                 .txt and the median time per fixture; with
//                                 DIR, each fixture's text is written there,
//                                 and the page as the extractor is given it
//                                 (WeChat's repairs made) as .input.html
//   extract_bench --hostile [KIND] 24 MiB hostile pages, each in a child
//                                 process, the best of three runs: time,
//                                 peak RSS against a bare
//                                 gumbo_parse of the same page, and the cost
//                                 of doubling the input. gumbo is given the
//                                 page as our parser gives it, nested at
//                                 most 512 deep: on the deep page a bare
//                                 parse of the page as it is takes
//                                 quadratic time and never finishes.
//                                 The pages (KIND), each also at 12 MiB with
//                                 half the elements:
//                                   text      one article of ~190-byte
//                                             paragraphs, each with a link
//                                   deep      10^6 unclosed <div>s, each
//                                             nesting the next, each with
//                                             ~20 bytes of text
//                                   unclosed  10^6 unclosed <p>s in the
//                                             body, each followed by ~20
//                                             bytes of text
//                                   siblings  10^5 <p>...</p> of ~250 bytes,
//                                             side by side in one <div>
//   extract_bench --hostile-once KIND [MIB]  extract_article once on one
//                                 hostile page (24 MiB unless told), in this
//                                 process: for a profiler; with a digest of
//                                 its result
//   extract_bench --sanitise-paths [KIND] on the same 24 MiB pages, the
//                                 sanitiser over the extracted tree against
//                                 serialising it and parsing it again: the
//                                 time of each, and whether both agree
// Targets: mean F1 >= 0.90, none below 0.75; hostile pages under 10 s, peak
// RSS at most 3x the bare parse, 24 MiB at most 2.2x the time of 12 MiB.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../lib/mirl-core/tests/support/token_f1.hpp"
#include "mirl/reading/extract.hpp"
#include "mirl/reading/sanitize.hpp"
#include "mirl/reading/wechat.hpp"
#include "reading/readable/extractor.hpp"
#include "reading/sanitize_tree.hpp"
#include "util/html/dom.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(__FILE__).parent_path() / "../lib/mirl-core/tests/fixtures/extract";
constexpr std::string_view kBase = "https://bench.example.test/article";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> fixture_pages() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kFixtures)) {
    if (e.path().extension() == ".html") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void extract(benchmark::State& state, const std::string* html) {
  const mirl::reading::FetchedPage page{*html, std::string(kBase)};
  for (auto _ : state) {
    auto a = mirl::reading::extract_article(page, kBase);
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html->size()));
}

double median_ms(const std::string& html) {
  std::vector<double> runs;
  for (int i = 0; i < 15; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto a = mirl::reading::readable::extract_readable(html, kBase);
    benchmark::DoNotOptimize(a);
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

int score(const char* out_dir) {
  double sum = 0;
  double worst = 1;
  int n = 0;
  std::printf("%-32s %6s %10s\n", "fixture", "F1", "median ms");
  for (const fs::path& f : fixture_pages()) {
    const fs::path expected = fs::path(f).replace_extension(".txt");
    // What extract_article hands the extractor.
    const std::string html = mirl::reading::clean_wechat_html(read(f));
    const auto a = mirl::reading::readable::extract_readable(html, kBase);
    const std::string text = a.text.value_or("");
    if (out_dir != nullptr) {
      std::ofstream(fs::path(out_dir) / (f.stem().string() + ".txt"), std::ios::binary) << text;
      // The page as the extractor saw it, for another extractor to be given the same.
      std::ofstream(fs::path(out_dir) / (f.stem().string() + ".input.html"), std::ios::binary) << html;
    }
    if (!fs::exists(expected)) continue;
    const double f1 = mirl::testing::token_f1(text, read(expected));
    sum += f1;
    worst = std::min(worst, f1);
    ++n;
    std::printf("%-32s %6.3f %10.3f\n", f.stem().c_str(), f1, median_ms(html));
  }
  if (n == 0) return 1;
  std::printf("mean F1 %.3f, lowest %.3f over %d fixtures\n", sum / n, worst, n);
  return sum / n >= 0.90 && worst >= 0.75 ? 0 : 2;
}

// ---- hostile pages ----

std::string filled(std::string_view head, std::string_view unit, std::string_view tail, std::size_t bytes) {
  std::string s(head);
  s.reserve(bytes + unit.size() + tail.size());
  while (s.size() + tail.size() < bytes) s += unit;
  s += tail;
  return s;
}

// `open`, text and `close`, `size` bytes in all.
std::string unit_of(std::string_view open, std::string_view close, std::size_t size) {
  static constexpr std::string_view kWords =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
      "dolore magna aliqua. ";
  std::string u(open);
  const std::size_t text = size > open.size() + close.size() ? size - open.size() - close.size() : 1;
  while (u.size() < open.size() + text) u += kWords.substr(0, std::min(kWords.size(), open.size() + text - u.size()));
  u += close;
  return u;
}

// `count` units at 24 MiB, as many fewer as the page is smaller, so that
// doubling the page doubles the elements; each unit takes its share of the bytes.
std::string counted(std::string_view head, std::string_view open, std::string_view close, std::string_view tail,
                    std::size_t count_at_24, std::size_t bytes) {
  const std::size_t count = count_at_24 * bytes / (24u << 20);
  const std::string unit = unit_of(open, close, (bytes - head.size() - tail.size()) / count);
  std::string s(head);
  s.reserve(head.size() + count * unit.size() + tail.size());
  for (std::size_t i = 0; i < count; ++i) s += unit;
  s += tail;
  return s;
}

std::string hostile_page(std::string_view kind, std::size_t bytes) {
  if (kind == "text") {
    return filled("<html><body><article>",
                  "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
                  "labore et dolore magna aliqua. <a href=\"/x\">Ut enim</a> ad minim veniam.</p>\n",
                  "</article></body></html>", bytes);
  }
  if (kind == "deep") return counted("<html><body>", "<div>", "", "", 1'000'000, bytes);
  if (kind == "unclosed") return counted("<html><body>", "<p>", "", "", 1'000'000, bytes);
  return counted("<html><body><div>", "<p>", "</p>", "</div></body></html>", 100'000, bytes);
}

struct ChildRun {
  double seconds = -1;
  long max_rss_kb = -1;
};

// Runs `work` in a child process; its wall time and peak RSS.
template <class Work>
ChildRun in_child(Work work) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  ChildRun r;
  if (pid < 0) return r;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

// The fastest of a few runs, so that a loaded machine's pauses do not pass
// for the page's cost (the doubling check compares two such times); the
// highest peak RSS of them.
constexpr int kHostileRuns = 3;

template <class Work>
ChildRun best_in_child(Work work) {
  ChildRun best;
  for (int i = 0; i < kHostileRuns; ++i) {
    const ChildRun r = in_child(work);
    if (r.seconds < 0) return r;
    if (best.seconds < 0 || r.seconds < best.seconds) best.seconds = r.seconds;
    best.max_rss_kb = std::max(best.max_rss_kb, r.max_rss_kb);
  }
  return best;
}

int hostile(std::string_view only) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines show as each page finishes
  bool ok = true;
  std::printf("%-9s %8s %9s %9s %11s %11s %9s\n", "page", "MiB", "seconds", "bare s", "rss kB", "bare kB",
              "rss/bare");
  for (const std::string_view kind : {"text", "deep", "unclosed", "siblings"}) {
    if (!only.empty() && kind != only) continue;
    double half_time = 0;
    double half_bare = 0;
    for (const std::size_t mib : {12u, 24u}) {
      const std::string html = hostile_page(kind, mib << 20);
      // Both children inherit the same memory: the page and its copies made here.
      const mirl::reading::FetchedPage page{html, std::string(kBase)};
      const std::optional<std::string> capped = mirl::html::cap_nesting_depth(html);
      const std::string_view input = capped ? std::string_view(*capped) : std::string_view(html);
      const ChildRun bare = best_in_child([&] {
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        GumboOutput* out = gumbo_parse_with_options(&options, input.data(), input.size());
        benchmark::DoNotOptimize(out);  // freed with the process: gumbo frees recursively
      });
      const ChildRun ours = best_in_child([&] {
        auto a = mirl::reading::extract_article(page, kBase);
        benchmark::DoNotOptimize(a);
      });
      const double ratio = bare.max_rss_kb > 0 ? static_cast<double>(ours.max_rss_kb) / bare.max_rss_kb : -1;
      std::printf("%-9.*s %8zu %9.2f %9.2f %11ld %11ld %9.2f\n", static_cast<int>(kind.size()), kind.data(), mib,
                  ours.seconds, bare.seconds, ours.max_rss_kb, bare.max_rss_kb, ratio);
      ok = ok && ours.seconds >= 0 && ours.seconds < 10 && ratio > 0 && ratio <= 3.0;
      if (mib == 12) {
        half_time = ours.seconds;
        half_bare = bare.seconds;
      } else if (half_time > 0) {
        const double growth = ours.seconds / half_time;
        std::printf("%-9.*s doubling costs %.2fx (bare %.2fx)\n", static_cast<int>(kind.size()), kind.data(), growth,
                    half_bare > 0 ? bare.seconds / half_bare : -1.0);
        ok = ok && growth <= 2.2;
      }
    }
  }
  std::printf(ok ? "all bounds met\n" : "a bound was missed\n");
  return ok ? 0 : 2;
}

// The sanitiser's two ways over the extractor's content on each hostile page:
// the tree serialised and parsed again (the old way), and the tree sanitised
// where it is. Both in this process, one after the other on the same tree.
int sanitise_paths(std::string_view only) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  using clock = std::chrono::steady_clock;
  const auto seconds_since = [](clock::time_point t0) {
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  bool same = true;
  std::printf("%-9s %10s %10s %10s %9s %6s\n", "page", "extract s", "reparse s", "in-tree s", "ratio", "same");
  for (const std::string_view kind : {"text", "deep", "unclosed", "siblings"}) {
    if (!only.empty() && kind != only) continue;
    const std::string html = hostile_page(kind, 24u << 20);
    mirl::reading::readable::ReadableOptions options;
    options.markdown = true;
    options.markdown_link_filter = true;
    std::optional<mirl::reading::readable::ContentTree> tree;
    auto t0 = clock::now();
    mirl::reading::readable::extract_readable(mirl::reading::clean_wechat_html(html), kBase, options, tree);
    const double extract_s = seconds_since(t0);
    if (!tree) {
      std::printf("%-9.*s no content\n", static_cast<int>(kind.size()), kind.data());
      continue;
    }
    t0 = clock::now();
    const std::string reparsed = mirl::reading::build_html_sanitizer(mirl::html::serialize(tree->doc, tree->container));
    const double reparse_s = seconds_since(t0);
    t0 = clock::now();
    const std::string in_tree = mirl::reading::sanitize_library_tree(tree->doc, tree->container);
    const double in_tree_s = seconds_since(t0);
    same = same && in_tree == reparsed;
    std::printf("%-9.*s %10.2f %10.2f %10.2f %9.2f %6s\n", static_cast<int>(kind.size()), kind.data(), extract_s,
                reparse_s, in_tree_s, in_tree_s > 0 ? reparse_s / in_tree_s : 0.0, in_tree == reparsed ? "yes" : "NO");
  }
  return same ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--score") == 0) return score(argc >= 3 ? argv[2] : nullptr);
  if (argc >= 2 && std::strcmp(argv[1], "--hostile") == 0) return hostile(argc >= 3 ? argv[2] : "");
  if (argc >= 3 && std::strcmp(argv[1], "--hostile-once") == 0) {
    const std::size_t mib = argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : 24;
    const std::string html = hostile_page(argv[2], mib << 20);
    const mirl::reading::FetchedPage page{html, std::string(kBase)};
    const auto t0 = std::chrono::steady_clock::now();
    auto a = mirl::reading::extract_article(page, kBase);
    std::printf("%.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!a) return 1;
    // A digest of what came out, to show a change to the code left it alike.
    const auto text = mirl::reading::readable::extract_readable(mirl::reading::clean_wechat_html(html), kBase).text;
    const std::hash<std::string_view> h;
    std::printf("digest %zx %zx %zx %zx %u %u\n", h(a->content_html), h(a->markdown.value_or("")),
                h(a->title + '\n' + a->excerpt + '\n' + a->site_name + '\n' + a->byline.value_or("") + '\n' +
                  a->cover_url.value_or("")),
                h(text.value_or("")), a->word_count, a->reading_minutes);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--sanitise-paths") == 0) return sanitise_paths(argc >= 3 ? argv[2] : "");
  static std::vector<std::pair<std::string, std::string>> inputs;
  for (const fs::path& f : fixture_pages()) inputs.emplace_back(f.stem().string(), read(f));
  for (const auto& [name, html] : inputs) {
    benchmark::RegisterBenchmark(("extract_article/" + name).c_str(), extract, &html)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
