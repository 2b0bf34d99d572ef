/*
 * Tests the pass that tidies extracted HTML before it is turned into Markdown: lazy images, code
 * blocks, headings, footnotes and math. Most tests are tables run through the string form of the
 * pass, and they compare the whole output, so attribute order and untouched markup are checked as
 * well. The last two tests differ: one sends the result on to the Markdown converter, the other
 * builds a very deep tree by hand and runs the pass on the document itself.
 */
#include "reading/readable/postprocess.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirl/reading/html_to_markdown.hpp"

namespace mirl::reading::readable {
namespace {

// The name is printed when a case fails; in and out are complete HTML strings.
struct Case {
  const char* name;
  const char* in;
  const char* out;
};

// Without a title no heading can match it, so nothing is dropped as a repeated title.
std::string pass(std::string_view html, std::optional<std::string_view> title = std::nullopt) {
  return postprocess_html(html, title);
}

TEST(Postprocess, Images) {
  // A src that is missing, blank, a data: URL or a 1x1 pixel gives way to a lazy-load attribute or
  // to the first srcset entry: /a-600.jpg is taken although a 1200w one follows. An existing src
  // is rewritten in place and a missing one is appended last, which the expected attribute order
  // shows. The pixel's width and height go too, since they would describe the wrong image.
  const Case cases[] = {
      {"data: placeholder with data-src", "<img src=\"data:image/gif;base64,R0lG\" data-src=\"/real.png\">",
       "<img src=\"/real.png\" data-src=\"/real.png\">"},
      {"missing src, data-original", "<img data-original=\"/o.jpg\">", "<img data-original=\"/o.jpg\" src=\"/o.jpg\">"},
      {"empty src, data-lazy-src", "<img src=\" \" data-lazy-src=\"/l.jpg\">",
       "<img src=\"/l.jpg\" data-lazy-src=\"/l.jpg\">"},
      {"1x1 src, srcset", "<img src=\"/pixel.gif\" width=\"1\" height=\"1\" srcset=\"/a-600.jpg 600w, /a-1200.jpg 1200w\">",
       "<img src=\"/a-600.jpg\" srcset=\"/a-600.jpg 600w, /a-1200.jpg 1200w\">"},
      {"data-srcset", "<img data-srcset=\" /b.jpg 2x\">", "<img data-srcset=\" /b.jpg 2x\" src=\"/b.jpg\">"},
      {"a real src stays", "<img src=\"/keep.png\" data-src=\"/other.png\">", "<img src=\"/keep.png\" data-src=\"/other.png\">"},
      {"no candidate: unchanged", "<img src=\"data:image/gif;base64,R0lG\">", "<img src=\"data:image/gif;base64,R0lG\">"},
      {"noscript replaces the placeholder",
       "<p><img class=\"lazy\" src=\"data:image/gif;base64,R0lG\"><noscript><img src=\"/real.jpg\" alt=\"r\"></noscript></p>",
       "<p><img src=\"/real.jpg\" alt=\"r\"></p>"},
      {"noscript alone becomes its image", "<p><noscript><img src=\"/n.jpg\"></noscript></p>", "<p><img src=\"/n.jpg\"></p>"},
      {"noscript without an image stays", "<noscript>enable scripts</noscript>", "<noscript>enable scripts</noscript>"},
  };
  for (const Case& c : cases) EXPECT_EQ(pass(c.in), c.out) << c.name;
}

TEST(Postprocess, CodeBlocks) {
  // Line numbers must go without harming the code. The gutter table collapses to the code cell's
  // content, and class names such as linenos, gutter and lineno mark what to drop. The plain
  // paragraph holding 7 has no such mark and stays. A br becomes a newline because white space
  // inside pre is literal.
  const Case cases[] = {
      {"pre gets a code", "<pre class=\"x\">a<b>b</b></pre>", "<pre class=\"x\"><code>a<b>b</b></code></pre>"},
      {"pre with code unchanged", "<pre><code>a</code></pre>", "<pre><code>a</code></pre>"},
      {"br inside pre", "<pre><code>a<br>b<br/>c</code></pre>", "<pre><code>a\nb\nc</code></pre>"},
      {"gutter cell beside the code's cell",
       "<table class=\"highlighttable\"><tbody><tr><td class=\"linenos\"><div class=\"linenodiv\"><pre>1\n2\n3</pre></div></td>"
       "<td class=\"code\"><div><pre><span>a\nb\nc</span></pre></div></td></tr></tbody></table>",
       "<div><pre><code><span>a\nb\nc</span></code></pre></div>"},
      {"gutter sibling", "<div><div class=\"gutter\">1<br>2</div><pre>x\ny</pre></div>",
       "<div><pre><code>x\ny</code></pre></div>"},
      {"line-number spans inside the pre",
       "<pre><code><span class=\"lineno\">1</span>a\n<span class=\"lineno\">2</span>b</code></pre>",
       "<pre><code>a\nb</code></pre>"},
      {"a number paragraph beside a pre stays", "<p>7</p><pre>x</pre>", "<p>7</p><pre><code>x</code></pre>"},
  };
  for (const Case& c : cases) EXPECT_EQ(pass(c.in), c.out) << c.name;
}

TEST(Postprocess, Headings) {
  // The first heading equals the title once its spaces are collapsed and is dropped. The later h2
  // with the same text stays, and the unrelated h1 is lowered to h2.
  EXPECT_EQ(pass("<h1>  The   Title </h1><p>x</p><h2>The Title</h2><h1>Other</h1>", "The Title"),
            "<p>x</p><h2>The Title</h2><h2>Other</h2>");
  // The comparison uses the heading's text across inline tags, and an h2 can match as well as an
  // h1.
  EXPECT_EQ(pass("<h2>The <em>Title</em></h2>", "The Title"), "");
  EXPECT_EQ(pass("<h1>The Title</h1>"), "<h2>The Title</h2>");
  EXPECT_EQ(pass("<h3>Not it</h3>", "The Title"), "<h3>Not it</h3>");
  // The title may write the heading's curly quotes plainly, as its title element does.
  EXPECT_EQ(pass("<h1>Why Hasn\u2019t It \u201cWorked\u201d?</h1><p>x</p>", "Why Hasn't It \"Worked\"?"), "<p>x</p>");
  // Treating curly and plain quotes alike must not loosen the match further: Hasn't and Has still
  // differ, so the heading is kept and lowered.
  EXPECT_EQ(pass("<h1>Why Hasn\u2019t It Worked?</h1><p>x</p>", "Why Has It Worked?"),
            "<h2>Why Hasn\u2019t It Worked?</h2><p>x</p>");
}

TEST(Postprocess, Footnotes) {
  // References in several styles end up in one form, a sup around a link that keeps just its href.
  // The note's li keeps its id, because that href points at it, while the link back to the text is
  // removed. The third case has no telling class names: the note is linked from r1 and links back
  // to #r1. In the wiki case #cite_ref-1 matches no id in the input, so the target alone could not
  // identify the back-link.
  const Case cases[] = {
      {"kramdown",
       "<p>a<sup id=\"fnref:1\"><a href=\"#fn:1\" class=\"footnote\" rel=\"footnote\">1</a></sup></p>"
       "<div class=\"footnotes\"><ol><li id=\"fn:1\"><p>note <a href=\"#fnref:1\" class=\"reversefootnote\">&#8617;</a></p></li></ol></div>",
       "<p>a<sup><a href=\"#fn:1\">1</a></sup></p><div class=\"footnotes\"><ol><li id=\"fn:1\"><p>note </p></li></ol></div>"},
      {"pandoc",
       "<p>a<a href=\"#fn1\" class=\"footnote-ref\" id=\"fnref1\" role=\"doc-noteref\"><sup>1</sup></a></p>"
       "<section class=\"footnotes\"><ol><li id=\"fn1\"><p>n<a href=\"#fnref1\" class=\"footnote-back\" role=\"doc-backlink\">↩︎</a></p></li></ol></section>",
       "<p>a<sup><a href=\"#fn1\">1</a></sup></p><section class=\"footnotes\"><ol><li id=\"fn1\"><p>n</p></li></ol></section>"},
      {"back-link found by its target",
       "<p>x<sup id=\"r1\"><a href=\"#n1\">[1]</a></sup></p><ol><li id=\"n1\"><a href=\"#r1\">^</a> text</li></ol>",
       "<p>x<sup><a href=\"#n1\">[1]</a></sup></p><ol><li id=\"n1\"> text</li></ol>"},
      {"wiki back-link span",
       "<p>x<sup class=\"reference\"><a href=\"#cite_note-1\">[1]</a></sup></p><ol class=\"references\"><li id=\"cite_note-1\">"
       "<span class=\"mw-cite-backlink\"><a href=\"#cite_ref-1\">^</a></span> <span class=\"reference-text\">src</span></li></ol>",
       "<p>x<sup><a href=\"#cite_note-1\">[1]</a></sup></p><ol class=\"references\"><li id=\"cite_note-1\"> <span "
       "class=\"reference-text\">src</span></li></ol>"},
      {"an in-page link that is no footnote stays", "<p><a href=\"#top\" class=\"c\">top</a></p><h2 id=\"top\">t</h2>",
       "<p><a href=\"#top\" class=\"c\">top</a></p><h2 id=\"top\">t</h2>"},
  };
  for (const Case& c : cases) EXPECT_EQ(pass(c.in), c.out) << c.name;
}

TEST(Postprocess, MathKeepsItsTex) {
  // The TeX source, from an annotation or a math/tex script, replaces the rendered copies around
  // it, so the formula appears once. Nested wrappers like katex-display around katex give a single
  // code element. Blanks around the script text are trimmed, and math without TeX is left as it
  // was.
  const Case cases[] = {
      {"KaTeX",
       "<p>so <span class=\"katex\"><span class=\"katex-mathml\"><math><semantics><mrow><mi>x</mi></mrow>"
       "<annotation encoding=\"application/x-tex\">x^2 + 1</annotation></semantics></math></span>"
       "<span class=\"katex-html\" aria-hidden=\"true\"><span class=\"mord\">x</span></span></span> holds</p>",
       "<p>so <code>x^2 + 1</code> holds</p>"},
      {"KaTeX display",
       "<span class=\"katex-display\"><span class=\"katex\"><math><semantics><mi>y</mi><annotation "
       "encoding=\"application/x-tex\">\\frac{a}{b}</annotation></semantics></math><span class=\"katex-html\">ab</span></span></span>",
       "<code>\\frac{a}{b}</code>"},
      {"MathJax 2",
       "<p>is <span class=\"MathJax_Preview\">e</span><span class=\"MathJax\" id=\"MathJax-Element-1-Frame\"><nobr>e=mc2</nobr></span>"
       "<script type=\"math/tex\" id=\"MathJax-Element-1\">e = mc^2</script>.</p>",
       "<p>is <code>e = mc^2</code>.</p>"},
      {"MathJax display script", "<div><script type=\"math/tex; mode=display\"> \\sum_i i </script></div>",
       "<div><code>\\sum_i i</code></div>"},
      {"MathML annotation", "<p><math><semantics><mi>z</mi><annotation encoding=\"application/x-tex\">z</annotation></semantics></math></p>",
       "<p><code>z</code></p>"},
      {"MathML without TeX stays", "<p><math><mi>z</mi></math></p>", "<p><math><mi>z</mi></math></p>"},
      {"other scripts stay", "<script>var a;</script>", "<script>var a;</script>"},
  };
  for (const Case& c : cases) EXPECT_EQ(pass(c.in), c.out) << c.name;
}

TEST(Postprocess, OutputFeedsTheConverter) {
  const std::string html = pass(
      "<h1>T</h1><p>a<img src=\"data:image/gif;base64,R0lG\" data-src=\"/i.png\" alt=\"i\"></p>"
      "<pre>x<br>y</pre><p><span class=\"katex\"><math><semantics><mi>q</mi><annotation "
      "encoding=\"application/x-tex\">q_1</annotation></semantics></math></span></p>",
      "T");
  // Inside backticks the underscore of q_1 needs no escaping, which is why code suits TeX here.
  // The dropped h1 leaves no blank line in front.
  EXPECT_EQ(html_to_markdown(html).value(), "a![i](/i.png)\n\n```\nx\ny\n```\n\n`q_1`");
}

TEST(Postprocess, DeepTreeIsLinear) {
  html::Document doc;
  html::NodeId at = doc.root();
  // Even steps add an h2 and odd ones a pre, giving 100,000 headings nested in one another.
  // Collecting the text anew for each heading would cost on the order of ten billion node visits,
  // and recursion per level could exhaust the stack.
  for (int i = 0; i < 200'000; ++i) {
    const html::NodeId e = doc.create_element(i % 2 == 0 ? "h2" : "pre");
    doc.append_child(at, e);
    at = e;
  }
  doc.append_child(at, doc.create_text("x"));
  postprocess(doc, doc.root(), "x");
  // Step 0 made the outermost element an h2 whose whole text is x, the title given, so removing it
  // empties the root.
  EXPECT_EQ(doc.node(doc.root()).first_child, html::kNoNode);  // the outer heading held the title
}

}  // namespace
}  // namespace mirl::reading::readable
