/*
 * Feeds HTML to the Markdown converter, both as text and as a parsed tree, and compares the result
 * with literal Markdown or with bounds on its size. Tables of short snippets go through md(),
 * which turns a failed conversion into a test failure plus an empty string. The stress cases build
 * their input with chain() or repeat() and run it inside on_small_stack(), so nesting depth is
 * measured against a known stack size instead of the machine's default. The cases share no state,
 * so their order does not matter.
 */
#include "mirl/reading/html_to_markdown.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>

#include <string>

#include "util/html/dom.hpp"
#include "support/strings.hpp"

namespace mirl::reading {
namespace {

// A conversion error is recorded without ending the test, and the empty string lets the caller's
// loop go on to its next row. The recorded failure matters for rows that expect "": without it an
// error would look like a correct empty result.
std::string md(std::string_view html, MarkdownOptions options = {}) {
  auto r = html_to_markdown(html, options);
  EXPECT_TRUE(r.has_value());
  return r.value_or("");
}

// One row of the table below. The name is printed on a mismatch, because the HTML alone rarely
// tells which rule the row is about.
struct Case {
  const char* name;
  const char* html;
  const char* markdown;
};

TEST(HtmlToMarkdown, ConversionTable) {
  // Some rows carry arithmetic. In "marker width" the text after "9. " starts in column 3 and
  // after "10. " in column 4, so the nested bullets are indented by three and then four spaces. In
  // the fence rows the delimiter is one backtick longer than the longest run inside: three inside
  // give a fence of four, and two inside inline code give three.
  const Case cases[] = {
      {"headings", "<h1>One</h1><h2>Two</h2><h3>Three</h3><h4>Four</h4><h5>Five</h5><h6>Six</h6>",
       "# One\n\n## Two\n\n### Three\n\n#### Four\n\n##### Five\n\n###### Six"},
      {"heading ending in #", "<h2>Issue #</h2>", "## Issue \\#"},
      {"paragraphs and white space", "<p>  a\n  b </p><p>c</p>", "a b\n\nc"},
      {"emphasis", "<p><strong>b</strong> <em>i</em> <del>d</del> <b>x <i>y</i></b></p>",
       "**b** *i* ~~d~~ **x *y***"},
      {"space moves outside emphasis", "<p>a<b> b </b>c</p>", "a **b** c"},
      {"empty emphasis writes nothing", "<p>a<b> </b>c</p>", "a c"},
      {"nested same emphasis once", "<p><b>a<strong>b</strong></b></p>", "**ab**"},
      {"ordered list with start inside a bullet list",
       "<ul><li>a<ol start=\"3\"><li>x</li><li>y</li></ol></li><li>b</li></ul>",
       "- a\n\n  3. x\n  4. y\n- b"},
      {"marker width", "<ol start=\"9\"><li>a<ul><li>n</li></ul></li><li>b<ul><li>m</li></ul></li></ol>",
       "9. a\n   - n\n10. b\n    - m"},
      {"quote holding a list", "<blockquote><p>q</p><ul><li>a</li><li>b</li></ul></blockquote>",
       "> q\n>\n> - a\n> - b"},
      {"nested quotes", "<blockquote>a<blockquote>b</blockquote></blockquote><p>c</p>", "> a\n>\n> > b\n\nc"},
      {"fence longer than the backticks inside",
       "<pre><code class=\"language-python\">print(1)\n```\n</code></pre>", "````python\nprint(1)\n```\n````"},
      {"lang- class on pre", "<pre class=\"lang-c\">int x;<br>int y;</pre>", "```c\nint x;\nint y;\n```"},
      {"code block in a list item", "<ul><li>a<pre>x\n\ny</pre></li></ul>", "- a\n\n  ```\n  x\n\n  y\n  ```"},
      {"inline code holding two backticks", "<p>use <code>``</code> here</p>", "use ``` `` ``` here"},
      {"inline code", "<p><code>a*b</code></p>", "`a*b`"},
      {"table with thead", "<table><thead><tr><th>h1</th><th>h2</th></tr></thead><tbody><tr><td>a</td><td>b</td></tr></tbody></table>",
       "| h1 | h2 |\n| --- | --- |\n| a | b |"},
      {"table without thead", "<table><tr><td>h</td><td>i</td></tr><tr><td>a|b</td><td><p>p1</p><p>p2</p></td></tr></table>",
       "| h | i |\n| --- | --- |\n| a\\|b | p1 p2 |"},
      // Tables that lay a page out: their blocks, not a row.
      {"layout table of a forum post",
       "<table><tr><td>Author<br>Joined 2019</td><td><h2>Setup</h2><p>Install it.</p><h2>Use</h2><p>Run it.</p>"
       "<pre>make run</pre></td></tr></table>",
       "Author\\\nJoined 2019\n\n## Setup\n\nInstall it.\n\n## Use\n\nRun it.\n\n```\nmake run\n```"},
      {"layout table holding a list", "<table><tr><td><ul><li>a</li><li>b</li></ul></td></tr></table>", "- a\n- b"},
      {"cell of running text", "<table><tr><td><p>one</p><p>two</p><p>three</p></td></tr></table>",
       "one\n\ntwo\n\nthree"},
      {"data table inside a layout table",
       "<table><tr><td><h3>Scores</h3><table><tr><th>n</th></tr><tr><td>1</td></tr></table></td></tr></table>",
       "### Scores\n\n| n |\n| --- |\n| 1 |"},
      {"header padded to the widest row", "<table><tr><td>h</td></tr><tr><td>a</td><td>b</td></tr></table>",
       "| h |  |\n| --- | --- |\n| a | b |"},
      {"link with title", "<p><a href=\"/x\" title=\"t\">go</a></p>", "[go](/x \"t\")"},
      {"link title quote", "<p><a href=\"/x\" title='say \"hi\"'>go</a></p>", "[go](/x \"say \\\"hi\\\"\")"},
      {"link without text", "<p>a<a href=\"/x\"></a>b</p>", "ab"},
      {"image address with ) and space", "<p><img src=\"/a b(1).png\" alt=\"pic\"></p>", "![pic](/a%20b%281%29.png)"},
      {"image alt brackets dropped", "<img src=\"img/2.png\" alt=\"a]b\">", "![ab](img/2.png)"},
      {"relative image unchanged", "<img src=\"images/3.png\">", "![](images/3.png)"},
      {"not emphasis", "<p>*not emphasis*</p>", "\\*not emphasis\\*"},
      {"not a list", "<p>1. not a list</p>", "1\\. not a list"},
      {"not a bullet", "<p>- not a bullet</p><p>+ nor</p><p># nor</p><p>===</p>",
       "\\- not a bullet\n\n\\+ nor\n\n\\# nor\n\n\\==="},
      {"html-looking text", "<p>&lt;b&gt; &amp; x</p>", "\\<b\\> \\& x"},
      {"escapes", "<p>a\\b `c` _d_ [e] ~f~</p>", "a\\\\b \\`c\\` \\_d\\_ \\[e\\] \\~f\\~"},
      {"br", "<p>a<br>b<br></p>", "a\\\nb"},
      {"br before a block start", "<p>a<br>1. b</p>", "a\\\n1\\. b"},
      {"hr", "<p>a</p><hr><p>b</p>", "a\n\n---\n\nb"},
      {"task boxes", "<ul><li><input type=\"checkbox\" checked> done</li><li><input type=\"checkbox\"> todo</li></ul>",
       "- [x] done\n- [ ] todo"},
      {"figure caption after image", "<figure><figcaption>cap</figcaption><img src=\"a.png\" alt=\"x\"></figure>",
       "![x](a.png)\n\ncap"},
      {"unknown elements give text", "<p><span>a</span> <custom-el>b</custom-el> <sup>1</sup></p>", "a b 1"},
      {"scripts and styles vanish", "<p>a<script>evil()</script><style>p{}</style>b</p>", "ab"},
      {"emphasis across blocks", "<b><p>a</p><p>b</p></b>", "**a**\n\n**b**"},
      {"bang before a link", "<p>Wow!<a href=\"/x\">link</a></p>", "Wow\\![link](/x)"},
      {"video with fallback", "<video src=\"v.mp4\">watch</video>", "[watch](v.mp4)"},
  };
  // EXPECT instead of ASSERT, so one broken row does not hide the results of the rows after it.
  for (const Case& c : cases) EXPECT_EQ(md(c.html), c.markdown) << c.name;
}

// Each snippet is converted with the filter on and off. A refused link keeps its text, while a
// refused image, audio or video disappears whole. The scheme is judged after trimming, removal of
// the tab and without regard to case, so "java\tscript:" counts as "javascript:". A data: address
// passes as an image source but not as a text/html link or video.
TEST(HtmlToMarkdown, LinkFilter) {
  struct Filter {
    const char* html;
    const char* filtered;
    const char* unfiltered;
  } cases[] = {
      {"<a href=\"javascript:alert(1)\">t</a>", "t", "[t](javascript:alert%281%29)"},
      {"<a href=\" JaVaScRiPt:x\">t</a>", "t", "[t](JaVaScRiPt:x)"},
      {"<a href=\"java\tscript:x\">t</a>", "t", "[t](javascript:x)"},
      {"<a href=\"vbscript:x\">t</a>", "t", "[t](vbscript:x)"},
      {"<a href=\"data:text/html,<b>x</b>\">t</a>", "t", "[t](data:text/html,%3Cb%3Ex%3C/b%3E)"},
      {"<a href=\"https://e.org/\">t</a>", "[t](https://e.org/)", "[t](https://e.org/)"},
      {"<img src=\"data:image/png;base64,AAAA\" alt=\"i\">", "![i](data:image/png;base64,AAAA)",
       "![i](data:image/png;base64,AAAA)"},
      {"<img src=\"javascript:x\" alt=\"i\">", "", "![i](javascript:x)"},
      {"<audio src=\"javascript:x\">a</audio>", "", "[a](javascript:x)"},
      {"<video><source src=\"vbscript:x\">v</video>", "", "[v](vbscript:x)"},
      {"<video src=\"data:text/html,x\"></video>", "", "[data:text/html,x](data:text/html,x)"},
  };
  for (const Filter& c : cases) {
    EXPECT_EQ(md(c.html, {.link_filter = true}), c.filtered) << c.html;
    // Default options leave the filter off: the address is then written out, merely
    // percent-encoded where Markdown needs it, such as "(" to %28.
    EXPECT_EQ(md(c.html), c.unfiltered) << c.html;
  }
}

TEST(HtmlToMarkdown, TreeScopeAndErrors) {
  html::Document doc = html::parse_fragment("<p>a</p><div><p>b</p></div>");
  // The last child of the root is the div, so converting from it must yield "b" alone, without the
  // sibling paragraph before it.
  const html::NodeId div = doc.node(doc.root()).last_child;
  EXPECT_EQ(html_to_markdown(doc, div).value(), "b");
  EXPECT_EQ(html_to_markdown(doc).value(), "a\n\nb");
  // The arena's size is used as a node id that belongs to no node. The converter has to answer
  // with an error instead of reading past the arena.
  EXPECT_FALSE(html_to_markdown(doc, static_cast<html::NodeId>(doc.arena_size())).has_value());
}

}  // namespace
}  // namespace mirl::reading

namespace mirl::reading {
namespace {

// Runs `job` on a thread with an explicit 8 MiB stack, whatever the default.
template <class F>
void on_small_stack(F job) {
  // Raw pthreads are used because std::thread offers no way to choose a stack size. 8u << 20 is
  // 8,388,608 bytes.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer pthreads want, and
  // the job travels through the void pointer. ASSERT returns from this helper on failure, which
  // skips a join on a thread that was not created.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  (*static_cast<F*>(p))();
                  return nullptr;
                },
                &job),
            0);
  // The thread works on `job` in this stack frame, so the join has to come before the function
  // returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A chain of `depth` elements, each holding the next; `names` repeat in turn.
html::Document chain(std::size_t depth, std::initializer_list<const char*> names, const char* leaf) {
  html::Document doc;
  // Room for the root, the text leaf and a last round of names that may run past `depth`.
  doc.reserve(depth + names.size() + 2);  // built without the arena's growing copies
  html::NodeId at = doc.root();
  std::size_t i = 0;
  // Whole rounds of `names` are added, so a depth that is no multiple of their count is rounded
  // up: depth 4 with three names gives 6 elements. `names` must not be empty, or `i` would stay at
  // 0 and the loop would not end.
  while (i < depth) {
    for (const char* name : names) {
      const html::NodeId e = doc.create_element(name);
      doc.append_child(at, e);
      at = e;
      ++i;
    }
  }
  doc.append_child(at, doc.create_text(leaf));
  return doc;
}

using mirl::testing::repeat;

// Checks that output does not grow with depth times length. Nesting markers stop at 64 levels;
// content below that depth is still written, at the deepest prefix.
TEST(HtmlToMarkdown, DeepNestingStaysLinear) {
  on_small_stack([] {
    {
      const html::Document doc = chain(1'000'000, {"blockquote"}, "deep");
      const std::string out = html_to_markdown(doc).value();
      // Written at the 64th level, the prefix no longer than 64 quotes.
      EXPECT_EQ(out, repeat("> ", 64) + "deep");
    }
    {
      const html::Document doc = chain(1'000'000, {"ul", "li"}, "deep");
      const std::string out = html_to_markdown(doc).value();
      // A list and its item together make one "- ", so the limit counts markers and not elements:
      // the 64 shown here stem from the first 128 elements.
      EXPECT_EQ(out, repeat("- ", 64) + "deep");
    }
    {
      // Each round of three elements adds two markers, "> " and "1. ", so 64 levels are used up
      // after 32 rounds.
      const html::Document doc = chain(150'000, {"blockquote", "ol", "li"}, "deep");
      // Serialized to have a byte size to hold the output against, since this input was built as a
      // tree and not as text.
      const std::string input = html::serialize(doc);
      const std::string out = html_to_markdown(doc).value();
      EXPECT_LE(out.size(), 3 * input.size());
      EXPECT_EQ(out, repeat("> 1. ", 32) + "deep");
    }
    {
      // Text at every level: each line carries at most 64 levels of prefix.
      const std::string input = repeat("<blockquote><ul><li>x", 50'000);
      const std::string out = html_to_markdown(input).value();
      // The markers contain no "x", so the count proves that text from beyond the 64th level was
      // kept, once per level.
      EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 50'000);
      std::size_t longest = 0;
      for (std::size_t at = 0; at < out.size();) {
        // The last line has no newline and find() gives npos; min() clamps that to the size, and
        // the next `at` then lies past the end and stops the loop.
        const std::size_t nl = std::min(out.find('\n', at), out.size());
        longest = std::max(longest, nl - at);
        at = nl + 1;
      }
      // 64 markers of two bytes each plus the single "x" make 129.
      EXPECT_LE(longest, 64 * 2 + 1);
    }
  });
}

TEST(HtmlToMarkdown, LargePageOutputIsBounded) {
  on_small_stack([] {
    // Mostly running text with characters that need escaping, so the page is
    // large in bytes rather than in nodes.
    std::string unit = "<p>";
    // Covers both directions of size change: "*" grows to two bytes when escaped, while "&amp;"
    // shrinks from five bytes to the two of "\\&".
    for (int i = 0; i < 40; ++i) unit += "Lorem *ipsum* dolor_sit [amet] &amp; 1 &lt; 2 `x` ";
    unit +=
        "<b>bold</b> <a href=\"https://e.test/a b\">sit</a></p>\n<ul><li>item <i>two</i></li></ul>\n"
        "<table><tr><td>a</td><td>b|c</td></tr></table>\n";
    // Integer division rounds the number of copies down, so the page stays at or just under 24
    // MiB.
    const std::string page = repeat(unit, (24u << 20) / unit.size());
    const std::string out = html_to_markdown(page).value();
    // Three is the growth of the worst single byte here: the space in the link address becomes
    // "%20".
    EXPECT_LE(out.size(), 3 * page.size());
    // The lower bound catches lost text, which the upper bound alone would let through.
    EXPECT_GT(out.size(), page.size() / 3);
  });
}

}  // namespace
}  // namespace mirl::reading
