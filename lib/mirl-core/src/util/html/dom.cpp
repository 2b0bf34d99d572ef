/*
 * Builds and edits the tree by rewriting index links between nodes that live in one vector. A node
 * is created detached, then linked through insert_before, which append_child also uses. Taking a
 * node out only clears its links and keeps its slot, so ids stay valid and the arena does not
 * shrink. The walks at the end need no stack: they go down by first_child and climb back by parent
 * until they meet the scope.
 */
#include "util/html/dom.hpp"

#include <utility>

namespace mirl::html {

Document::Document() {
  Node doc;
  // The document node takes index 0, the id that root() returns.
  doc.kind = NodeKind::Document;
  nodes_.push_back(std::move(doc));
}

// Growing the vector can move all nodes, so a Node reference must not be held across a create
// call; an id may be.
NodeId Document::add(Node n) {
  nodes_.push_back(std::move(n));
  return static_cast<NodeId>(nodes_.size() - 1);
}

NodeId Document::create_element(std::string name, Namespace ns) {
  Node n;
  n.kind = NodeKind::Element;
  n.ns = ns;
  n.name = std::move(name);
  return add(std::move(n));
}

NodeId Document::create_text(std::string text) {
  Node n;
  n.kind = NodeKind::Text;
  n.text = std::move(text);
  return add(std::move(n));
}

NodeId Document::create_comment(std::string text) {
  Node n;
  n.kind = NodeKind::Comment;
  n.text = std::move(text);
  return add(std::move(n));
}

void Document::detach(NodeId id) {
  Node& n = nodes_[id];
  // A node without a parent has no links to undo, so insert_before can call this on fresh nodes
  // too.
  if (n.parent == kNoNode) return;
  Node& p = nodes_[n.parent];
  // A node at either end of the list has no sibling to patch on that side, so the parent's end
  // pointer moves instead.
  if (n.prev != kNoNode) nodes_[n.prev].next = n.next; else p.first_child = n.next;
  if (n.next != kNoNode) nodes_[n.next].prev = n.prev; else p.last_child = n.prev;
  n.parent = n.prev = n.next = kNoNode;
}

void Document::append_child(NodeId parent, NodeId child) { insert_before(parent, child, kNoNode); }

void Document::insert_before(NodeId parent, NodeId child, NodeId ref) {
  // Detaching first allows moving a node that is already placed, and it resets `next` to kNoNode,
  // which the append branch relies on. Nothing checks that `ref` is a child of `parent`, or that
  // `child` is neither `ref` nor an ancestor of `parent`.
  detach(child);
  Node& c = nodes_[child];
  Node& p = nodes_[parent];
  c.parent = parent;
  if (ref == kNoNode) {
    c.prev = p.last_child;
    if (p.last_child != kNoNode) nodes_[p.last_child].next = child; else p.first_child = child;
    p.last_child = child;
  } else {
    Node& r = nodes_[ref];
    c.prev = r.prev;
    c.next = ref;
    if (r.prev != kNoNode) nodes_[r.prev].next = child; else p.first_child = child;
    r.prev = child;
  }
}

void Document::remove(NodeId id) { detach(id); }

void Document::unwrap(NodeId id) {
  Node& n = nodes_[id];
  const NodeId parent = n.parent;
  if (parent == kNoNode) return;
  NodeId first = n.first_child;
  if (first != kNoNode) {
    // Splice the whole child list in place of the node in constant time.
    const NodeId last = n.last_child;
    // Links between the children stay as they are, but each child needs its new parent, so the
    // cost grows with their number.
    for (NodeId c = first; c != kNoNode; c = nodes_[c].next) nodes_[c].parent = parent;
    Node& p = nodes_[parent];
    nodes_[first].prev = n.prev;
    nodes_[last].next = n.next;
    if (n.prev != kNoNode) nodes_[n.prev].next = first; else p.first_child = first;
    if (n.next != kNoNode) nodes_[n.next].prev = last; else p.last_child = last;
    n.first_child = n.last_child = kNoNode;
    n.parent = n.prev = n.next = kNoNode;
  } else {
    detach(id);
  }
}

// The pointer leads into the node's attribute list, so changing that list can invalidate it. Null
// means absent, while a present attribute without a value gives an empty string.
const std::string* Document::attribute(NodeId id, std::string_view name) const {
  for (const Attribute& a : nodes_[id].attributes) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

void Document::set_attribute(NodeId id, std::string_view name, std::string_view value) {
  for (Attribute& a : nodes_[id].attributes) {
    if (a.name == name) {
      a.value = value;
      return;
    }
  }
  nodes_[id].attributes.push_back({std::string(name), std::string(value)});
}

void Document::remove_attribute(NodeId id, std::string_view name) {
  auto& attrs = nodes_[id].attributes;
  // Erases every attribute of that name, whereas set_attribute stops at the first.
  std::erase_if(attrs, [&](const Attribute& a) { return a.name == name; });
}

NodeId Document::next_after_subtree(NodeId id, NodeId scope) const {
  // The scope test comes before the sibling test, so a climb that reaches the scope ends there and
  // does not run on into the scope's own siblings.
  while (id != scope && id != kNoNode) {
    if (nodes_[id].next != kNoNode) return nodes_[id].next;
    id = nodes_[id].parent;
  }
  return kNoNode;
}

NodeId Document::next_in_order(NodeId id, NodeId scope) const {
  if (nodes_[id].first_child != kNoNode) return nodes_[id].first_child;
  return next_after_subtree(id, scope);
}

std::string Document::text_content(NodeId id) const {
  std::string out;
  // The walk begins below `id`, so calling this on a text node itself gives an empty string.
  for (NodeId n = next_in_order(id, id); n != kNoNode; n = next_in_order(n, id)) {
    if (nodes_[n].kind == NodeKind::Text) out += nodes_[n].text;
  }
  return out;
}

}  // namespace mirl::html
