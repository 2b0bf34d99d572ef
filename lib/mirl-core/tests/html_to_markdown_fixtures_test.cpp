// The converter over the saved pages: what cmark-gfm reads back from the
// Markdown holds the same words as the page, no HTML, and every image where
// the export's pattern finds it.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mirl/reading/html_to_markdown.hpp"
#include "util/html/dom.hpp"
#include "util/markdown.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

namespace fs = std::filesystem;

// The directory iterator has no set order, so the paths are sorted to keep the order of failures
// the same on every machine.
std::vector<fs::path> fixture_pages() {
  std::vector<fs::path> pages;
  for (const auto& e : fs::directory_iterator(fs::path(MIRL_TEST_FIXTURES) / "extract")) {
    if (e.path().extension() == ".html") pages.push_back(e.path());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string and no
// error, which the round-trip test notices when it finds no words on the page.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Covers Han, kana and Hangul syllables in the basic plane only. Characters beyond it fall through
// to the separator case in add_tokens, for the page and the Markdown alike, and so are not
// compared.
bool is_cjk(std::int32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xAC00 && cp <= 0xD7AF);
}

// Runs of letters and digits, lower-cased; each CJK character alone.
void add_tokens(std::string_view text, std::vector<std::string>& tokens) {
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    // A moved-from string has no promised content, so it is cleared before the next word starts.
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const std::int32_t cp = text::decode_utf8(text, i, len);
    // Taking at least one byte keeps the loop moving even if the decoder reports a length of zero.
    const std::string_view ch = text.substr(i, std::max<std::size_t>(len, 1));
    i += std::max<std::size_t>(len, 1);
    // The lower bound keeps a negative decoder result out of the ASCII branch; such input ends up
    // as a separator. "Ab-9中x" gives ab, 9, 中 and x.
    if (cp < 0x80 && cp >= 0) {
      const char c = static_cast<char>(cp);
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        word += c;
      } else if (c >= 'A' && c <= 'Z') {
        word += static_cast<char>(c - 'A' + 'a');
      } else {
        flush();
      }
    } else if (is_cjk(cp)) {
      flush();
      tokens.emplace_back(ch);
    } else if (cp >= 0xC0 && cp < 0x2000) {
      // These letters are kept as they are, with no lower-casing, so an accented capital and its
      // small form are different tokens.
      word += ch;
    } else {
      flush();
    }
  }
  flush();
}

// The page's shown text: nothing from scripts, styles, the head or other
// elements a reader never sees as text.
std::vector<std::string> page_tokens(const html::Document& doc) {
  std::vector<std::string> tokens;
  const html::NodeId root = doc.root();
  for (html::NodeId n = doc.next_in_order(root, root); n != html::kNoNode;) {
    const html::Node& node = doc.node(n);
    if (node.kind == html::NodeKind::Element &&
        (node.name == "script" || node.name == "style" || node.name == "head" || node.name == "title" ||
         node.name == "noscript" || node.name == "template" || node.name == "iframe")) {
      // Jumps past the whole subtree, so text nested in a skipped element is never reached.
      n = doc.next_after_subtree(n, root);
      continue;
    }
    // Each text node is split on its own, so a word broken by markup, as in "on<b>e</b>", counts
    // as two tokens. The read-back side also works node by node, which keeps the two comparable.
    if (node.kind == html::NodeKind::Text) add_tokens(node.text, tokens);
    n = doc.next_in_order(n, root);
  }
  // Sorting drops the word order but keeps duplicates, so the comparison sees lost or repeated
  // words but not moved ones.
  std::sort(tokens.begin(), tokens.end());
  return tokens;
}

// What the parsed Markdown holds: tokens are sorted, image_urls keep document order, and
// html_nodes counts raw HTML both as blocks and inline.
struct ReadBack {
  std::vector<std::string> tokens;
  std::vector<std::string> image_urls;
  int html_nodes = 0;
};

ReadBack read_back(const std::string& md) {
  // The parser, tree and iterator come from a C library, so each is paired with its own free
  // function. They are destroyed in reverse order, the iterator before the tree it walks.
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                      cmark_parser_free);
  // Extensions have to be attached before any text is fed, or tables and strikethrough would be
  // read as plain text.
  for (const char* ext : {"table", "strikethrough", "tasklist"}) {
    cmark_parser_attach_syntax_extension(parser.get(), markdown::gfm_extension(ext));
  }
  cmark_parser_feed(parser.get(), md.data(), md.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> tree(cmark_parser_finish(parser.get()), cmark_node_free);
  ReadBack r;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> it(cmark_iter_new(tree.get()), cmark_iter_free);
  // An image is a container with an enter and an exit event, and its alternative text lies between
  // them. A depth count, not a flag, stays right when images nest.
  int in_image = 0;
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_IMAGE) {
      if (ev == CMARK_EVENT_ENTER) {
        ++in_image;
        r.image_urls.emplace_back(cmark_node_get_url(node));
      } else {
        --in_image;
      }
      continue;
    }
    if (ev != CMARK_EVENT_ENTER) continue;
    if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) ++r.html_nodes;
    if (in_image > 0) continue;  // alternative text is no page text
    // Code counts as words too. The content of raw HTML nodes is left out, so it would show up as
    // missing words as well as in the count.
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE || type == CMARK_NODE_CODE_BLOCK) {
      add_tokens(cmark_node_get_literal(node), r.tokens);
    }
  }
  std::sort(r.tokens.begin(), r.tokens.end());
  return r;
}

// Both inputs must be sorted. Duplicates are counted: a word three times in a and once in b comes
// out twice.
std::vector<std::string> difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  // Only the first 20 words are printed, to keep a failure message readable.
  for (std::size_t i = 0; i < v.size() && i < 20; ++i) s += "[" + v[i] + "]";
  return s;
}

TEST(HtmlToMarkdownFixtures, RoundTripKeepsEveryWordAndNoHtml) {
  const auto pages = fixture_pages();
  // Without a minimum, an empty fixture folder would let the loop pass with nothing checked.
  ASSERT_GE(pages.size(), 7u);
  for (const fs::path& page : pages) {
    const html::Document doc = html::parse_fragment(read(page));
    const auto md = html_to_markdown(doc);
    ASSERT_TRUE(md.has_value()) << page;
    const ReadBack back = read_back(*md);
    const auto want = page_tokens(doc);
    EXPECT_FALSE(want.empty()) << page;
    EXPECT_EQ(back.html_nodes, 0) << page;
    EXPECT_EQ(back.tokens, want) << page.filename() << "\nmissing: " << joined(difference(want, back.tokens))
                                 << "\nextra: " << joined(difference(back.tokens, want));
  }
}

TEST(HtmlToMarkdownFixtures, ExportPatternFindsEveryImageWhole) {
  // Group 2 is the address. The alternative text ends at the first "]" and the address at the
  // first ")", so the converter must not leave either character inside them.
  const util::Regex pattern(R"((!\[[^\]]*\]\()([^)]+)(\)))");
  ASSERT_TRUE(pattern.valid());
  std::size_t total = 0;
  for (const fs::path& page : fixture_pages()) {
    const html::Document doc = html::parse_fragment(read(page));
    std::size_t images = 0;
    for (html::NodeId n = doc.next_in_order(doc.root(), doc.root()); n != html::kNoNode;
         n = doc.next_in_order(n, doc.root())) {
      // Images with a missing or empty src are not counted, so the Markdown is expected to hold
      // none for them.
      if (doc.is_element(n, "img") && doc.attribute(n, "src") != nullptr && !doc.attribute(n, "src")->empty()) {
        ++images;
      }
    }
    const std::string md = html_to_markdown(doc).value();
    std::vector<std::string> found;
    // The search resumes at the end of the last match. A match always holds the fixed "![", "]("
    // and ")", so it is never empty and the loop moves on.
    for (auto m = pattern.find(md); m; m = pattern.find(md, m->end)) found.emplace_back(*m->groups[2]);
    // The same addresses cmark-gfm reads as the images' whole destinations.
    EXPECT_EQ(found, read_back(md).image_urls) << page;
    EXPECT_EQ(found.size(), images) << page;
    total += images;
  }
  EXPECT_GE(total, 6u);
  // The bracket is dropped from the alternative text, since it would end the pattern's first part
  // too early.
  EXPECT_EQ(html_to_markdown("<img src=\"img/2.png\" alt=\"a]b\">").value(), "![ab](img/2.png)");
}

// Random fragments built from the markup and characters that Markdown
// gives meaning to: whatever the mix, nothing reads back as HTML and no word
// is lost or gained.
TEST(HtmlToMarkdownFixtures, RandomFragmentsRoundTrip) {
  // The opening tags are never closed, so the parser has to repair the nesting and the converter
  // sees odd mixtures such as cells outside tables.
  static constexpr std::string_view kOpen[] = {
      "<p>", "<div>", "<b>", "<i>", "<del>", "<a href=\"/u?a=1&b=(2)\">", "<code>", "<pre>", "<ul><li>", "<ol start=\"7\"><li>",
      "<li>", "<blockquote>", "<table><tr><td>", "<td>", "<tr><th>", "<h2>", "<h6>", "<span>", "<figure>", "<figcaption>"};
  static constexpr std::string_view kBits[] = {
      "word", "1.", "2)", "#", "##", "-", "+", "=", "*", "_", "`", "``", "[", "]", "<", ">", "&amp;", "&lt;b&gt;", "~~",
      "|", "!", "(", ")", "\\", "---", "***", " ", "\n", "<br>", "<hr>", "<img src=\"i(1).png\" alt=\"a]\">", "x_y",
      "<input type=\"checkbox\">", "9", "&nbsp;", "http://e.test/", "é", "中文"};
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(20260316);
  for (int round = 0; round < 400; ++round) {
    std::string html;
    // Between 5 and 44 pieces, about a third of them opening tags.
    const int parts = 5 + static_cast<int>(rng() % 40);
    for (int k = 0; k < parts; ++k) {
      // Spaced apart, so that no two words meet inside one run of text.
      html += rng() % 3 == 0 ? kOpen[rng() % std::size(kOpen)] : kBits[rng() % std::size(kBits)];
      html += ' ';
    }
    const html::Document doc = html::parse_fragment(html);
    const std::string md = html_to_markdown(doc).value();
    const ReadBack back = read_back(md);
    EXPECT_EQ(back.html_nodes, 0) << html << "\n---\n" << md;
    EXPECT_EQ(back.tokens, page_tokens(doc)) << html << "\n---\n" << md;
    // Stops at the first bad round, so the log shows one fragment with its Markdown and not
    // hundreds.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace mirl::reading
