/*
 * Checks the HTML tree code from source text to output: fragments and whole pages are parsed into
 * a Document, whose nodes are reached by id, then edited in place, serialized or queried with
 * selectors. Many checks look at the tree through serialize or select, so a change to either can
 * break tests aimed at something else. The nesting tests also cover cap_nesting_depth, which works
 * on the source string before parsing and gives a value only when the text goes over a limit; its
 * result is parsed again and measured. The URL scheme test needs no document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/html/dom.hpp"
#include "support/strings.hpp"

namespace mirl::html {
namespace {

using mirl::testing::repeat;

// Deepest element nesting below the root, walked with the parent links.
std::size_t max_depth(const Document& doc) {
  std::size_t best = 0;
  // The second argument of next_in_order bounds the walk to the root's subtree, and kNoNode ends
  // it.
  for (NodeId n = doc.next_in_order(doc.root(), doc.root()); n != kNoNode; n = doc.next_in_order(n, doc.root())) {
    std::size_t d = 0;
    // The climb starts at n itself and stops before the root, so in "<div><b>x</b></div>" both the
    // b and its text give 2. Each node climbs afresh, which costs nodes times depth and is
    // bearable only while trees stay shallow.
    for (NodeId p = n; p != doc.root(); p = doc.node(p).parent) d += doc.node(p).kind == NodeKind::Element ? 1 : 0;
    best = std::max(best, d);
  }
  return best;
}

// One trip through parser and serializer. Feeding the result in again shows whether the output is
// a fixed point.
std::string reserialize(std::string_view html) { return serialize(parse_fragment(html)); }

TEST(HtmlDom, FragmentIsTheContentOfADiv) {
  Document doc = parse_fragment("<p class=a id='x'>one<b>two</b></p><!--c-->tail");
  NodeId p = doc.node(doc.root()).first_child;
  ASSERT_NE(p, kNoNode);
  EXPECT_TRUE(doc.is_element(p, "p"));
  // The ASSERT leaves the test on a wrong count, so the indexing below never runs past the
  // attribute list.
  ASSERT_EQ(doc.node(p).attributes.size(), 2u);
  EXPECT_EQ(doc.node(p).attributes[0].name, "class");
  EXPECT_EQ(doc.node(p).attributes[1].value, "x");
  EXPECT_EQ(doc.text_content(p), "onetwo");
  NodeId comment = doc.node(p).next;
  EXPECT_EQ(doc.node(comment).kind, NodeKind::Comment);
  EXPECT_EQ(doc.node(comment).text, "c");
  EXPECT_EQ(doc.node(doc.node(comment).next).text, "tail");
  // The parent's last_child and the end of the sibling chain are separate links and must name the
  // same node.
  EXPECT_EQ(doc.node(doc.root()).last_child, doc.node(comment).next);
}

TEST(HtmlDom, DocumentKeepsHeadAndBody) {
  // The input has no html, head or body tags and leaves the p open. The parser supplies and closes
  // them, and the doctype does not come back out.
  Document doc = parse_document("<!doctype html><title>T</title><p>x");
  EXPECT_EQ(serialize(doc), "<html><head><title>T</title></head><body><p>x</p></body></html>");
}

TEST(HtmlDom, ForeignNamespacesAndNames) {
  Document doc = parse_fragment("<svg viewBox='0 0 1 1'><foreignObject><p>x</p></foreignObject></svg><math><mi>y</mi></math>");
  const auto svg = select(doc, doc.root(), "svg");
  ASSERT_EQ(svg.size(), 1u);
  EXPECT_EQ(doc.node(svg[0]).ns, Namespace::Svg);
  const NodeId fo = doc.node(svg[0]).first_child;
  // The name keeps its capital O, although HTML element names are lower-cased on parsing.
  EXPECT_EQ(doc.node(fo).name, "foreignObject");
  // Content of foreignObject returns to the HTML namespace even though an svg element encloses it.
  EXPECT_EQ(doc.node(doc.node(fo).first_child).ns, Namespace::Html);
  const auto mi = select(doc, doc.root(), "mi");
  ASSERT_EQ(mi.size(), 1u);
  EXPECT_EQ(doc.node(mi[0]).ns, Namespace::MathMl);
}

TEST(HtmlDom, Mutations) {
  Document doc = parse_fragment("<div><font>a<i>b</i></font><span>c</span></div>");
  const NodeId font = select(doc, doc.root(), "font")[0];
  // The children take the place of the element in its parent, so "a" and the i land before the
  // span and not at the end.
  doc.unwrap(font);
  EXPECT_EQ(serialize(doc), "<div>a<i>b</i><span>c</span></div>");
  const NodeId span = select(doc, doc.root(), "span")[0];
  doc.remove(span);
  EXPECT_EQ(serialize(doc), "<div>a<i>b</i></div>");
  // This id is used through all the edits below, so adding, moving and removing other nodes must
  // leave existing ids valid.
  const NodeId div = select(doc, doc.root(), "div")[0];
  // Created nodes belong to the document but hang nowhere until they are appended or inserted, so
  // em can be filled first and placed afterwards.
  const NodeId em = doc.create_element("em");
  doc.append_child(em, doc.create_text("new"));
  doc.insert_before(div, em, doc.node(div).first_child);
  doc.set_attribute(div, "title", "t");
  // Setting a name again replaces its value. A second title entry would matter to the removal
  // below, after which only lang may remain.
  doc.set_attribute(div, "title", "u");
  doc.set_attribute(div, "lang", "en");
  doc.remove_attribute(div, "title");
  EXPECT_EQ(serialize(doc), "<div lang=\"en\"><em>new</em>a<i>b</i></div>");
  doc.unwrap(em);
  EXPECT_EQ(serialize(doc), "<div lang=\"en\">newa<i>b</i></div>");
  // "new" and "a" are now neighbouring text nodes. They print as "newa" but are not merged, so the
  // first child still holds only "new".
  EXPECT_EQ(doc.node(doc.node(div).first_child).text, "new");
  // Unwrapping a childless element just removes it.
  const NodeId empty = doc.create_element("b");
  doc.append_child(div, empty);
  doc.unwrap(empty);
  EXPECT_EQ(serialize(doc), "<div lang=\"en\">newa<i>b</i></div>");
  // Taking out the trailing b must also move last_child back to the i.
  EXPECT_TRUE(doc.is_element(doc.node(div).last_child, "i"));
}

TEST(HtmlSerialize, EscapesAndVoidElements) {
  // Text escapes the ampersand, angle brackets and no-break space, and attribute values escape
  // double quotes as well. Script, style and xmp content is written raw because the parser reads
  // it back raw, whereas textarea content has its entities decoded on parsing and so needs
  // escaping.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a &lt; b &amp; c&nbsp;d &gt; e \"q\"", "a &lt; b &amp; c&nbsp;d &gt; e \"q\""},
      {"<p title='say \"hi\" <b> & &nbsp;'>x</p>", "<p title=\"say &quot;hi&quot; &lt;b&gt; &amp; &nbsp;\">x</p>"},
      {"<br><img src=a.png><hr/><input>", "<br><img src=\"a.png\"><hr><input>"},
      {"<script>if (a < b && c) {}</script>", "<script>if (a < b && c) {}</script>"},
      {"<style>p > a { }</style>", "<style>p > a { }</style>"},
      {"<xmp><b>&amp;</xmp>", "<xmp><b>&amp;</xmp>"},
      {"<noscript><b>x</b></noscript>", "<noscript><b>x</b></noscript>"},
      {"<textarea><b></textarea>", "<textarea>&lt;b&gt;</textarea>"},
      {"<!-- c -->", "<!-- c -->"},
      {"<table><tr><td>1</td></tr></table>", "<table><tbody><tr><td>1</td></tr></tbody></table>"},
  };
  for (const Case& c : cases) {
    const std::string once = reserialize(c.in);
    EXPECT_EQ(once, c.out) << c.in;
    // Output that is parsed and written again must not change; an ampersand escaped twice, for
    // instance, would grow on every pass.
    EXPECT_EQ(reserialize(once), once) << c.in;
  }
}

TEST(HtmlSerialize, MutatedTextAndAttributesReadBackTheSame) {
  // A default-constructed document already has a root to append to.
  Document doc;
  const NodeId p = doc.create_element("p");
  doc.append_child(doc.root(), p);
  // The text spells out tags and a literal "&amp;", which must return as those five characters and
  // not as one ampersand. The bytes C2 A0 are a no-break space in UTF-8.
  const std::string text = "</p><script>alert(1)</script>&amp;\xC2\xA0<";
  // The leading quote and bracket would end the attribute and the tag if the serializer wrote them
  // unescaped.
  const std::string value = "\"><img src=x onerror=alert(1)>&\xC2\xA0";
  doc.set_attribute(p, "title", value);
  doc.append_child(p, doc.create_text(text));
  Document back = parse_fragment(serialize(doc));
  const auto ps = select(back, back.root(), "p");
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_TRUE(select(back, back.root(), "script, img").empty());
  ASSERT_NE(back.attribute(ps[0], "title"), nullptr);
  EXPECT_EQ(*back.attribute(ps[0], "title"), value);
  EXPECT_EQ(back.text_content(ps[0]), text);
}

TEST(HtmlNesting, WithinTheCapNothingChanges) {
  // 512 open divs sit exactly at the cap. The repeated p, br, img, li and td tags do not add up as
  // nesting. The 100 tags inside a comment, a script or a quoted value must not count either,
  // since 500 + 100 would be over the cap.
  const std::string cases[] = {
      repeat("<div>", 512) + "x" + repeat("</div>", 512),
      repeat("<p>a", 5000),
      repeat("<div>", 500) + repeat("<br><img src=x><li>i<td>c", 2000),
      repeat("<div>", 500) + "<!--" + repeat("<div>", 100) + "-->" + "<script>" + repeat("<div>", 100) +
          "</script><span title='" + repeat("<div>", 100) + "'>" + "</span>",
      repeat("<span>x</span>", 3000),
  };
  for (const std::string& s : cases) EXPECT_FALSE(cap_nesting_depth(s).has_value()) << s.substr(0, 80);
}

TEST(HtmlNesting, DeeperStartTagsGoWithTheirEndTags) {
  const std::string page = "<section>" + repeat("<div>", 600) + "deep" + repeat("</div>", 600) + "after</section>";
  const auto capped = cap_nesting_depth(page, 512);
  ASSERT_TRUE(capped.has_value());
  Document doc = parse_fragment(*capped);
  // The section takes the first of the 512 levels, which leaves 511 for divs; the other 89 of the
  // 600 are dropped.
  EXPECT_EQ(select(doc, doc.root(), "div").size(), 511u);
  EXPECT_EQ(max_depth(doc), 512u);
  // The end tags of dropped elements do not close the kept ones.
  const auto section = select(doc, doc.root(), "section");
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(doc.text_content(section[0]), "deepafter");
  EXPECT_EQ(doc.node(doc.node(section[0]).last_child).text, "after");
}

TEST(HtmlNesting, AttributeListsAreCapped) {
  // Builds "<p a0='v>' a1='v>' ..." with n attributes. The bracket inside each value catches a
  // scan that takes the first one as the end of the tag.
  const auto tag_with = [](std::size_t n, std::string_view end) {
    std::string s = "<p";
    for (std::size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "='v>'";
    return s + std::string(end);
  };
  EXPECT_FALSE(cap_nesting_depth(tag_with(128, ">x</p>")).has_value());
  // Only the first tag is over the limit: it keeps a0 to a127 out of 300, and the 3 attributes of
  // the second pass through untouched.
  const auto capped = cap_nesting_depth(tag_with(300, ">x</p>") + tag_with(3, ">y"));
  ASSERT_TRUE(capped.has_value());
  Document doc = parse_fragment(*capped);
  const auto ps = select(doc, doc.root(), "p");
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(doc.node(ps[0]).attributes.size(), 128u);
  EXPECT_EQ(doc.node(ps[0]).attributes.back().name, "a127");
  EXPECT_EQ(doc.text_content(ps[0]), "x");
  EXPECT_EQ(doc.node(ps[1]).attributes.size(), 3u);
  // A self-closing foreign element stays self-closing.
  Document svg = parse_fragment(*cap_nesting_depth("<svg>" + tag_with(200, "/>").replace(1, 1, "g") + "after</svg>"));
  const auto g = select(svg, svg.root(), "svg > g");
  ASSERT_EQ(g.size(), 1u);
  // The replace above turned the p into a g. Had the slash gone with the dropped attributes, the g
  // would stay open and take "after" as its child.
  EXPECT_EQ(svg.node(g[0]).first_child, kNoNode);
}

TEST(HtmlNesting, HostileDepthsParseFlat) {
  for (std::string_view tag : {"div", "span", "svg"}) {
    const std::string page = repeat("<" + std::string(tag) + ">", 1'000'000) + "end";
    // The page goes straight to parse_fragment, so the depth limit has to hold inside the parser
    // call without the caller capping first.
    Document doc = parse_fragment(page);
    EXPECT_LE(max_depth(doc), 520u) << tag;
    EXPECT_EQ(doc.text_content(doc.root()), "end") << tag;
    // Writing out a tree at the depth limit has to finish as well.
    EXPECT_FALSE(serialize(doc).empty());
  }
}

TEST(HtmlSelect, Subset) {
  Document doc = parse_fragment(
      "<div id=main class='a b'><p class=b>1</p><section><p data-x=yes>2</p></section></div>"
      "<p lang=en-GB>3</p><ul><li><a href='https://x'>4</a></li></ul>");
  // Matches are told apart by their text: "12" is the outer div, whose text includes the nested
  // section. "ul *" lists "4" twice because both the li and the a inside it match. Malformed or
  // unsupported selectors such as "p[" and "p ~ a" match nothing instead of failing.
  struct Case {
    const char* selector;
    std::vector<std::string> texts;  // text of each match, in document order
  } cases[] = {
      {"p", {"1", "2", "3"}},
      {"P", {"1", "2", "3"}},
      {"#main > p", {"1"}},
      {"#main p", {"1", "2"}},
      {"div.a.b", {"12"}},
      {".b", {"12", "1"}},
      {"[data-x]", {"2"}},
      {"[data-x=yes]", {"2"}},
      {"[data-x=\"no\"]", {}},
      {"[lang^=en]", {"3"}},
      {"[lang^='']", {}},
      {"section > p, li a", {"2", "4"}},
      {"div > section > p", {"2"}},
      {"div > p > p", {}},
      {"ul *", {"4", "4"}},
      {"p[", {}},
      {"p ~ a", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (NodeId n : select(doc, doc.root(), c.selector)) got.push_back(doc.text_content(n));
    EXPECT_EQ(got, c.texts) << c.selector;
  }
  // A descendant step that must skip the nearest matching ancestor.
  Document nested = parse_fragment("<div class=x><div><span><b>t</b></span></div></div>");
  EXPECT_EQ(select(nested, nested.root(), ".x > div b").size(), 1u);
  // The parent of the span is the inner div, which has no class, so the child step fails although
  // .x is an ancestor further up.
  EXPECT_EQ(select(nested, nested.root(), ".x > span b").size(), 0u);
}

TEST(HtmlUrl, SchemeAsABrowserReadsIt) {
  // Leading spaces and control characters are dropped, tabs and line breaks are removed anywhere,
  // and the scheme is lower-cased. "scr\ript" is scr, a carriage return and ipt, so it reads as
  // script. A scheme starts with a letter and goes on with letters, digits, plus, minus or dot; a
  // slash or an inner space before the colon means there is none.
  struct Case {
    const char* value;
    std::optional<std::string> scheme;
  } cases[] = {
      {"https://a", "https"},
      {" JaVaScRiPt:alert(1)", "javascript"},
      {"java\tscript:x", "javascript"},
      {"\x01javascript:x", "javascript"},
      {"java\nscr\ript:x \x1f", "javascript"},
      {"vbscript:x", "vbscript"},
      {"web+cal.x-1:y", "web+cal.x-1"},
      {"images/3.png", std::nullopt},
      {"/a:b", std::nullopt},
      {"1abc:x", std::nullopt},
      {":x", std::nullopt},
      {"a b:c", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(url_scheme_of(c.value), c.scheme) << c.value;
}

}  // namespace
}  // namespace mirl::html
