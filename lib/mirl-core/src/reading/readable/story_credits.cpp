#include "reading/readable/story_credits.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

constexpr std::uint32_t kCreditBoxText = 200;  // characters of the box at the most
constexpr std::size_t kPieceChars = 60;        // a longer piece is a sentence

// A label of a credit or a date, alone in its text node.
bool credit_label(std::string_view raw) {
  std::string s = lower(mirl::text::trim_white_space(raw));
  while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.pop_back();
  return in_list(s, {"by", "written by", "words by", "reviewed by", "edited by", "fact-checked by", "fact checked by",
                     "medically reviewed by", "updated", "last updated", "updated on", "page updated", "published",
                     "published on", "posted", "posted on", "estimated reading time", "reading time"});
}

}  // namespace

void drop_story_credits(Document& doc, NodeId container) {
  const std::vector<NodeId> order = order_below(doc, container);
  const std::size_t size = doc.arena_size();
  std::vector<std::uint32_t> text(size, 0), labels(size, 0), pieces(size, 0);
  std::vector<std::uint8_t> long_piece(size, 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (node.kind == NodeKind::Text) {
      std::uint32_t commas = 0;
      measure_text(node.text, text[n], commas);
      if (text[n] > 0) {
        ++pieces[n];
        if (mirl::text::trim_white_space(node.text).size() > kPieceChars) long_piece[n] = 1;
        if (credit_label(node.text)) ++labels[n];
      }
    }
    const NodeId parent = node.parent;
    if (parent == kNoNode) continue;
    text[parent] += text[n];
    labels[parent] += labels[n];
    pieces[parent] += pieces[n];
    long_piece[parent] |= long_piece[n];
  }
  const std::uint32_t total = text[container];
  const auto box = [&](NodeId n) {
    const Node& node = doc.node(n);
    return html_element(node) && !is_heading_name(node.name) && !in_list(node.name, {"table", "tr", "td", "li"}) &&
           text[n] > 0 && text[n] <= kCreditBoxText && !long_piece[n] && labels[n] > 0 && pieces[n] > labels[n];
  };
  std::vector<NodeId> drop;
  std::uint32_t before = 0;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    // In the story's first third only: further down the pieces are its own.
    if (before * 3 > total) break;
    if (box(n)) {
      NodeId top = n;
      for (NodeId up = node.parent; up != kNoNode && up != container && box(up); up = doc.node(up).parent) top = up;
      drop.push_back(top);
      before += text[top];
      n = doc.next_after_subtree(top, container);
      continue;
    }
    if (node.kind == NodeKind::Text) before += text[n];
    n = doc.next_in_order(n, container);
  }
  for (const NodeId n : drop) doc.remove(n);
}

}  // namespace mirl::reading::readable
