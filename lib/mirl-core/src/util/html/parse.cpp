/*
 * Turns HTML text into a Document by way of gumbo. The text first goes through cap_nesting_depth,
 * which scans it without building a tree and cuts out tags nested too deep and surplus attributes.
 * Gumbo parses what remains, and copy_children copies its tree into the arena with an explicit
 * stack. Gumbo's memory belongs to a tracker local to parse, so the copy has to be finished before
 * that function returns.
 */
#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/html/dom.hpp"
#include "util/text.hpp"

namespace mirl::html {
namespace {

// gumbo_destroy_output recurses once per nesting level, so every block gumbo
// takes is linked here and the whole output is freed in one loop instead.
class BlockTracker {
 public:
  BlockTracker() = default;
  // A copy would free the same blocks a second time, and gumbo keeps the tracker's address as its
  // userdata, so the object has to stay where it is.
  BlockTracker(const BlockTracker&) = delete;
  BlockTracker& operator=(const BlockTracker&) = delete;
  ~BlockTracker() {
    while (head_ != nullptr) {
      // The link is read before the block holding it is freed.
      Header* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  static void* allocate(void* self, std::size_t size) {
    auto* t = static_cast<BlockTracker*>(self);
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (h == nullptr) std::abort();  // gumbo has no way back from a failed allocation
    h->prev = nullptr;
    h->next = t->head_;
    if (t->head_ != nullptr) t->head_->prev = h;
    t->head_ = h;
    // Gumbo gets the memory just past the header, and deallocate steps back by one Header to find
    // the links again.
    return h + 1;
  }

  static void deallocate(void* self, void* ptr) {
    if (ptr == nullptr) return;
    auto* t = static_cast<BlockTracker*>(self);
    Header* h = static_cast<Header*>(ptr) - 1;
    // A block without a predecessor is the list's head, so the head moves on instead; otherwise
    // the destructor would start from freed memory.
    if (h->prev != nullptr) h->prev->next = h->next; else t->head_ = h->next;
    if (h->next != nullptr) h->next->prev = h->prev;
    std::free(h);
  }

 private:
  // The alignment makes the header's size a multiple of the strictest fundamental alignment, so
  // the address after it suits any ordinary type, as malloc's own result does.
  struct alignas(std::max_align_t) Header {
    Header* prev;
    Header* next;
  };
  Header* head_ = nullptr;
};

// Tags gumbo has no enum value for take their name from the source text, so `<My-Card x>` becomes
// "my-card". Known tags, and elements the parser adds without any source tag, take gumbo's
// normalized name.
std::string element_name(const GumboElement& el) {
  std::string name;
  if (el.original_tag.length > 0 && el.tag == GUMBO_TAG_UNKNOWN) {
    GumboStringPiece piece = el.original_tag;
    // Shrinks the piece in place from the whole tag to the bare name.
    gumbo_tag_from_original_text(&piece);
    name.assign(piece.data, piece.length);
  } else {
    name = gumbo_normalized_tagname(el.tag);
  }
  ascii_lower(name);
  // Lower-casing has flattened SVG names, so the camel case is put back from gumbo's table:
  // "lineargradient" becomes "linearGradient". A null result means the name has no special
  // spelling.
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
    GumboStringPiece piece{name.data(), name.size()};
    if (const char* svg = gumbo_normalize_svg_tagname(&piece)) name = svg;
  }
  return name;
}

Namespace namespace_of(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG: return Namespace::Svg;
    case GUMBO_NAMESPACE_MATHML: return Namespace::MathMl;
    default: return Namespace::Html;
  }
}

// Nodes below `from`, so that the tree's arena is taken at its size once: a
// growing arena would hold its old and new copies at once, beside gumbo's tree.
std::size_t count_below(const GumboVector& from) {
  std::size_t count = 0;
  std::vector<const GumboVector*> stack{&from};
  while (!stack.empty()) {
    const GumboVector* v = stack.back();
    stack.pop_back();
    count += v->length;
    for (unsigned i = 0; i < v->length; ++i) {
      const auto* n = static_cast<const GumboNode*>(v->data[i]);
      // The node's payload is a union, so v.element may be read only for these two types. Leaving
      // out empty child lists keeps the stack small.
      if ((n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) && n->v.element.children.length > 0) {
        stack.push_back(&n->v.element.children);
      }
    }
  }
  return count;
}

// Copies the children of `from` below `to`, depth first with an explicit stack.
void copy_children(Document& doc, const GumboVector& from, NodeId to) {
  // reserve takes a total, so the nodes already present are added: a new document with 40 nodes to
  // copy asks for 41.
  doc.reserve(doc.arena_size() + count_below(from));
  struct Frame {
    const GumboVector* children;
    unsigned index;
    NodeId parent;
  };
  std::vector<Frame> stack{{&from, 0, to}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.index >= f.children->length) {
      stack.pop_back();
      continue;
    }
    // The index advances and the parent is copied out before any push, because push_back can move
    // the frames and leave `f` dangling.
    const auto* src = static_cast<const GumboNode*>(f.children->data[f.index++]);
    const NodeId parent = f.parent;
    switch (src->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& el = src->v.element;
        const NodeId id = doc.create_element(element_name(el), namespace_of(el.tag_namespace));
        // This reference points into the arena, so no node may be created while it is in use.
        auto& attrs = doc.attributes(id);
        attrs.reserve(el.attributes.length);
        for (unsigned i = 0; i < el.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
          attrs.push_back({a->name, a->value});
        }
        doc.append_child(parent, id);
        // The new frame goes on top and is finished before the parent's frame resumes, which gives
        // document order.
        if (el.children.length > 0) stack.push_back({&el.children, 0, id});
        break;
      }
      // Whitespace and CDATA become plain text nodes, so later code has a single text kind to
      // handle.
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        doc.append_child(parent, doc.create_text(src->v.text.text));
        break;
      case GUMBO_NODE_COMMENT:
        doc.append_child(parent, doc.create_comment(src->v.text.text));
        break;
      case GUMBO_NODE_DOCUMENT:
        break;
    }
  }
}

Document parse(std::string_view html, bool fragment) {
  // Owns the shortened text that `input` may view. It must outlive the copy, since element_name
  // reads original_tag, which points into the parsed buffer.
  const std::optional<std::string> capped = cap_nesting_depth(html);
  const std::string_view input = capped ? std::string_view(*capped) : html;
  BlockTracker tracker;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &BlockTracker::allocate;
  options.deallocator = &BlockTracker::deallocate;
  options.userdata = &tracker;
  // Keeps gumbo from recording parse errors, which nothing here reads.
  options.max_errors = 0;
  if (fragment) {
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  GumboOutput* out = gumbo_parse_with_options(&options, input.data(), input.size());
  Document doc;
  if (fragment) {
    // In fragment mode gumbo puts the parsed nodes under a root element of its own, so that
    // element's children are taken and the element is left out.
    copy_children(doc, out->root->v.element.children, doc.root());
  } else {
    copy_children(doc, out->document->v.document.children, doc.root());
  }
  return doc;  // the tracker frees gumbo's output
}

// ---- the nesting pre-scan ----

using text::is_ascii_alpha;
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }


// Elements that hold no element children: void ones, raw text, and those whose
// end a later sibling implies.
// Asked of every tag of the page: one hash lookup rather than fifty compares.
bool never_deepens(std::string_view n) {
  static const std::unordered_set<std::string_view> names = {
      "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
      "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr",
      "p", "li", "dt", "dd", "td", "th", "tr", "option", "optgroup", "rb", "rt", "rtc", "rp",
      "thead", "tbody", "tfoot", "colgroup", "caption", "html", "head", "body",
      "script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title",
      "plaintext"};
  return names.contains(n);
}

bool is_raw_text(std::string_view n) {
  return in_list(n, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}

// gumbo checks each attribute against all earlier ones of its tag, so a tag
// with a huge attribute list parses in quadratic time; browsers never need
// more than this many.
constexpr std::size_t kMaxAttributes = 128;

struct TagScan {
  std::size_t end = 0;  // after the ">" (or the text's end)
  bool self_closing = false;
  std::size_t cut = std::string_view::npos;  // start of the first attribute past kMaxAttributes
  std::size_t attributes_end = 0;            // the closing "/>" or ">" (or the text's end)
};

// From just after the tag name: attributes as the tokenizer reads them, so a
// ">" inside a quoted value does not end the tag.
TagScan scan_tag_rest(std::string_view s, std::size_t i) {
  TagScan r;
  const std::size_t n = s.size();
  std::size_t count = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '>') {
      r.end = i + 1;
      // For "/>" the range stops before the slash, so cutting surplus attributes leaves the tag
      // self-closing.
      r.attributes_end = r.self_closing ? i - 1 : i;
      return r;
    }
    if (c == '/') {
      r.self_closing = i + 1 < n && s[i + 1] == '>';
      ++i;
      continue;
    }
    if (is_tag_space(c)) {
      ++i;
      continue;
    }
    // Attribute name (a "=" first in a name belongs to it).
    if (++count == kMaxAttributes + 1) r.cut = i;
    // One character is taken untested, so each turn of the loop moves forward.
    ++i;
    while (i < n && !is_tag_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
    while (i < n && is_tag_space(s[i])) ++i;
    if (i < n && s[i] == '=') {
      ++i;
      while (i < n && is_tag_space(s[i])) ++i;
      // An unquoted value runs to a space or ">", so a slash belongs to it: `<a href=x/>` is not
      // self-closing.
      if (i < n && (s[i] == '"' || s[i] == '\'')) {
        const std::size_t close = s.find(s[i], i + 1);
        // A quote that is not closed swallows the rest of the text, and the tag then ends at the
        // text's end.
        i = close == std::string_view::npos ? n : close + 1;
      } else {
        while (i < n && !is_tag_space(s[i]) && s[i] != '>') ++i;
      }
    }
    r.self_closing = false;
  }
  r.end = r.attributes_end = n;
  return r;
}

// `needle` must be lower case and start with "<", since only those positions are tried. The
// character after the match must end the name: "</script" finds "</SCRIPT >" but passes over
// "</scripts>".
std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from) {
  for (std::size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (s.size() - i < needle.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) same = text::ascii_lower(s[i + k]) == needle[k];
    if (same) {
      const std::size_t after = i + needle.size();
      if (after >= s.size() || is_tag_space(s[after]) || s[after] == '/' || s[after] == '>') return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// With max_depth 2, `<div><div><div>x</div></div></div>` loses its third start tag and the first
// end tag after it, leaving `<div><div>x</div></div>`.
std::optional<std::string> cap_nesting_depth(std::string_view s, std::size_t max_depth) {
  struct Open {
    std::string name;
    bool foreign;  // svg or math
  };
  std::vector<Open> open;
  std::unordered_map<std::string, std::size_t> dropped;  // start tags removed, by name
  std::size_t foreign = 0;
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  // Copies the text between the previous cut and this one, then skips the cut. Ranges must come in
  // ascending order without overlap, because `from - copied` is unsigned and would wrap.
  const auto drop = [&](std::size_t from, std::size_t to) {
    if (!changed) out.reserve(s.size());
    changed = true;
    out.append(s.substr(copied, from - copied));
    copied = to;
  };

  const std::size_t n = s.size();
  std::size_t i = 0;
  std::string name;
  while (true) {
    i = s.find('<', i);
    if (i == std::string_view::npos || i + 1 >= n) break;
    const std::size_t start = i;
    const char c1 = s[i + 1];
    if (c1 == '!' && s.substr(i, 4) == "<!--") {
      std::size_t j = i + 4;
      // `<!-->` and `<!--->` are complete comments. Searching for "-->" from here would miss their
      // end and swallow markup up to a later comment's close.
      if (j < n && s[j] == '>') { i = j + 1; continue; }
      if (s.substr(j, 2) == "->") { i = j + 2; continue; }
      const std::size_t close = s.find("-->", j);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    const bool end_tag = c1 == '/';
    const std::size_t name_at = end_tag ? i + 2 : i + 1;
    if (name_at >= n || !is_ascii_alpha(s[name_at])) {
      // `<!doctype html>`, `<?xml ?>` and `</3>` run to the next ">", whereas the "<" in `a < b`
      // and the one in `</>` are stepped over as single characters.
      if (c1 == '!' || c1 == '?' || (end_tag && name_at < n && s[name_at] != '>')) {
        const std::size_t close = s.find('>', i + 2);  // bogus comment
        if (close == std::string_view::npos) break;
        i = close + 1;
      } else {
        i += 1;
      }
      continue;
    }
    std::size_t j = name_at;
    while (j < n && !is_tag_space(s[j]) && s[j] != '/' && s[j] != '>') ++j;
    name.assign(s.substr(name_at, j - name_at));
    ascii_lower(name);
    const TagScan tag = scan_tag_rest(s, j);
    i = tag.end;
    if (tag.cut != std::string_view::npos) {
      // Works out ahead whether the code below removes the whole tag. If so its attributes are
      // left alone, as a second cut starting before the first would break the order `drop` needs.
      bool drops_tag = false;
      if (end_tag) {
        const auto it = dropped.find(name);
        drops_tag = !never_deepens(name) && it != dropped.end() && it->second > 0;
      } else {
        drops_tag = !never_deepens(name) && !(foreign > 0 && tag.self_closing) && open.size() >= max_depth;
      }
      if (!drops_tag && tag.cut < tag.attributes_end) drop(tag.cut, tag.attributes_end);
    }

    if (end_tag) {
      if (never_deepens(name)) continue;
      // Dropped start tags are paired by name and count, not by position: the next end tag of that
      // name goes with the dropped one.
      if (auto it = dropped.find(name); it != dropped.end() && it->second > 0) {
        --it->second;
        drop(start, tag.end);
        continue;
      }
      // Closes the innermost open element of this name and everything opened inside it, so `</b>`
      // after `<b><i>` closes both. An end tag that matches nothing leaves the list unchanged.
      for (std::size_t k = open.size(); k-- > 0;) {
        if (open[k].name == name) {
          for (std::size_t m = k; m < open.size(); ++m) foreign -= open[m].foreign ? 1 : 0;
          open.resize(k);
          break;
        }
      }
      continue;
    }

    // Everything after this tag is text, so there are no more tags to count.
    if (foreign == 0 && name == "plaintext") break;
    if (foreign == 0 && is_raw_text(name)) {
      const std::size_t close = find_ci(s, "</" + name, i);
      if (close == std::string_view::npos) break;
      // Content is skipped because a "<" in a script is not a tag. The scan resumes at the end tag
      // itself, which the next turn reads and ignores as a never_deepens name.
      i = close;
      continue;
    }
    // The slash closes an element only inside svg or math; in HTML `<div/>` still opens a div and
    // counts as a level.
    if (never_deepens(name) || (foreign > 0 && tag.self_closing)) continue;
    if (open.size() >= max_depth) {
      ++dropped[name];
      drop(start, tag.end);
      continue;
    }
    const bool is_foreign = name == "svg" || name == "math";
    open.push_back({name, is_foreign});
    if (is_foreign) ++foreign;
  }
  // Without a cut nothing was copied, and the caller goes on with its own text.
  if (!changed) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

Document parse_document(std::string_view html) { return parse(html, false); }
Document parse_fragment(std::string_view html) { return parse(html, true); }

}  // namespace mirl::html
