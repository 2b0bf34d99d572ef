/*
 * Runs HTML through the sanitiser in two forms and checks the results. build_html_sanitizer takes
 * text, while sanitize_library_tree takes a tree that is already parsed and is held to the text
 * form's output. The allow-list and hostile tables serve both the text tests and the tree tests,
 * so a new row is exercised by both. Output from hostile input is mostly judged by danger_in,
 * which parses it again and reports what is left, so those rows need no exact answer. The last
 * test runs oversized input on a thread with a fixed stack.
 */
#include "mirl/reading/sanitize.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>

#include "reading/readable/extractor.hpp"
#include "support/strings.hpp"
#include "reading/sanitize_tree.hpp"
#include "util/html/dom.hpp"

namespace mirl::reading {
namespace {

using html::Document;
using html::NodeId;
using html::NodeKind;
using html::kNoNode;
namespace fs = std::filesystem;

// Folds ASCII letters only, so the result does not depend on the locale and bytes of multi-byte
// characters pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// What a browser would find dangerous in `out` once it reads it back; empty
// when nothing.
std::string danger_in(const std::string& out) {
  // These are the schemes a link may keep. The list has to agree with what the sanitiser accepts:
  // a scheme allowed there but absent here is reported as a danger.
  static constexpr std::array<std::string_view, 25> schemes = {
      "bitcoin", "ftp", "ftps", "geo", "http", "https", "im", "irc", "ircs", "magnet", "mailto", "mms", "mx",
      "news", "nntp", "openpgp4fpr", "sip", "sms", "smsto", "ssh", "tel", "url", "webcal", "wtai", "xmpp"};
  // Parsing the output again is the point: markup that only takes shape on a second reading would
  // be missed by a search of the string.
  Document doc = html::parse_fragment(out);
  for (NodeId n = doc.next_in_order(doc.root(), doc.root()); n != kNoNode; n = doc.next_in_order(n, doc.root())) {
    const html::Node& node = doc.node(n);
    if (node.kind != NodeKind::Element) continue;
    const std::string name = lower(node.name);
    if (name == "script" || name == "style") return "element " + name;
    for (const html::Attribute& a : node.attributes) {
      const std::string attr = lower(a.name);
      // The prefix covers event handlers as a group, so onclick and onerror need no list of their
      // own.
      if (attr.starts_with("on")) return "attribute " + attr;
      if (attr == "target") return "target";
      if (attr == "href" || attr == "src" || attr == "poster") {
        const auto scheme = html::url_scheme_of(a.value);
        // A value without a scheme, such as images/3.png, is relative and passes. A scheme that is
        // present but not in the list is reported, so an unfamiliar one counts as a danger.
        if (scheme && std::find(schemes.begin(), schemes.end(), *scheme) == schemes.end()) {
          return attr + " with scheme " + *scheme;
        }
      }
    }
  }
  return {};
}

// Both strings are compared byte for byte, so the output has to be written as the serialiser
// writes it, with double quotes and with controls as controls="".
struct AllowListCase {
  const char* in;
  const char* out;
};
// An element that is not allowed usually gives way to its children: font leaves x, and the form
// and button leave b. A script goes together with its text. Attributes are judged per element, so
// dir stays on bdo but is dropped from div. A link gets its rel replaced, so nofollow becomes
// noopener noreferrer even where target was absent. A style whose declarations are all refused
// stays as an empty attribute.
constexpr AllowListCase kAllowListCases[] = {
    {"<p onclick=\"x\" class=\"c\" style=\"color: red; background: url(a.png)\">t</p>", "<p style=\"color: red\">t</p>"},
    {"<p style=\"POSITION: Fixed; top: 0\">t</p>", "<p style=\"top: 0\">t</p>"},
    {"<p style=\"position: fixed !important\">t</p>", "<p style=\"\">t</p>"},
    {"<a href=\"javascript:alert(1)\" target=\"_blank\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
    {"<a href=\"https://e.org/a?b=1&amp;c\" rel=\"nofollow\" hreflang=en>x</a>",
     "<a href=\"https://e.org/a?b=1&amp;c\" hreflang=\"en\" rel=\"noopener noreferrer\">x</a>"},
    {"<img src=\"images/3.png\" loading=\"lazy\" data-src=\"u\">", "<img src=\"images/3.png\" loading=\"lazy\">"},
    {"<img src=\"data:image/png;base64,AAAA\" alt=a>", "<img alt=\"a\">"},
    {"<video src=\"file:///etc/passwd\" poster=\"https://p/x.jpg\" controls></video>",
     "<video poster=\"https://p/x.jpg\" controls=\"\"></video>"},
    {"a<script>alert(1)</script>b", "ab"},
    {"<font color=\"red\">x</font>", "x"},
    {"<!-- c -->x", "x"},
    {"<div class=x id=y data-a=1 lang=en title=t dir=rtl>z</div>", "<div lang=\"en\" title=\"t\">z</div>"},
    {"<bdo dir=rtl>z</bdo>", "<bdo dir=\"rtl\">z</bdo>"},
    {"<table><tbody><tr><td colspan=2>1</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>",
     "<table><tbody><tr><td colspan=\"2\">1</td></tr></tbody><tr><td>f</td></tr></table>"},
    {"<details><summary>s</summary>d</details>", "<details><summary>s</summary>d</details>"},
    {"<input type=checkbox checked>x", "x"},
    {"<iframe src=\"https://e\">in</iframe><form><button>b</button></form>", "inb"},
    {"", ""},
};

TEST(Sanitize, LibraryAllowList) {
  for (const AllowListCase& c : kAllowListCases) EXPECT_EQ(build_html_sanitizer(c.in), c.out) << c.in;
}

// The rows hide a scheme behind character references, case or leading characters, or use elements
// whose content is parsed by other rules, such as svg, math, noscript, template and xmp. The tree
// test also counts these rows, so adding one raises its lower bound.
constexpr const char* kHostileInputs[] = {
    "<a href=\"java&#9;script:alert(1)\">x</a>",
    "<a href=\"&#x6A;avascript:alert(1)\">x</a>",
    "<img src=\" JaVaScRiPt:alert(1)\">",
    "<a href=\"&#1;javascript:alert(1)\">x</a>",
    "<video poster=\"vbscript:msgbox(1)\" src=\"java&#x0A;script:x\"></video>",
    "<svg><style><img src=x onerror=alert(1)></style></svg>",
    "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
    "<template><script>alert(1)</script></template>",
    "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
    "<xmp><img src=x onerror=1></xmp>",
    "<p ONCLICK=x>t</p>",
    "<svg><a xlink:href=\"javascript:alert(1)\" href=\"javascript:alert(2)\"><text>x</text></a></svg>",
    "<math><mi><a href=javascript:alert(1)>x</a></mi></math>",
    "<a href=\"https://x\" target=_top onmouseover=alert(1)>x</a>",
    "<p title=\"&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">t</p>",
    "<svg><![CDATA[</p><img src=x onerror=alert(1)>]]></svg>",
    "<listing><img src=x onerror=1></listing><plaintext><script>alert(1)</script>",
};

TEST(Sanitize, HostileInputs) {
  for (const char* c : kHostileInputs) {
    const std::string once = build_html_sanitizer(c);
    EXPECT_EQ(danger_in(once), "") << c << " -> " << once;
    // Sanitising twice must change nothing more. A difference would mean that the first output
    // reads back as another tree than the one that was filtered.
    EXPECT_EQ(build_html_sanitizer(once), once) << c;
  }
  // The xmp text comes out as text, escaped.
  EXPECT_EQ(build_html_sanitizer("<xmp><img src=x onerror=1></xmp>"), "&lt;img src=x onerror=1&gt;");
}

TEST(Sanitize, StyleValues) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"color: red", "color: red"},
      {"/* c */ color: red", "/* c */ color: red"},
      {"color: \\72 ed", "color: \\72 ed"},
      {"POSITION: Fixed; top: 0", "top: 0"},
      {"position: sticky", "position: sticky"},
      {"position: fixed !important", ""},
      {"position:fixed!important", ""},
      {"@import x", ""},
      {"color:red;;  ;margin:0 ;", "color:red; margin:0"},
      {"u\\rl(x)", ""},
      {"background: \\75 rl(x)", ""},
      {"background: \\000075rl(x)", ""},
      {"position:/**/fixed", ""},
      {"position: fi\\78 ed", ""},
      {"p\\osition: fixed", ""},
      {"background: ur/* x */l(a)", ""},
      {"background: URL(x)", ""},
      {"@\\import x", ""},
      {"background: image-set(\"a.png\" 1x)", ""},
      {"width: expression(alert(1))", ""},
      {"-moz-binding: x", ""},
      {"background: JavaScript:x", ""},
      {"color: red /* open", "color: red /* open"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_style_value(c.in), c.out) << c.in;
  // A blank declaration is refused by the predicate itself, and surrounding spaces do not matter
  // to an accepted one.
  EXPECT_FALSE(is_safe_style_declaration("  \t"));
  EXPECT_TRUE(is_safe_style_declaration("  margin: 0  "));
}

std::string read_fixture(const char* name) {
  // A file that cannot be opened gives an empty string and no error here, so a caller that relies
  // on the content should check its size. Binary mode keeps the line ends as stored.
  std::ifstream in(std::string(MIRL_TEST_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Words of the text outside script and style, in order.
std::vector<std::string> words_outside_code(std::string_view page) {
  Document doc = html::parse_fragment(page);
  std::vector<std::string> words;
  NodeId n = doc.next_in_order(doc.root(), doc.root());
  while (n != kNoNode) {
    const html::Node& node = doc.node(n);
    if (node.kind == NodeKind::Element && (node.name == "script" || node.name == "style")) {
      // Skips the whole subtree, so the code inside is not taken for words. The continue matters,
      // as the step at the end of the loop would otherwise move on once more.
      n = doc.next_after_subtree(n, doc.root());
      continue;
    }
    if (node.kind == NodeKind::Text) {
      // Splitting on white space makes the comparison blind to changes in spacing. Each text node
      // is split by itself, so a word cut by a tag counts as two pieces.
      std::istringstream in(node.text);
      for (std::string w; in >> w;) words.push_back(w);
    }
    n = doc.next_in_order(n, doc.root());
  }
  return words;
}

TEST(Sanitize, SavedArticlePageKeepsItsWords) {
  const std::string page = read_fixture("html/article_page.html");
  // Guards against a missing or shortened fixture, with which the comparisons below would pass on
  // almost nothing.
  ASSERT_GT(page.size(), 90'000u);
  // No value means the nesting cap leaves this page alone, so words cannot go missing for that
  // reason.
  EXPECT_FALSE(html::cap_nesting_depth(page).has_value());
  const std::string out = build_html_sanitizer(page);
  EXPECT_EQ(danger_in(out), "");
  const auto before = words_outside_code(page);
  EXPECT_GT(before.size(), 5000u);
  EXPECT_EQ(words_outside_code(out), before);
  EXPECT_EQ(out.find("dataLayer"), std::string::npos);
}

// ---- the sanitiser over a tree already parsed ----

// Old path: the tree serialised, read back and sanitised; new path: the tree sanitised in place.
std::string through_text(const Document& doc, NodeId scope) { return build_html_sanitizer(html::serialize(doc, scope)); }

TEST(SanitizeTree, ExtractedContentComesOutAsThroughText) {
  std::vector<fs::path> pages = {fs::path(MIRL_TEST_FIXTURES) / "html/article_page.html"};
  for (const auto& e : fs::directory_iterator(fs::path(MIRL_TEST_FIXTURES) / "extract")) {
    if (e.path().extension() == ".html") pages.push_back(e.path());
  }
  std::size_t compared = 0;
  for (const fs::path& page : pages) {
    // read_fixture puts the fixture directory in front again, so it needs the path relative to it.
    const std::string html = read_fixture(fs::relative(page, MIRL_TEST_FIXTURES).c_str());
    // The second round keeps inline styles, so that the filtering of style declarations is
    // compared as well.
    for (const bool keep_style : {false, true}) {
      readable::ReadableOptions options;
      options.markdown = true;
      options.markdown_link_filter = true;
      options.keep_inline_style = keep_style;
      std::optional<readable::ContentTree> tree;
      readable::extract_readable(html, "https://site.example.test/a/b.html", options, tree);
      // No tree means the extractor found no article, which is allowed here; the count after the
      // loop keeps this from hiding a general failure.
      if (!tree) continue;
      // Has to be computed before the next call, which sanitises the same tree in place.
      const std::string expected = through_text(tree->doc, tree->container);
      EXPECT_EQ(sanitize_library_tree(tree->doc, tree->container), expected) << page;
      ++compared;
    }
  }
  // Every page but the one without an article.
  EXPECT_GE(compared, 2 * (pages.size() - 1));
}

// A tree whose serialised form reads back as another tree (the mutation
// tricks among the hostile inputs) is sanitised as it is: what the parser
// built is what gets filtered, so nothing can appear on reading it back.
TEST(SanitizeTree, SanitiserCasesComeOutAsThroughText) {
  struct Input {
    std::string html;
    bool hostile;
  };
  std::vector<Input> inputs;
  for (const AllowListCase& c : kAllowListCases) inputs.push_back({c.in, false});
  inputs.push_back({read_fixture("html/article_page.html"), false});
  for (const char* c : kHostileInputs) inputs.push_back({c, true});
  std::size_t hostile_stable = 0;
  for (const Input& in : inputs) {
    // Shortened for messages only, since one of the inputs is the whole article page.
    const std::string_view shown = std::string_view(in.html).substr(0, 200);
    // As a fragment (what the sanitiser reads) and as a whole page's body (what the extractor reads).
    Document fragment = html::parse_fragment(in.html);
    Document page = html::parse_document(in.html);
    const std::vector<NodeId> body = html::select(page, page.root(), "body");
    // The parser supplies a body even for a bare fragment, and body[0] below depends on there
    // being one.
    ASSERT_EQ(body.size(), 1u) << shown;
    // The scope is a node of the document it is paired with, so the two have to travel together.
    for (auto [doc, scope] : {std::pair{&fragment, fragment.root()}, std::pair{&page, body[0]}}) {
      const std::string text = html::serialize(*doc, scope);
      // True when the text is a fixed point of serialising and parsing. Only then do both routes
      // filter the same tree, so only then can equal output be demanded.
      const bool reads_back = html::serialize(html::parse_fragment(text)) == text;
      const std::string expected = build_html_sanitizer(text);
      const std::string out = sanitize_library_tree(*doc, scope);
      // Only the mutation tricks build trees that do not read back.
      if (!in.hostile) {
        EXPECT_TRUE(reads_back) << shown;
      }
      if (reads_back) {
        EXPECT_EQ(out, expected) << shown;
        if (in.hostile) ++hostile_stable;
      }
      // Checked even when the tree does not read back, because the output still has to be harmless
      // once parsed.
      EXPECT_EQ(danger_in(out), "") << shown;
    }
  }
  // There are 18 hostile rows, each tried as fragment and as page, so at least 18 of the 36
  // attempts must have been compared. Without this bound the test could skip them all and still
  // pass.
  EXPECT_GE(hostile_stable, std::size(kHostileInputs));  // most of them, both ways
}

TEST(Sanitize, HostileSizesOnAnEightMegabyteStack) {
  std::vector<std::string> inputs;
  // A million unclosed tags nest a million deep, so code that recursed once per level would
  // overflow the stack. The word at the end shows that the text behind them is still reached.
  for (std::string_view tag : {"<div>", "<span>", "<svg>"}) inputs.push_back(testing::repeat(tag, 1'000'000) + "end");
  // Puts 100,000 different attributes on one element, where comparing each name with all earlier
  // ones would take billions of steps. None of them is allowed except title.
  std::string many = "<p title=kept";
  many.reserve(1'200'000);
  for (int i = 0; i < 100'000; ++i) many.append(" a").append(std::to_string(i)).append("=v");
  inputs.push_back(many + ">x</p>");

  // Sized before the thread starts, so that the thread assigns to existing slots and the vector
  // never has to grow.
  std::vector<std::string> outputs(inputs.size());
  // An explicit 8 MiB stack, whatever the platform default.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  struct Job {
    std::vector<std::string>* in;
    std::vector<std::string>* out;
  } job{&inputs, &outputs};
  pthread_t thread;
  // The lambda captures nothing, which is what lets it convert to the plain function pointer that
  // pthread_create takes; its data comes through the void pointer to job.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  for (std::size_t i = 0; i < j->in->size(); ++i) (*j->out)[i] = build_html_sanitizer((*j->in)[i]);
                  return nullptr;
                },
                &job),
            0);
  // The thread uses inputs, outputs and job on this function's stack, so it must have ended before
  // they are read or go out of scope.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_NE(outputs[0].find("<div><div>"), std::string::npos);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(outputs[i].find("end"), std::string::npos);
  EXPECT_EQ(outputs[2].find("<svg"), std::string::npos);
  EXPECT_EQ(outputs[3], "<p title=\"kept\">x</p>");
}

}  // namespace
}  // namespace mirl::reading
