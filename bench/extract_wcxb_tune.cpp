// extract_article in this process on every page of the WCXB development
// split, on all cores: the quick loop for tuning the extractor. The figures
// of record come from bench/extract_wcxb, which goes through the runner.
//   extract_wcxb_tune [--corpus DIR] [--out DIR] [--only ID,ID,...]
// With --out, each page's text goes to DIR/ID.txt and a line per page
// (id, type, F1, title equal, words got and wanted, ms, title and wanted title,
// byline and wanted author) to DIR/pages.tsv.
// The corpus is read from ../shared/corpora/wcxb-dev (or MIRL_WCXB_DIR) and
// never copied into the repository.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mirl/json.hpp"
#include "mirl/reading/extract.hpp"
#include "mirl/reading/html_text.hpp"
#include "util/html/dom.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace {

namespace fs = std::filesystem;
using mirl::html::Document;
using mirl::html::kNoNode;
using mirl::html::NodeId;
using mirl::html::NodeKind;

// A file that cannot be opened gives an empty string. gzread returns 0 at the end and a negative
// number on error; either ends the loop with what was decoded so far.
std::string read_gz(const fs::path& p) {
  std::string out;
  gzFile f = gzopen(p.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[1 << 16];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names are matched exactly, in lower case. br and hr are listed too because they also part the
// words around them.
bool is_block(std::string_view n) {
  static const std::vector<std::string_view> kBlocks = {
      "address", "article", "aside", "blockquote", "br", "caption", "dd", "details", "div", "dl", "dt",
      "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main",
      "nav", "ol", "p", "pre", "section", "summary", "table", "tbody", "td", "th", "thead", "tr", "ul"};
  return std::find(kBlocks.begin(), kBlocks.end(), n) != kBlocks.end();
}

// The fragment's text with a line break at every block, as the bench of record reads it.
std::string fragment_text(std::string_view html) {
  Document doc = mirl::html::parse_fragment(html);
  std::string out;
  const NodeId root = doc.root();
  for (NodeId n = doc.next_in_order(root, root); n != kNoNode;) {
    const auto& node = doc.node(n);
    if (node.kind == NodeKind::Element && (node.name == "script" || node.name == "style")) {
      // Steps over the whole subtree, so the script or style text inside never counts as words.
      n = doc.next_after_subtree(n, root);
      continue;
    }
    if (node.kind == NodeKind::Text) out += node.text;
    // The break is added when the element is entered, ahead of its text: "<p>one</p><p>two</p>"
    // gives "\none\ntwo", which keeps "one" and "two" separate words.
    if (node.kind == NodeKind::Element && is_block(node.name)) out += '\n';
    n = doc.next_in_order(n, root);
  }
  return out;
}

// A word is an unbroken run of alphanumeric code points and underscores. The bag holds the count
// of each distinct word and total counts repeats: "Don't stop, don't" gives don 2, t 2, stop 1 and
// a total of 5.
std::unordered_map<std::string, int> word_bag(std::string_view s, std::size_t& total) {
  std::unordered_map<std::string, int> bag;
  std::string w;
  total = 0;
  const auto flush = [&] {
    if (!w.empty()) {
      ++bag[w];
      ++total;
      w.clear();
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    const mirl::text::Decoded d = mirl::text::decode_at(s, i);
    // A decode of length 0 still moves on one byte, so the loop always ends.
    i += d.len == 0 ? 1 : d.len;
    char32_t cp = d.cp;
    if (cp == '_' || mirl::util::is_unicode_alnum(static_cast<std::int32_t>(cp))) {
      // Only ASCII letters are lowered here, so words differing in the case of an accented letter
      // stay distinct.
      if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
      mirl::text::append_utf8(w, cp);
    } else {
      flush();
    }
  }
  // Counts a word that runs up to the end of the text, with no separator after it.
  flush();
  return bag;
}

// F1 over word counts, order ignored. With pred "a a b" and ref "a b b c", got is 3, want is 4 and
// the overlap is min(2,1) + min(1,2) = 2; precision 2/3 and recall 1/2 give 4/7, about 0.571. got
// and want are set before any early return, so the caller can report them in every case.
double word_f1(std::string_view pred, std::string_view ref, std::size_t& got, std::size_t& want) {
  auto r = word_bag(ref, want);
  auto p = word_bag(pred, got);
  // With no reference words, only an equally empty prediction scores full marks.
  if (want == 0) return got == 0 ? 1.0 : 0.0;
  if (got == 0) return 0.0;
  std::size_t overlap = 0;
  for (const auto& [k, v] : p) {
    auto it = r.find(k);
    if (it != r.end()) overlap += static_cast<std::size_t>(std::min(v, it->second));
  }
  // Without this, precision and recall would both be 0 and the formula would divide 0 by 0.
  if (overlap == 0) return 0.0;
  const double precision = static_cast<double>(overlap) / static_cast<double>(got);
  const double recall = static_cast<double>(overlap) / static_cast<double>(want);
  return 2 * precision * recall / (precision + recall);
}

std::string norm(std::string_view s) {
  std::string c = mirl::reading::collapse_whitespace(s);
  return mirl::util::to_lower_full(c);
}

// One page's result, filled by a single worker and read only after the join. titled means that the
// truth has a title to compare with, not that the extractor found one.
struct Row {
  std::string id, type, title, want_title, byline, want_author;
  double f1 = 0;
  bool titled = false, title_equal = false, failed = false;
  std::size_t got = 0, want = 0;
  double ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus;
  if (const char* env = std::getenv("MIRL_WCXB_DIR")) {
    corpus = env;
  } else {
    // shared/corpora/wcxb-dev beside the worktree, found upwards from here.
    for (fs::path at = fs::absolute(fs::current_path()); !at.empty(); at = at.parent_path()) {
      // corpus is overwritten at each level, so when nothing is found it holds the path tried at
      // the filesystem root, and the check below reports that one. The root is its own parent,
      // which is what ends the climb.
      corpus = at / "shared/corpora/wcxb-dev";
      if (fs::is_directory(corpus) || at == at.parent_path()) break;
    }
  }
  std::optional<fs::path> out_dir;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Applied after the environment variable and the upward search, so the option overrides both.
    if (a == "--corpus" && i + 1 < argc) corpus = argv[++i];
    else if (a == "--out" && i + 1 < argc) out_dir = argv[++i];
    else if (a == "--only" && i + 1 < argc) {
      std::stringstream ss(argv[++i]);
      for (std::string id; std::getline(ss, id, ',');) only.push_back(id);
    }
  }
  if (!fs::is_directory(corpus / "html")) {
    std::fprintf(stderr, "extract_wcxb_tune: the WCXB corpus is missing (looked in %s)\n", corpus.c_str());
    return 2;
  }
  std::vector<std::string> ids;
  for (const auto& e : fs::directory_iterator(corpus / "html")) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".html.gz")) continue;
    // Drops the 8 characters of ".html.gz": "0001.html.gz" gives the ID "0001".
    const std::string id = name.substr(0, name.size() - 8);
    if (only.empty() || std::find(only.begin(), only.end(), id) != only.end()) ids.push_back(id);
  }
  // Directory order is unspecified; sorting keeps the rows, and so pages.tsv, in the same order
  // from run to run.
  std::sort(ids.begin(), ids.end());
  if (out_dir) fs::create_directories(*out_dir);
  // Sized before the threads start and never resized, so the workers' references into it stay
  // valid and no lock is needed.
  std::vector<Row> rows(ids.size());
  std::atomic<std::size_t> next{0};
  // hardware_concurrency may return 0 when the count is unknown; at least one worker must run.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // The shared counter gives each index to exactly one worker, and a thread held up by a slow
      // page does not delay the pages after it.
      for (std::size_t i = next++; i < ids.size(); i = next++) {
        Row& r = rows[i];
        r.id = ids[i];
        const std::string truth_text = read_file(corpus / "ground-truth" / (r.id + ".json"));
        auto truth = mirl::json::parse(truth_text);
        // The row keeps its defaults apart from the ID: it still counts in the mean with F1 0,
        // under the empty type, and not as failed.
        if (!truth || !truth->is_object()) continue;
        std::string url;
        if (const auto* u = truth->find("url"); u && u->is_string()) url = u->as_string();
        if (const auto* in = truth->find("_internal"); in && in->is_object()) {
          if (const auto* pt = in->find("page_type"); pt && pt->is_object()) {
            if (const auto* pr = pt->find("primary"); pr && pr->is_string()) r.type = pr->as_string();
          }
        }
        // The extractor still gets an absolute URL; the .invalid domain is reserved and never
        // resolves.
        if (url.empty()) url = "https://wcxb-" + r.id + ".invalid/";
        std::string ref;
        if (const auto* gt = truth->find("ground_truth"); gt && gt->is_object()) {
          if (const auto* m = gt->find("main_content"); m && m->is_string()) ref = m->as_string();
          if (const auto* t = gt->find("title"); t && t->is_string()) r.want_title = t->as_string();
          if (const auto* a = gt->find("author"); a && a->is_string()) r.want_author = a->as_string();
        }
        mirl::reading::FetchedPage page{read_gz(corpus / "html" / (r.id + ".html.gz")), url};
        // Started after the page is read and decompressed, so ms covers the extraction alone,
        // though with the other workers running beside it.
        const auto start = std::chrono::steady_clock::now();
        auto got = mirl::reading::extract_article(page, url);
        r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::string text;
        if (got) {
          text = fragment_text(got->content_html);
          r.title = got->title;
          r.byline = got->byline.value_or("");
        } else {
          // text stays empty here, so the page scores 0, or 1 if its reference has no words
          // either.
          r.failed = true;
        }
        r.f1 = word_f1(text, ref, r.got, r.want);
        r.titled = !norm(r.want_title).empty();
        r.title_equal = r.titled && norm(r.title) == norm(r.want_title);
        // IDs come from distinct file names, so no two workers write the same file.
        if (out_dir) std::ofstream(*out_dir / (r.id + ".txt"), std::ios::binary) << text;
      }
    });
  }
  for (auto& t : pool) t.join();

  std::map<std::string, std::pair<double, int>> by_type;
  double sum = 0;
  int titled = 0, equal = 0, failed = 0, authored = 0, authors = 0;
  for (const Row& r : rows) {
    sum += r.f1;
    by_type[r.type].first += r.f1;
    by_type[r.type].second += 1;
    titled += r.titled;
    equal += r.title_equal;
    failed += r.failed;
    if (!norm(r.want_author).empty()) {
      ++authored;
      authors += norm(r.byline) == norm(r.want_author);
    }
  }
  // The title percentage is taken over pages with a wanted title, and max keeps it from dividing
  // by zero when there are none. The mean covers every row.
  std::printf("mean %.4f  pages %zu  titles %d/%d (%.1f %%)  authors %d/%d  failed %d\n",
              sum / static_cast<double>(rows.size()), rows.size(), equal, titled, 100.0 * equal / std::max(1, titled),
              authors, authored, failed);
  for (const auto& [k, v] : by_type) std::printf("  %-14s %.4f (%d)\n", k.c_str(), v.first / v.second, v.second);
  if (out_dir) {
    std::ofstream tsv(*out_dir / "pages.tsv");
    for (const Row& r : rows) {
      // The title column reads "=" for a match, "x" for a mismatch and "-" where the truth has no
      // title.
      tsv << r.id << '\t' << r.type << '\t' << r.f1 << '\t' << (r.titled ? (r.title_equal ? "=" : "x") : "-") << '\t'
          << r.got << '\t' << r.want << '\t' << r.ms << '\t' << r.title << '\t' << r.want_title << '\t' << r.byline
          << '\t' << r.want_author << '\n';
    }
  }
  return 0;
}
