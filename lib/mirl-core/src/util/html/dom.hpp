#pragma once
// An HTML tree kept in one arena of nodes addressed by index. Every walk
// follows the parent and sibling links, so no operation recurses: a page
// nested a million levels deep costs no stack.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace mirl::html {

inline bool in_list(std::string_view name, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Tag and attribute names compare in ASCII lower case.
using text::ascii_lower;

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

enum class NodeKind : std::uint8_t { Document, Element, Text, Comment };
enum class Namespace : std::uint8_t { Html, Svg, MathMl };

struct Attribute {
  std::string name;
  std::string value;
};

struct Node {
  NodeKind kind = NodeKind::Text;
  Namespace ns = Namespace::Html;
  std::string name;  // element: lower-case tag name (SVG keeps its camel case)
  std::string text;  // text and comment
  std::vector<Attribute> attributes;  // in source order
  NodeId parent = kNoNode;
  NodeId first_child = kNoNode;
  NodeId last_child = kNoNode;
  NodeId prev = kNoNode;
  NodeId next = kNoNode;
};

class Document {
 public:
  Document();  // holds only the document node, root()

  NodeId root() const { return 0; }
  const Node& node(NodeId id) const { return nodes_[id]; }
  std::size_t arena_size() const { return nodes_.size(); }
  // Room for this many nodes in all: a large tree then grows without moving.
  void reserve(std::size_t nodes) { nodes_.reserve(nodes); }

  bool is_element(NodeId id, std::string_view name) const {
    const Node& n = nodes_[id];
    return n.kind == NodeKind::Element && n.ns == Namespace::Html && n.name == name;
  }

  // New nodes start detached.
  NodeId create_element(std::string name, Namespace ns = Namespace::Html);
  NodeId create_text(std::string text);
  NodeId create_comment(std::string text);

  void append_child(NodeId parent, NodeId child);
  // Inserts `child` before `ref`, a child of `parent` (kNoNode appends).
  void insert_before(NodeId parent, NodeId child, NodeId ref);
  // Detaches the node with its subtree.
  void remove(NodeId id);
  // Puts the node's children in its place and detaches it.
  void unwrap(NodeId id);

  const std::string* attribute(NodeId id, std::string_view name) const;
  // Replaces the value of an existing attribute or appends a new one.
  void set_attribute(NodeId id, std::string_view name, std::string_view value);
  void remove_attribute(NodeId id, std::string_view name);
  // Gives an element another tag name, keeping its attributes and children.
  void rename(NodeId id, std::string name) { nodes_[id].name = std::move(name); }
  std::vector<Attribute>& attributes(NodeId id) { return nodes_[id].attributes; }

  // Pre-order successor of `id` inside the subtree of `scope` (kNoNode past it).
  NodeId next_in_order(NodeId id, NodeId scope) const;
  // Like next_in_order but skips the subtree of `id`.
  NodeId next_after_subtree(NodeId id, NodeId scope) const;

  // Text of every text node below `id`, in order.
  std::string text_content(NodeId id) const;

 private:
  void detach(NodeId id);
  NodeId add(Node n);
  std::vector<Node> nodes_;
};

// Parses a whole page.
Document parse_document(std::string_view html);
// Parses html as the content of a `div`; the fragment is the children of root().
Document parse_fragment(std::string_view html);

// The page with start tags nested deeper than `max_depth` removed together
// with their end tags (their content stays), and attributes past the 128th of
// a tag removed; none when nothing is removed.
std::optional<std::string> cap_nesting_depth(std::string_view html, std::size_t max_depth = 512);

// The children of `id` (the whole document for root()) as HTML text, by the
// fragment serialisation algorithm.
std::string serialize(const Document& doc, NodeId id);
inline std::string serialize(const Document& doc) { return serialize(doc, doc.root()); }

// Elements below `scope` matching a selector of the subset: type, `*`, `#id`,
// `.class`, `[attr]`, `[attr=v]`, `[attr^=v]`, descendant and child
// combinators and comma; in document order. A selector outside the subset
// matches nothing.
std::vector<NodeId> select(const Document& doc, NodeId scope, std::string_view selector);

// Whether a class attribute's value lists `cls`.
bool has_class(std::string_view class_list, std::string_view cls);

// The scheme of a URL attribute as a browser reads it: leading and trailing
// C0 controls and spaces stripped, tabs and line breaks removed, lower case.
// None for a relative URL.
std::optional<std::string> url_scheme_of(std::string_view value);

}  // namespace mirl::html
