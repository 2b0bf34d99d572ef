#include "reading/readable/story_ends.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "reading/readable/block_names.hpp"
#include "reading/readable/clean.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

constexpr std::uint32_t kLongParagraph = 200;  // characters of a paragraph of prose
constexpr std::size_t kSignOffChars = 80;      // "Posted by ... at <date>" at the most

std::string closing_marks_cut(std::string_view text) {
  std::string s = lower(mirl::text::trim_white_space(text));
  while (!s.empty() && (s.back() == ':' || s.back() == ' ' || s.back() == '.' || s.back() == '!')) s.pop_back();
  return s;
}

bool story_only_end_line(std::string_view text) {
  if (paywall_line(text)) return true;
  const std::string s = closing_marks_cut(text);
  // "Explore other guides": the site's other pages, named as a heading.
  constexpr std::string_view kExploreOther = "explore other ";
  if (s.starts_with(kExploreOther) && s.size() > kExploreOther.size()) return true;
  return in_list(s, {// other stories
                     "related posts", "related stories", "related articles", "related news", "related content",
                     "related blog posts", "read next", "you might also like", "you may also like",
                     "recommended for you", "recommended stories", "more like this", "more articles you might enjoy",
                     "explore more articles", "you might also be interested in", "you may also be interested in",
                     // a paper's or a post's back matter
                     "footnotes", "sources", "article sources", "view article sources", "cite as", "cite this article",
                     "submission history", "conflicts of interest", "competing interests", "author contributions"});
}

// "Become a paid subscriber to unlock this piece": a paywall's call, longer than a heading.
bool paid_call(std::string_view text) {
  const std::string s = lower(collapse_whitespace(text));
  return s.size() <= kSignOffChars && (s.starts_with("become a paid subscriber") || s.starts_with("become a paying subscriber"));
}

constexpr std::size_t kClosedBoxChars = 240;  // a closed comment box's notice at the most

// "Comments are closed for this post, but ...": the comment box under a post, shut.
bool closed_comments(std::string_view text) {
  const std::string s = lower(collapse_whitespace(text));
  return s.size() <= kClosedBoxChars && s.starts_with("comments are closed");
}

// "Posted by Ada at May 2, 2026 9:10 AM": the line a blog sets under its post.
bool sign_off_line(std::string_view text) {
  const std::string s = lower(collapse_whitespace(text));
  if (s.size() > kSignOffChars || !s.starts_with("posted by ")) return false;
  const std::size_t at = s.find(" at ", 10);
  const std::size_t on = s.find(" on ", 10);
  const std::size_t join = std::min(at, on);
  if (join == std::string::npos) return false;
  return s.find_first_of("0123456789", join) != std::string::npos;
}

// The highest element holding no text but a line that `line` accepts
// (inline ones count: the line may be split across links and marks).
template <class Line>
NodeId line_holder(const Document& doc, NodeId text_node, NodeId container, Line line) {
  NodeId top = kNoNode;
  for (NodeId up = doc.node(text_node).parent; up != kNoNode && up != container; up = doc.node(up).parent) {
    if (!line(doc.text_content(up))) break;
    top = up;
  }
  return top;
}

struct Rest {
  std::uint32_t text = 0;             // characters after the line
  std::uint32_t long_paragraphs = 0;  // paragraphs of `kLongParagraph` characters or more
};

// What follows the line in `top` to the end of `container`.
Rest rest_after(const Document& doc, NodeId top, NodeId container) {
  std::vector<NodeId> part;
  for (NodeId x = top; x != container && x != kNoNode; x = doc.node(x).parent) {
    for (NodeId s = doc.node(x).next; s != kNoNode; s = doc.node(s).next) part.push_back(s);
  }
  Rest rest;
  for (const NodeId root : part) {
    std::uint32_t line = 0, commas = 0;
    const auto end_line = [&] {
      if (line >= kLongParagraph) ++rest.long_paragraphs;
      rest.text += line;
      line = 0;
    };
    for (NodeId n = root; n != kNoNode; n = doc.next_in_order(n, root)) {
      const Node& node = doc.node(n);
      if (node.kind == NodeKind::Text) {
        measure_text(node.text, line, commas);
      } else if (html_element(node) && (is_block_name(node.name) || node.name == "br")) {
        end_line();
      }
    }
    end_line();
  }
  return rest;
}

}  // namespace

void drop_after_plain_story_end(Document& doc, NodeId container) {
  const std::size_t total = text_length_below(doc, container);
  std::uint32_t before = 0, commas = 0;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
    const Node& node = doc.node(n);
    if (node.kind != NodeKind::Text) continue;
    if (before * 3 >= total && node.text.size() <= kClosedBoxChars) {
      NodeId top = kNoNode;
      bool sign_off = false, notice = false;
      const std::string_view line = mirl::text::trim_white_space(node.text);
      const auto lead = [&](std::string_view words) {
        return line.size() >= words.size() && lower(line.substr(0, words.size())) == words;
      };
      if (node.text.size() <= kEndLineChars && story_only_end_line(node.text)) {
        top = line_block(doc, n, container, true);
      } else if (lead("become a")) {
        top = line_holder(doc, n, container, paid_call);
      } else if (lead("comments are closed")) {
        top = line_holder(doc, n, container, closed_comments);
        notice = true;
      } else if (lead("posted by ")) {
        top = line_holder(doc, n, container, sign_off_line);
        sign_off = true;
      }
      if (top != kNoNode) {
        // A heading with nothing under it is the page's own; one long
        // paragraph may be a footnote, more are the story going on.
        const Rest rest = rest_after(doc, top, container);
        if ((rest.text == 0 && !notice) || (!sign_off && rest.long_paragraphs > 1)) return;
        cut_from(doc, top, container);
        return;
      }
    }
    measure_text(node.text, before, commas);
  }
}

}  // namespace mirl::reading::readable
