/*
 * Removes the small boxes of credits and the lone dates near a story's head. A first pass from the
 * last node to the first sums text, labels, pieces and long pieces into arrays indexed by node id.
 * A second walk in page order tests each element against those sums. A date box is taken while at
 * most a tenth of the text is before it, a credit box up to a third.
 */
#include "reading/readable/story_credits.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "reading/readable/text_marks.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

constexpr std::uint32_t kCreditBoxText = 200;  // characters of the box at the most
constexpr std::size_t kPieceChars = 60;        // a longer piece is a sentence

// A label of a credit or a date, alone in its text node.
bool credit_label(std::string_view raw) {
  std::string s = lower(mirl::text::trim_white_space(raw));
  while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.pop_back();
  // The whole text must match, so "Updated : " is a label once its end is cut, but "Updated today"
  // is not.
  return in_list(s, {"by", "written by", "words by", "reviewed by", "edited by", "fact-checked by", "fact checked by",
                     "medically reviewed by", "updated", "last updated", "updated on", "page updated", "published",
                     "published on", "posted", "posted on", "estimated reading time", "reading time"});
}

constexpr std::size_t kDateChars = 30;  // a date alone, with its weekday, at the most

// A date alone: "June 3, 2021", "• Oct 20, 2025", "Tuesday February 11 2025".
bool date_alone(std::string_view raw) {
  std::string_view t = mirl::text::trim_white_space(raw);
  // Stops at a byte of 0x80 or more, so that a bullet of several bytes stays whole for the loop
  // below.
  while (!t.empty() && !text::is_ascii_alnum(t.front()) && static_cast<unsigned char>(t.front()) < 0x80) {
    t.remove_prefix(1);
  }
  // A bullet or a dot set before it.
  for (const std::string_view mark : {"\u2022", "\u00b7"}) {
    if (t.starts_with(mark)) t = mirl::text::trim_white_space(t.substr(mark.size()));
  }
  if (t.empty() || t.size() > kDateChars) return false;
  const std::string low = lower(t);
  for (const std::string_view day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}) {
    if (low.starts_with(day)) {
      // In "Tuesday February 11 2025" the day ends at 7 and the space is skipped, so the date is
      // looked for at 8. A digit there is refused, as it is for a date without a weekday.
      std::size_t at = day.size();
      while (at < t.size() && (t[at] == ',' || is_ws(t[at]))) ++at;
      return date_at(t, at) && !text::is_ascii_digit(t[at]);
    }
  }
  // "2024" alone is a year, not the story's date.
  return date_at(t, 0) && !text::is_ascii_digit(t.front());
}

}  // namespace

void drop_story_credits(Document& doc, NodeId container) {
  const std::vector<NodeId> order = order_below(doc, container);
  const std::size_t size = doc.arena_size();
  std::vector<std::uint32_t> text(size, 0), labels(size, 0), pieces(size, 0);
  std::vector<std::uint8_t> long_piece(size, 0);
  // Backwards, children come before their parent, so a node's sums are complete when they are
  // added to its parent's.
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
    // More pieces than labels means that something is labelled: "Updated" beside "June 3, 2021" is
    // two pieces and one label, while "Updated" alone stays.
    return html_element(node) && !is_heading_name(node.name) && !in_list(node.name, {"table", "tr", "td", "li"}) &&
           text[n] > 0 && text[n] <= kCreditBoxText && !long_piece[n] && labels[n] > 0 && pieces[n] > labels[n];
  };
  // The story's date alone in its box, above the story.
  const auto date_box = [&](NodeId n) {
    const Node& node = doc.node(n);
    if (!html_element(node) || is_heading_name(node.name) || pieces[n] != 1 || text[n] > kDateChars) return false;
    for (NodeId t = doc.next_in_order(n, n); t != kNoNode; t = doc.next_in_order(t, n)) {
      if (doc.node(t).kind == NodeKind::Text && text[t] > 0) return date_alone(doc.node(t).text);
    }
    return false;
  };
  std::vector<NodeId> drop;
  std::uint32_t before = 0;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    if (before * 10 <= total && date_box(n)) {
      NodeId top = n;
      // Headings are not tested here, so a date in a span that fills a heading takes the heading
      // with it.
      for (NodeId up = node.parent; up != kNoNode && up != container && text[up] == text[n]; up = doc.node(up).parent) {
        top = up;
      }
      drop.push_back(top);
      // Dropped text still counts as passed, because the total was taken with it.
      before += text[top];
      n = doc.next_after_subtree(top, container);
      continue;
    }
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
  // Removal waits until the walk is over, since the walk steps through the tree and the sums
  // describe it whole.
  for (const NodeId n : drop) doc.remove(n);
}

}  // namespace mirl::reading::readable
