#include "reading/readable/story_leftovers.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/reading/html_text.hpp"
#include "reading/readable/clean.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

// What a figure shows: a picture (an image, a video, a drawing), a quote,
// or a picture that links to another page (a card's, whose caption is its text).
enum : std::uint8_t { kPicture = 1, kQuote = 2, kLinkedPicture = 4 };

// A link to the picture itself (its full size) rather than to another page.
bool picture_address(std::string_view href) {
  const std::string low = lower(href.substr(0, href.find_first_of("?#")));
  for (const std::string_view ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".avif", ".svg"}) {
    if (low.ends_with(ext)) return true;
  }
  return false;
}

bool picture_name(std::string_view n) {
  return in_list(n, {"img", "picture", "video", "svg", "canvas", "iframe", "object", "embed", "audio"});
}

// "Figure 2.", "Fig. 3:", "Table 1 -", "Chart 4": a caption the text names by its number.
bool numbered_caption(std::string_view raw) {
  const std::string_view t = mirl::text::trim_white_space(raw);
  const std::string low = lower(t.substr(0, std::min<std::size_t>(t.size(), 16)));
  for (const std::string_view word : {"figure", "fig.", "fig", "table", "chart", "graph", "exhibit", "diagram",
                                      "plate", "map", "scheme"}) {
    if (!low.starts_with(word)) continue;
    std::size_t at = word.size();
    while (at < low.size() && low[at] == ' ') ++at;
    if (at < low.size() && text::is_ascii_digit(low[at])) return true;
  }
  return false;
}

constexpr std::uint32_t kAffiliateNoticeChars = 500;  // an affiliate notice's characters at the most
constexpr std::uint32_t kLoadingLineChars = 40;      // a placeholder's characters at the most
constexpr std::size_t kLoadingLineWords = 5;

// "... we may earn a commission", "I earn from qualifying purchases": the
// site or the writer earning from the reader's purchases through its links.
bool affiliate_notice(std::string_view low) {
  if (low.find("qualifying purchases") != std::string_view::npos) return true;
  if (!contains_any(low, {"affiliate", "commission"})) return false;
  return contains_any(low, {"we may earn", "we earn", "may earn", "i earn", "we receive", "we may receive",
                            "i may receive", "i receive", "i make a", "we make a", "earn us", "earns us", "earn me",
                            "earns me", "kickback", "supports us", "support our", "at no extra cost",
                            "at no additional cost", "we get a", "i get a", "may get a"}) &&
         contains_any(low, {"link", "purchase", "buy", "click"});
}

// "loading...", "loading paragraph...", "loading prices for your region…".
bool loading_placeholder(std::string_view low) {
  if (!low.starts_with("loading")) return false;
  if (!(low.ends_with("...") || low.ends_with("\u2026"))) return false;
  return words_in(low) <= kLoadingLineWords;
}

constexpr std::uint32_t kCreditLineChars = 90;  // a picture's credit line's characters at the most
constexpr std::size_t kCreditLineWords = 8;       // a longer line is a sentence

// "image by ...", "photo courtesy of ...", "courtesy of ...", "featured image from ...".
bool credit_line(std::string_view low) {
  if (words_in(low) > kCreditLineWords) return false;
  for (const std::string_view lead : {"featured image", "header image", "cover image", "image", "images", "photo",
                                      "photos", "photograph", "picture", "illustration"}) {
    if (!low.starts_with(lead) || low.size() <= lead.size() || low[lead.size()] != ' ') continue;
    const std::string_view rest = low.substr(lead.size() + 1);
    return rest.starts_with("by ") || rest.starts_with("from ") || rest.starts_with("via ") ||
           rest.starts_with("courtesy ");
  }
  return low.starts_with("courtesy of ");
}

}  // namespace

void drop_site_lines(Document& doc, NodeId container) {
  const std::vector<NodeId> order = order_below(doc, container);
  Lengths len;
  len.compute(doc, order);
  // Whether the text below a node speaks of commissions: only such a
  // block is read whole for an affiliate notice.
  std::vector<std::uint8_t> earns(doc.arena_size(), 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Node& node = doc.node(*it);
    if (node.kind == NodeKind::Text) {
      const std::string_view t = node.text;
      earns[*it] = contains_any(t, {"ffiliate", "ommission", "ualifying purchases"});
    }
    if (node.parent != kNoNode) earns[node.parent] |= earns[*it];
  }
  const auto in_list_or_table = [&](NodeId n) {
    for (NodeId up = n; up != kNoNode && up != container; up = doc.node(up).parent) {
      if (in_list(doc.node(up).name, {"li", "td", "th", "dd", "dt"})) return true;
    }
    return false;
  };
  const auto site_line = [&](NodeId n) {
    const std::uint32_t chars = len.text[n];
    if (chars <= kCreditLineChars) {
      const std::string low = lower(collapse_whitespace(doc.text_content(n)));
      if ((chars <= kLoadingLineChars && loading_placeholder(low)) || credit_line(low)) return true;
      // A list's item or a table's cell about affiliate programs is the story's own.
      return earns[n] && affiliate_notice(low) && !in_list_or_table(n);
    }
    return chars <= kAffiliateNoticeChars && earns[n] &&
           affiliate_notice(lower(collapse_whitespace(doc.text_content(n)))) && !in_list_or_table(n);
  };
  std::vector<NodeId> drop;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    // A block holding text and no block of its own: the highest element
    // holding that text alone goes with it.
    if (html_element(node) && is_block_name(node.name) && !len.has_block[n] && len.text[n] > 0 && site_line(n)) {
      NodeId top = n;
      for (NodeId up = node.parent; up != kNoNode && up != container && len.text[up] == len.text[n];
           up = doc.node(up).parent) {
        top = up;
      }
      drop.push_back(top);
      n = doc.next_after_subtree(top, container);
      continue;
    }
    n = doc.next_in_order(n, container);
  }
  for (const NodeId n : drop) doc.remove(n);
}

void drop_picture_captions(Document& doc, NodeId container) {
  const std::vector<NodeId> order = order_below(doc, container);
  std::vector<std::uint8_t> shows(doc.arena_size(), 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (html_element(node)) {
      if (picture_name(node.name)) shows[n] |= kPicture;
      if (node.name == "blockquote" || node.name == "q") shows[n] |= kQuote;
      if (node.name == "a" && (shows[n] & kPicture) != 0) {
        const std::string* href = doc.attribute(n, "href");
        if (href != nullptr && !href->empty() && href->front() != '#' && !picture_address(*href)) {
          shows[n] |= kLinkedPicture;
        }
      }
    }
    // A figure's caption tells what is beside it, not inside it.
    if (node.parent != kNoNode && !(html_element(node) && node.name == "figcaption")) shows[node.parent] |= shows[n];
  }
  std::vector<NodeId> drop;
  for (const NodeId n : order) {
    const Node& node = doc.node(n);
    if (!html_element(node) || node.name != "figcaption") continue;
    NodeId figure = node.parent;
    while (figure != kNoNode && figure != container && !doc.is_element(figure, "figure")) figure = doc.node(figure).parent;
    if (figure == kNoNode || figure == container) continue;
    if (shows[figure] != kPicture) continue;
    if (numbered_caption(doc.text_content(n))) continue;
    drop.push_back(n);
  }
  for (const NodeId n : drop) {
    if (doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

void drop_story_leftovers(Document& doc, NodeId container) {
  drop_picture_captions(doc, container);
  drop_site_lines(doc, container);
}

}  // namespace mirl::reading::readable
