#pragma once
// Copy and clean: the chosen blocks copied out of the page, then cleared of
// empty paragraphs, headings weighed down, clutter and repeated blocks.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "reading/readable/page.hpp"

namespace mirl::reading::readable {

// Copies the chosen nodes below `container` of `out`, leaving out unlikely
// blocks (when stripped) and the byline element.
void copy_chosen(const Page& p, const std::vector<NodeId>& chosen, const Flags& flags,
                 const std::vector<std::uint8_t>& boilerplate, Document& out, NodeId container);

// What the cleaning left of a copy: its text and the links' part of it.
struct Cleaned {
  std::uint32_t text = 0, links = 0;
  bool conditionally = false;  // a block went by the clutter rules
  double link_density() const { return text == 0 ? 0.0 : static_cast<double>(links) / text; }
};
// Empty paragraphs and headings that the class words weigh down go
// (`weigh`; `discussion`: comment words weigh up); with `conditional`, so do
// the blocks below the chosen ones that look like clutter.
Cleaned clean_copy(Document& doc, NodeId container, bool weigh, bool discussion, bool conditional);

// Blocks that repeat an earlier block's text word for word.
void drop_repeated_blocks(Document& doc, NodeId container);

// What teaser rules weigh, per node below a container, summed bottom-up over
// its pre-order `order`: the text, the text inside links that `links_out`
// accepts, the text inside headings, and the headings (h1 left out) that are
// mostly such a link (`linked`) or not (`unlinked`).
struct HeadingLinks {
  std::vector<std::uint32_t> text, away, in_heading, linked, unlinked;
  std::vector<std::uint8_t> in_link;

  template <typename LinksOut>
  void compute(const Document& doc, const std::vector<NodeId>& order, LinksOut links_out) {
    const std::size_t size = doc.arena_size();
    for (auto* v : {&text, &away, &in_heading, &linked, &unlinked}) v->assign(size, 0);
    in_link.assign(size, 0);
    for (const NodeId n : order) {
      const Node& node = doc.node(n);
      in_link[n] = (node.parent != kNoNode && in_link[node.parent]) ||
                   (html_element(node) && node.name == "a" && links_out(n));
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const NodeId n = *it;
      const Node& node = doc.node(n);
      if (node.kind == NodeKind::Text) {
        std::uint32_t commas = 0;
        measure_text(node.text, text[n], commas);
        if (in_link[n]) away[n] = text[n];
      } else if (html_element(node) && is_heading_name(node.name) && node.name != "h1" && text[n] > 0) {
        if (in_link[n] || away[n] * 5 >= text[n] * 4) {
          ++linked[n];
        } else {
          ++unlinked[n];
        }
        in_heading[n] = text[n];
      }
      const NodeId parent = node.parent;
      if (parent == kNoNode) continue;
      text[parent] += text[n];
      away[parent] += away[n];
      in_heading[parent] += in_heading[n];
      linked[parent] += linked[n];
      unlinked[parent] += unlinked[n];
    }
  }
};

// A list of teasers after the article (related posts, more from the site):
// a block of at least three headings that each link to another page, a
// line or two under each, with more of the article's text before it.
void drop_teaser_lists(Document& doc, NodeId container);

// Other stories shown as short dated items after the article (latest
// stories, a rail of headlines with their ledes), with their heading.
void drop_story_lists(Document& doc, NodeId container);

// The lines a site sets around a story (its date and reading time, a
// picture's credit, "Related: ..." pointers, a contents label) and, at its
// end, the bio of its writer named `byline`.
void drop_story_marks(Document& doc, NodeId container, std::optional<std::string_view> byline);

// The visible story ends at a paywall's line ("To read the full story,
// subscribe") wherever it stands after the story's first words: that line
// and all after it (the publisher's blurb) go. Run on the copy before it is
// cleaned, which would take the line's box of links for clutter.
void cut_at_paywall(Document& doc, NodeId container);

// The story ends at a line that starts the site's part under it (a share
// row, who wrote or reviewed it, more from the site) when at least a third
// of the text comes before it (the site's part may outweigh a short story;
// a line nearer the top is the story's own): that line and all after it go. On a `discussion`
// the comments are the content and do not end it.
void drop_after_story_end(Document& doc, NodeId container, bool discussion);

constexpr std::size_t kEndLineChars = 60;  // a longer text node is a sentence, not a heading

// The highest block holding no text but the story-end line in `text_node`;
// none when the line's words are part of a longer one ("... a library written by ...").
NodeId line_block(const Document& doc, NodeId text_node, NodeId container, bool comments_end_it);

// Removes `top` and all that follows it inside `container`.
void cut_from(Document& doc, NodeId top, NodeId container);

// Runs of non-space characters in `s`.
std::size_t words_in(std::string_view s);

}  // namespace mirl::reading::readable
