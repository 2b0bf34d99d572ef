/*
 * Turns the tree under a scope node into simpler markup: maths becomes code elements holding TeX,
 * the heading that repeats the title goes, lazy images get a real src, footnote links become bare
 * superscripts, and code blocks lose their line numbers. One read-only walk records node ids in a
 * Collected, then five passes edit the document from those lists without walking the whole tree
 * again. The lists describe the tree as it was before the first edit, so a pass may meet a node
 * that an earlier one has detached, and nodes that a pass creates are not in them.
 */
#include "reading/readable/postprocess.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirl/reading/html_text.hpp"

namespace mirl::reading::readable {
namespace {

using html::Document;
using html::kNoNode;
using html::Namespace;
using html::Node;
using html::NodeId;
using html::NodeKind;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool has_any_class(const Document& doc, NodeId id, std::initializer_list<std::string_view> classes) {
  const std::string* list = doc.attribute(id, "class");
  if (list == nullptr) return false;
  return std::any_of(classes.begin(), classes.end(), [&](std::string_view c) { return html::has_class(*list, c); });
}

// Matches h1 to h6. The size test comes first so that both characters can be read, and the digit
// range keeps out names such as "hr".
bool is_heading(const Node& n) {
  return n.kind == NodeKind::Element && n.ns == Namespace::Html && n.name.size() == 2 && n.name[0] == 'h' &&
         n.name[1] >= '1' && n.name[1] <= '6';
}

// Tests only the start of the type, so that "math/tex; mode=display" counts as well as plain
// "math/tex".
bool is_tex_script(const Document& doc, NodeId id) {
  if (!doc.is_element(id, "script")) return false;
  const std::string* type = doc.attribute(id, "type");
  return type != nullptr && type->starts_with("math/tex");
}

bool is_tex_annotation(const Document& doc, NodeId id) {
  const Node& n = doc.node(id);
  if (n.kind != NodeKind::Element || n.name != "annotation") return false;
  const std::string* enc = doc.attribute(id, "encoding");
  return enc != nullptr && *enc == "application/x-tex";
}

// A class from this list is only a hint: is_gutter still checks the content before anything with
// text in it is removed.
const std::initializer_list<std::string_view> kGutterClasses = {
    "gutter", "linenos", "linenodiv", "lineno", "line-numbers-rows", "line-number", "line-numbers",
    "linenumber", "blob-num", "hljs-ln-numbers", "ln-num"};

// Classes of the elements MathJax puts beside its source script. They are dropped only when they
// directly precede a TeX script, since without that script the rendering is the only copy of the
// formula.
const std::initializer_list<std::string_view> kMathJaxRendered = {
    "MathJax_Preview", "MathJax", "MathJax_Display", "MathJax_SVG", "MathJax_SVG_Display", "MathJax_CHTML",
    "MathJax_MathML"};

// The first element sibling before or after `id`.
NodeId element_sibling(const Document& doc, NodeId id, bool after) {
  for (NodeId s = after ? doc.node(id).next : doc.node(id).prev; s != kNoNode;
       s = after ? doc.node(s).next : doc.node(s).prev) {
    const Node& n = doc.node(s);
    if (n.kind == NodeKind::Element) return s;
    // Text that is not blank ends the search: an element beyond it is not adjacent, and callers
    // may delete what they get back. Blank text and comments are stepped over.
    if (n.kind == NodeKind::Text && n.text.find_first_not_of(" \t\n\r\f") != std::string::npos) return kNoNode;
  }
  return kNoNode;
}

// A column of line numbers: only digits and white space, counting up by one.
// Looks at a bounded number of nodes so a large sibling costs little.
bool is_gutter(const Document& doc, NodeId id) {
  // A hint lets a single number pass, as a listing of one line needs. Without one, a lone "7"
  // beside a code block is kept, while "1 2 3" is still taken for a gutter.
  const bool hinted = has_any_class(doc, id, kGutterClasses) || doc.is_element(id, "td");
  std::string text;
  std::size_t visited = 0;
  for (NodeId n = doc.next_in_order(id, id); n != kNoNode; n = doc.next_in_order(n, id)) {
    if (++visited > 20000) return false;
    if (doc.node(n).kind != NodeKind::Text) continue;
    for (const char c : doc.node(n).text) {
      if (!is_space(c) && (c < '0' || c > '9')) return false;
    }
    text += doc.node(n).text;
    // The space keeps numbers from separate text nodes apart: spans holding "1" and "2" must read
    // as 1 and 2, not as 12.
    text += ' ';
  }
  // -1 means that no number has been read yet, so a listing may start anywhere: "41 42 43" passes,
  // while "1 2 4" fails at 4 because 3 was expected.
  long expected = -1;
  std::size_t numbers = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    long v = 0;
    std::size_t digits = 0;
    while (i < text.size() && !is_space(text[i])) {
      // Nine digits at most keep both v and v + 1 within a 32-bit long.
      if (++digits > 9) return false;
      v = v * 10 + (text[i++] - '0');
    }
    if (expected >= 0 && v != expected) return false;
    expected = v + 1;
    ++numbers;
  }
  // A blank or empty element has no numbers and is not a gutter here; fix_code tests for childless
  // ones itself.
  return numbers > 0 && (hinted || numbers >= 2);
}

// Puts a code element holding the TeX where `id` stood. The new node goes in first because `id`
// marks the position and is lost once removed. A node without a parent has no such position and is
// left alone.
void replace_with_code(Document& doc, NodeId id, std::string_view tex) {
  const NodeId parent = doc.node(id).parent;
  if (parent == kNoNode) return;
  const NodeId code = doc.create_element("code");
  doc.append_child(code, doc.create_text(std::string(tex)));
  doc.insert_before(parent, code, id);
  doc.remove(id);
}

std::string trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\n\r\f");
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\n\r\f");
  return std::string(s.substr(a, b - a + 1));
}

// The first address of a srcset list.
std::string first_candidate(std::string_view srcset) {
  std::size_t i = 0;
  while (i < srcset.size() && (is_space(srcset[i]) || srcset[i] == ',')) ++i;
  // The address runs to the next white space, so commas inside it survive: "/w_300,h_200/a.jpg 1x"
  // gives "/w_300,h_200/a.jpg". Only trailing commas are cut, so "a.jpg, b.jpg 2x" gives "a.jpg".
  std::size_t j = i;
  while (j < srcset.size() && !is_space(srcset[j])) ++j;
  std::string_view url = srcset.substr(i, j - i);
  while (!url.empty() && url.back() == ',') url.remove_suffix(1);
  return std::string(url);
}

// Decides whether src may be overwritten: it is missing or blank, an inline data: image, or an
// image declared 1 by 1. Any other src is kept, even when lazy attributes are present.
bool is_placeholder_src(const Document& doc, NodeId img) {
  const std::string* src = doc.attribute(img, "src");
  if (src == nullptr || trimmed(*src).empty()) return true;
  const std::optional<std::string> scheme = html::url_scheme_of(*src);
  if (scheme && *scheme == "data") return true;
  const std::string* w = doc.attribute(img, "width");
  const std::string* h = doc.attribute(img, "height");
  return w != nullptr && h != nullptr && trimmed(*w) == "1" && trimmed(*h) == "1";
}

// Tries the attributes that hold one address before the candidate lists, and passes over data:
// addresses, which would only swap one placeholder for another. An empty result tells fix_images
// to leave the image as it is.
std::string lazy_source(const Document& doc, NodeId img) {
  for (const char* name : {"data-src", "data-original", "data-lazy-src"}) {
    if (const std::string* v = doc.attribute(img, name)) {
      std::string url = trimmed(*v);
      const std::optional<std::string> scheme = html::url_scheme_of(url);
      if (!url.empty() && !(scheme && *scheme == "data")) return url;
    }
  }
  for (const char* name : {"srcset", "data-srcset"}) {
    if (const std::string* v = doc.attribute(img, name)) {
      std::string url = first_candidate(*v);
      const std::optional<std::string> scheme = html::url_scheme_of(url);
      if (!url.empty() && !(scheme && *scheme == "data")) return url;
    }
  }
  return {};
}

// What one walk over the body collects; the changes are made afterwards.
struct Collected {
  struct Pre {
    NodeId id;
    bool has_code = false;
  };
  struct Heading {
    NodeId id;
    std::string text;
    // Set when the text outgrew its cap. The text is then incomplete and must not be compared with
    // the title.
    bool too_long = false;
  };
  struct Math {
    NodeId root;
    std::string tex;
    // Stays false when the root holds no TeX annotation; fix_math then leaves the rendered formula
    // in place.
    bool found = false;
  };
  std::vector<Pre> pres;            // outermost only
  std::vector<NodeId> pre_breaks;   // br inside a pre
  std::vector<NodeId> pre_gutters;  // line-number spans inside a pre
  std::vector<Heading> headings;    // outermost only
  std::vector<NodeId> h1s;
  std::vector<NodeId> images;
  std::vector<NodeId> noscripts;
  std::vector<NodeId> anchors;  // href="#..."
  // The first element with a given id wins, because emplace ignores later duplicates. Empty ids
  // are not stored.
  std::unordered_map<std::string, NodeId> ids;
  std::vector<NodeId> tex_scripts;
  std::vector<Math> math;  // outermost KaTeX, MathJax or MathML roots
  std::vector<NodeId> backlink_spans;
};

// Walks everything below `scope`, but not `scope` itself, with an explicit stack instead of
// recursion, so that deep nesting cannot exhaust the call stack. The three counters tell whether
// the walk is inside a pre, a heading or a math root; only an outermost one is added to its list,
// so back() is the one now open.
Collected collect(const Document& doc, NodeId scope, std::size_t title_bytes) {
  Collected c;
  struct Open {
    NodeId id;
    std::uint8_t role;  // bit 1 pre, 2 heading, 4 math root
  };
  std::vector<Open> open;
  int in_pre = 0, in_heading = 0, in_math = 0;
  // Bounds the text kept for each heading while leaving room for white space that is collapsed
  // later: a title of 60 bytes allows 1264.
  const std::size_t heading_cap = title_bytes * 4 + 1024;

  // Records one node and returns whether to descend into it. Only when it returns true has it
  // pushed to `open` and raised the counters, so each true needs one matching call to leave.
  const auto enter = [&](NodeId id) {
    const Node& n = doc.node(id);
    if (n.kind == NodeKind::Text) {
      if (in_heading > 0) {
        auto& h = c.headings.back();
        if (h.text.size() + n.text.size() > heading_cap) h.too_long = true; else h.text += n.text;
      }
      return false;
    }
    if (n.kind != NodeKind::Element) return false;
    std::uint8_t role = 0;
    if (const std::string* id_attr = doc.attribute(id, "id"); id_attr != nullptr && !id_attr->empty()) {
      c.ids.emplace(*id_attr, id);
    }
    if (n.ns == Namespace::Html) {
      if (n.name == "pre") {
        if (in_pre == 0) c.pres.push_back({id, false});
        role |= 1;
      } else if (n.name == "br" && in_pre > 0) {
        c.pre_breaks.push_back(id);
      } else if (n.name == "code" && in_pre > 0) {
        c.pres.back().has_code = true;
      } else if (n.name == "img") {
        c.images.push_back(id);
      } else if (n.name == "noscript") {
        c.noscripts.push_back(id);
        // Images inside a noscript stay out of c.images; fix_images reads them from the noscript
        // itself.
        return false;
      } else if (n.name == "a") {
        if (const std::string* href = doc.attribute(id, "href"); href != nullptr && href->starts_with("#")) {
          c.anchors.push_back(id);
        }
      } else if (n.name == "script") {
        if (is_tex_script(doc, id)) c.tex_scripts.push_back(id);
        return false;
      } else if (n.name == "span" && has_any_class(doc, id, {"mw-cite-backlink"})) {
        c.backlink_spans.push_back(id);
      }
      if (is_heading(n)) {
        if (n.name == "h1") c.h1s.push_back(id);
        if (in_heading == 0) c.headings.push_back({id, {}, false});
        role |= 2;
      }
      // in_pre is not yet raised for the current element, so an outermost pre that itself has a
      // class such as "line-numbers" is not listed as its own gutter.
      if (in_pre > 0 && has_any_class(doc, id, kGutterClasses)) c.pre_gutters.push_back(id);
    }
    const bool math_root = (n.ns == Namespace::MathMl && n.name == "math") || n.name == "mjx-container" ||
                           (n.ns == Namespace::Html && has_any_class(doc, id, {"katex", "katex-display"}));
    if (math_root && in_math == 0) c.math.push_back({id, {}, false});
    if (math_root) role |= 4;
    // The first TeX annotation in a root wins. Its text is copied now because fix_math replaces
    // the whole root.
    if (in_math > 0 && is_tex_annotation(doc, id) && !c.math.back().found) {
      c.math.back().tex = trimmed(doc.text_content(id));
      c.math.back().found = true;
    }
    if (n.first_child == kNoNode) return false;
    in_pre += role & 1;
    in_heading += (role >> 1) & 1;
    in_math += (role >> 2) & 1;
    open.push_back({id, role});
    return true;
  };
  const auto leave = [&] {
    const std::uint8_t role = open.back().role;
    open.pop_back();
    in_pre -= role & 1;
    in_heading -= (role >> 1) & 1;
    in_math -= (role >> 2) & 1;
  };

  NodeId id = doc.node(scope).first_child;
  while (id != kNoNode) {
    if (enter(id)) {
      id = doc.node(id).first_child;
      continue;
    }
    // Climbs until some ancestor has a next sibling, closing each element on the way. With p
    // holding only a text and followed by a div, the walk goes from the text up to p, leaves p,
    // then moves on to the div. Reaching `scope` ends the walk.
    while (id != kNoNode && doc.node(id).next == kNoNode) {
      id = doc.node(id).parent;
      if (id == scope || id == kNoNode) {
        id = kNoNode;
        break;
      }
      leave();
    }
    if (id != kNoNode) id = doc.node(id).next;
  }
  return c;
}

// Roots without TeX are skipped, so no formula is lost. The second loop asks for the previous
// sibling afresh after each removal, which clears a preview and a rendering that stand one after
// the other before the same script.
void fix_math(Document& doc, const Collected& c) {
  for (const Collected::Math& m : c.math) {
    if (m.found) replace_with_code(doc, m.root, m.tex);
  }
  for (const NodeId script : c.tex_scripts) {
    // MathJax writes its rendering just before the script that holds the TeX.
    for (NodeId prev = element_sibling(doc, script, false); prev != kNoNode && has_any_class(doc, prev, kMathJaxRendered);
         prev = element_sibling(doc, script, false)) {
      doc.remove(prev);
    }
    replace_with_code(doc, script, trimmed(doc.text_content(script)));
  }
}

// Text compared with its curly quotes made plain: the title may write the
// heading's words with the title element's quotes.
std::string plain_quotes(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"\u2018", "'"},
                                 {"\u2019", "'"}, {"\u201c", "\""}, {"\u201d", "\""}}) {
    // The search resumes after the replacement, so text just written is not scanned again. Each
    // curly quote is three bytes in UTF-8 and shrinks to one.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

void fix_headings(Document& doc, const Collected& c, std::optional<std::string_view> title) {
  if (title) {
    const std::string wanted = plain_quotes(collapse_whitespace(*title));
    if (!wanted.empty()) {
      for (const Collected::Heading& h : c.headings) {
        // A heading of the title's words followed by one huge text node would hold just the title
        // in `text`, since the huge part was not added; too_long stops it from matching. Only the
        // first match is removed, so a later section with the same words stays.
        if (!h.too_long && plain_quotes(collapse_whitespace(h.text)) == wanted) {
          doc.remove(h.id);
          break;
        }
      }
    }
  }
  for (const NodeId h : c.h1s) doc.rename(h, "h2");
}

// Skips an img without a src, so that a noscript lends its attributes only when they include an
// address.
NodeId first_image(const Document& doc, NodeId scope) {
  for (NodeId n = doc.next_in_order(scope, scope); n != kNoNode; n = doc.next_in_order(n, scope)) {
    if (doc.is_element(n, "img") && doc.attribute(n, "src") != nullptr) return n;
  }
  return kNoNode;
}

void fix_images(Document& doc, const Collected& c) {
  for (const NodeId ns : c.noscripts) {
    const NodeId parent = doc.node(ns).parent;
    if (parent == kNoNode) continue;
    std::vector<html::Attribute> real;
    if (const NodeId img = first_image(doc, ns); img != kNoNode) {
      // The attributes are copied, not referenced, because the noscript they come from is removed
      // below.
      real = doc.node(img).attributes;
    } else {
      // Parsed with scripting on, the noscript holds its markup as text.
      const std::string inner = doc.text_content(ns);
      if (inner.find("<img") == std::string::npos && inner.find("<IMG") == std::string::npos) continue;
      const Document sub = html::parse_fragment(inner);
      const NodeId sub_img = first_image(sub, sub.root());
      if (sub_img == kNoNode) continue;
      real = sub.node(sub_img).attributes;
    }
    // An img just before the noscript is taken to be its placeholder, and all its attributes are
    // replaced, not only src. Otherwise a new img takes the noscript's place.
    NodeId target = element_sibling(doc, ns, false);
    if (target == kNoNode || !doc.is_element(target, "img")) {
      target = doc.create_element("img");
      doc.insert_before(parent, target, ns);
    }
    doc.attributes(target) = std::move(real);
    doc.remove(ns);
  }
  // Placeholders filled from a noscript are checked again here: one that now has an ordinary src
  // is skipped, while one whose copied src is itself a placeholder still gets its lazy address.
  for (const NodeId img : c.images) {
    if (!is_placeholder_src(doc, img)) continue;
    const std::string url = lazy_source(doc, img);
    if (url.empty()) continue;
    doc.set_attribute(img, "src", url);
    const std::string* w = doc.attribute(img, "width");
    const std::string* h = doc.attribute(img, "height");
    // The 1 by 1 size described the placeholder; kept, it would shrink the real image to a single
    // pixel.
    if (w != nullptr && h != nullptr && trimmed(*w) == "1" && trimmed(*h) == "1") {
      doc.remove_attribute(img, "width");
      doc.remove_attribute(img, "height");
    }
  }
}

// Up to a few ancestors: footnote markup is shallow, and a bounded climb
// keeps a deep page linear.
bool inside(const Document& doc, NodeId id, NodeId ancestor) {
  // `id` counts as inside itself, so the climb tests the node and up to eleven ancestors. Anything
  // deeper is reported as outside.
  for (int i = 0; i < 12 && id != kNoNode; ++i, id = doc.node(id).parent) {
    if (id == ancestor) return true;
  }
  return false;
}

void fix_footnotes(Document& doc, const Collected& c) {
  const auto target_of = [&](NodeId a) -> NodeId {
    // Every anchor in c.anchors has an href that starts with "#", so the pointer is not null and
    // substr(1) is valid. The rest is matched byte for byte, without percent-decoding, and a bare
    // "#" finds nothing because empty ids are not stored.
    const auto it = c.ids.find(doc.attribute(a, "href")->substr(1));
    return it == c.ids.end() ? kNoNode : it->second;
  };
  const auto is_note = [&](NodeId t) {
    return t != kNoNode && doc.is_element(t, "li") && doc.node(t).parent != kNoNode &&
           doc.is_element(doc.node(t).parent, "ol");
  };
  std::vector<NodeId> refs;
  std::unordered_set<NodeId> notes;
  std::vector<NodeId> backlinks;
  for (const NodeId a : c.anchors) {
    const std::string* role = doc.attribute(a, "role");
    if ((role != nullptr && *role == "doc-backlink") ||
        has_any_class(doc, a, {"reversefootnote", "footnote-back", "footnote-backref", "footnote-return"})) {
      backlinks.push_back(a);
      continue;
    }
    const NodeId t = target_of(a);
    // A reference points at an ol item from outside it. A link within the item to the item itself
    // is not one.
    if (is_note(t) && !inside(doc, a, t)) {
      refs.push_back(a);
      notes.insert(t);
    }
  }
  // A link from inside a note back to one of its references.
  std::unordered_set<NodeId> ref_set(refs.begin(), refs.end());
  // Needs the full set of references, hence a second loop. With a reference in sup "r1" pointing
  // to item "n1", a link in "n1" to "#r1" targets the reference's parent, and the climb from the
  // link reaches "n1", so it is a backlink. A note that cites another note is itself a reference
  // and stays.
  for (const NodeId a : c.anchors) {
    const NodeId t = target_of(a);
    if (t == kNoNode || ref_set.contains(a)) continue;
    const bool to_ref = ref_set.contains(t) ||
                        std::any_of(refs.begin(), refs.end(), [&](NodeId r) { return doc.node(r).parent == t; });
    if (!to_ref) continue;
    NodeId li = doc.node(a).parent;
    for (int i = 0; i < 12 && li != kNoNode && !notes.contains(li); ++i) li = doc.node(li).parent;
    if (li != kNoNode && notes.contains(li)) backlinks.push_back(a);
  }
  // Removal waits until both loops are done, because they read the parents of links and references
  // as the page had them.
  for (const NodeId span : c.backlink_spans) doc.remove(span);
  for (const NodeId a : backlinks) doc.remove(a);

  for (const NodeId a : refs) {
    std::erase_if(doc.attributes(a), [](const html::Attribute& at) { return at.name != "href"; });
    for (NodeId ch = doc.node(a).first_child; ch != kNoNode;) {
      // The next sibling is read first, since unwrap takes `ch` out of the tree. Dropping an inner
      // sup avoids one sup within another once the link itself stands in a sup.
      const NodeId next = doc.node(ch).next;
      if (doc.is_element(ch, "sup")) doc.unwrap(ch);
      ch = next;
    }
    const NodeId parent = doc.node(a).parent;
    if (parent == kNoNode) continue;
    if (doc.is_element(parent, "sup")) {
      // Clearing the sup also drops its id, the usual target of a backlink, which is why backlinks
      // are found and removed before this.
      doc.attributes(parent).clear();
    } else {
      const NodeId sup = doc.create_element("sup");
      doc.insert_before(parent, sup, a);
      doc.append_child(sup, a);
    }
  }
}

void fix_code(Document& doc, const Collected& c) {
  for (const NodeId br : c.pre_breaks) {
    const NodeId parent = doc.node(br).parent;
    if (parent == kNoNode) continue;
    // The break becomes a newline character, so the line structure is held in the text of the code
    // itself.
    doc.insert_before(parent, doc.create_text("\n"), br);
    doc.remove(br);
  }
  for (const NodeId g : c.pre_gutters) {
    // A childless gutter goes too, as numbers drawn by a style sheet leave nothing in the tree. An
    // element with a gutter class that holds real code, such as "int x;", fails is_gutter and
    // stays.
    if (is_gutter(doc, g) || doc.node(g).first_child == kNoNode) doc.remove(g);
  }
  for (const Collected::Pre& p : c.pres) {
    if (doc.node(p.id).parent == kNoNode) continue;
    for (const bool after : {false, true}) {
      const NodeId s = element_sibling(doc, p.id, after);
      // A neighbouring pre is spared even if it holds only numbers, since it may be a listing in
      // its own right.
      if (s != kNoNode && !doc.is_element(s, "pre") && is_gutter(doc, s)) doc.remove(s);
    }
    // A gutter cell beside the code's cell, as highlighters lay out tables.
    NodeId cell = doc.node(p.id).parent;
    for (int i = 0; i < 3 && cell != kNoNode && !doc.is_element(cell, "td"); ++i) cell = doc.node(cell).parent;
    if (cell != kNoNode && doc.is_element(cell, "td")) {
      bool removed = false;
      for (const bool after : {false, true}) {
        const NodeId s = element_sibling(doc, cell, after);
        if (s != kNoNode && doc.is_element(s, "td") && is_gutter(doc, s)) {
          doc.remove(s);
          removed = true;
        }
      }
      // A table left holding only the code gives way to it.
      const NodeId row = doc.node(cell).parent;
      // The row's parent may be the table itself or a section such as tbody, so the table is
      // looked for at either level.
      const NodeId section = row == kNoNode ? kNoNode : doc.node(row).parent;
      NodeId table = section;
      if (section != kNoNode && !doc.is_element(section, "table")) table = doc.node(section).parent;
      // The table is dissolved only if a gutter cell was just removed, so an ordinary one-cell
      // table around a pre is kept. The first and last child tests count text nodes as well: even
      // white space beside the cell or the row keeps the table.
      if (removed && table != kNoNode && doc.is_element(table, "table") && doc.node(row).first_child == cell &&
          doc.node(row).last_child == cell && doc.node(section).first_child == row &&
          doc.node(section).last_child == row && doc.node(table).parent != kNoNode) {
        const NodeId host = doc.node(table).parent;
        while (doc.node(cell).first_child != kNoNode) doc.insert_before(host, doc.node(cell).first_child, table);
        doc.remove(table);
      }
    }
    if (!p.has_code) {
      const NodeId code = doc.create_element("code");
      while (doc.node(p.id).first_child != kNoNode) doc.append_child(code, doc.node(p.id).first_child);
      // The code element is attached only after the pre has been emptied; as a child already, it
      // would be met by the loop and moved into itself.
      doc.append_child(p.id, code);
    }
  }
}

}  // namespace

// Edits `doc` in place. Without a title no heading is removed, but h1 elements still become h2.
// The walk must come before all the passes, because they take their node ids from it.
void postprocess(Document& doc, NodeId scope, std::optional<std::string_view> title) {
  const Collected c = collect(doc, scope, title ? title->size() : 0);
  fix_math(doc, c);
  fix_headings(doc, c, title);
  fix_images(doc, c);
  fix_footnotes(doc, c);
  fix_code(doc, c);
}

// Runs the same steps on a string: the markup is parsed as a fragment and its root serves as the
// scope, so all the top-level nodes are covered.
std::string postprocess_html(std::string_view html, std::optional<std::string_view> title) {
  Document doc = html::parse_fragment(html);
  postprocess(doc, doc.root(), title);
  return html::serialize(doc);
}

}  // namespace mirl::reading::readable
