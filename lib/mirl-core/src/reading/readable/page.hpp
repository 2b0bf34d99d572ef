#pragma once
// The page as the extractor's stages hand it on: the parsed tree with what
// the first walk marked on each node, and the measures every stage reads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/readable/metadata.hpp"
#include "util/html/dom.hpp"

namespace mirl::reading::readable {

using html::Document;
using html::kNoNode;
using html::Node;
using html::NodeId;
using html::NodeKind;

// Below this much text a try counts as a miss and looser rules get a turn.
inline constexpr std::size_t kEnoughText = 500;

// Visits the nodes below `root` in document order; `visit` answers whether
// to go on below the node it is given.
template <class Visit>
void walk_below(const Document& doc, NodeId root, Visit visit) {
  for (NodeId n = doc.next_in_order(root, root); n != kNoNode;) {
    n = visit(n) ? doc.next_in_order(n, root) : doc.next_after_subtree(n, root);
  }
}

inline bool in_list(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline std::string lower(std::string_view s) {
  std::string out(s);
  html::ascii_lower(out);
  return out;
}

inline bool html_element(const Node& n) { return n.kind == NodeKind::Element && n.ns == html::Namespace::Html; }

inline bool is_block_name(std::string_view n) {
  return in_list(n, {"address", "article", "aside", "blockquote", "dd", "details", "div", "dl", "dt", "fieldset",
                     "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main",
                     "nav", "ol", "p", "pre", "section", "table", "tbody", "thead", "tfoot", "tr", "td", "th", "ul",
                     "figcaption", "caption", "summary"});
}

inline bool is_heading_name(std::string_view n) {
  return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6';
}

// Characters of a text with each run of white space counted once, and its
// commas (the CJK ones too).
inline void measure_text(std::string_view s, std::uint32_t& length, std::uint32_t& commas) {
  bool in_space = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (is_ws(static_cast<char>(c))) {
      if (!in_space) ++length;
      in_space = true;
      continue;
    }
    in_space = false;
    if ((c & 0xC0) != 0x80) ++length;
    if (c == ',') {
      ++commas;
    } else if (c == 0xEF && s.substr(i, 3) == "\xEF\xBC\x8C") {  // U+FF0C
      ++commas;
    } else if (c == 0xE3 && s.substr(i, 3) == "\xE3\x80\x81") {  // U+3001
      ++commas;
    }
  }
}

// The element's text with white space collapsed, or nothing when it passes `limit` characters.
std::optional<std::string> short_text(const Document& doc, NodeId id, std::size_t limit);

inline const std::string& attr_or_empty(const Document& doc, NodeId id, std::string_view name) {
  static const std::string kEmpty;
  const std::string* v = doc.attribute(id, name);
  return v != nullptr ? *v : kEmpty;
}

inline bool contains_any(std::string_view hay, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

inline std::size_t text_length_below(const Document& doc, NodeId id) {
  std::uint32_t length = 0, commas = 0;
  for (NodeId t = doc.next_in_order(id, id); t != kNoNode; t = doc.next_in_order(t, id)) {
    if (doc.node(t).kind == NodeKind::Text) measure_text(doc.node(t).text, length, commas);
  }
  return length;
}

inline std::vector<NodeId> order_below(const Document& doc, NodeId scope) {
  std::vector<NodeId> order;
  for (NodeId n = doc.next_in_order(scope, scope); n != kNoNode; n = doc.next_in_order(n, scope)) order.push_back(n);
  return order;
}

// ---- the page once parsed ----

struct Page {
  Document doc;
  NodeId body = kNoNode;
  PageMetadata meta;
  std::vector<std::uint8_t> unlikely;  // per node
  std::vector<std::int16_t> weight;    // per element
  bool any_unlikely = false;
  bool any_weight = false;
  bool discussion = false;  // a thread, whose comments are its content
  std::vector<NodeId> commented;  // elements whose class or id speaks of comments
  std::vector<NodeId> posts;  // on a question page, the bodies of the question and its answers
  NodeId named = kNoNode;     // on a page of many posts, the one its address names
  std::size_t hidden_text = 0;  // characters in the hidden blocks left out
  NodeId byline_node = kNoNode;        // the element the byline was read from
  std::optional<std::string> content_byline;
  // The page's byline elements in order (a few at most), each with the name
  // it gives, none a contact line; `site`: the name is the site's own.
  struct Byline {
    NodeId node;
    std::string name;
    bool site = false;
  };
  std::vector<Byline> bylines;
  bool meta_byline_site = false;  // the metadata's byline is the site's own name
};

struct Flags {
  bool strip_unlikely = true;
  bool weight_classes = true;
  bool clean_conditionally = true;
};

// Text, link text and commas of every node, summed bottom-up over `order`
// (a pre-order list below `scope`).
struct Lengths {
  std::vector<std::uint32_t> text, links, commas;
  std::vector<std::uint8_t> has_block;

  void compute(const Document& doc, const std::vector<NodeId>& order) {
    const std::size_t size = doc.arena_size();
    text.assign(size, 0);
    links.assign(size, 0);
    commas.assign(size, 0);
    has_block.assign(size, 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const NodeId n = *it;
      const Node& node = doc.node(n);
      if (node.kind == NodeKind::Text) {
        measure_text(node.text, text[n], commas[n]);
      } else if (html_element(node) && node.name == "a") {
        links[n] = text[n];
      }
      if (node.parent == kNoNode) continue;
      text[node.parent] += text[n];
      links[node.parent] += links[n];
      commas[node.parent] += commas[n];
      if (html_element(node) && is_block_name(node.name)) has_block[node.parent] = 1;
    }
  }

  double link_density(NodeId n) const { return text[n] == 0 ? 0.0 : static_cast<double>(links[n]) / text[n]; }
};

}  // namespace mirl::reading::readable
