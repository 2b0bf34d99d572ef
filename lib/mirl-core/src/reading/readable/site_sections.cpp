#include "reading/readable/site_sections.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirl/reading/html_text.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

constexpr std::size_t kHeadingWords = 8;  // a longer heading is a sentence, a review's own title
// A section holding more than this part of the text, with less than a
// kNearTop-th of it before the heading, is what the page is read for.
constexpr double kMostOfText = 0.6;
constexpr std::uint32_t kNearTop = 8;

// The heading's words in lower case, counts and signs left out ("Reviews (76)" is "reviews").
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  const auto flush = [&] {
    bool digits = !word.empty();
    for (const char c : word) digits = digits && text::is_ascii_digit(c);
    if (!word.empty() && !digits) out.push_back(word);
    word.clear();
  };
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (text::is_ascii_alnum(c) || c == '\'' || u >= 0x80) {
      word += static_cast<char>(text::is_ascii_alpha(c) ? (c | 0x20) : c);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

bool one_of(const std::string& w, std::initializer_list<std::string_view> list) { return in_list(w, list); }

// "Customer reviews", "Top reviews from ...", "Ratings & reviews", "51 reviews":
// the reviews' word among the first three, after words that say whose
// reviews they are. "Code reviews" and "Book reviews" are topics; what a
// service's clients say of it (testimonials) is part of its pitch.
bool reviews_heading(const std::vector<std::string>& w) {
  for (std::size_t i = 0; i < w.size() && i < 3; ++i) {
    if (w[i] == "reviews") return true;
    if (!one_of(w[i], {"customer", "customers", "client", "clients", "product", "top", "ratings", "rating", "and",
                       "real", "verified", "guest", "user", "all", "recent", "latest", "most", "helpful"})) {
      return false;
    }
  }
  return false;
}

// Rails of other things to buy or read.
bool rail_heading(const std::string& s) {
  return contains_any(s, {"also viewed", "also bought", "also like", "also love", "also purchased", "also considered",
                          "also searched", "bought together", "recently viewed", "similar items", "similar products",
                          "related products", "related items", "sponsored products", "similar threads",
                          "related threads", "related discussions", "similar discussions", "suggested topics",
                          "similar topics", "recommended posts", "recommended for you", "popular posts",
                          "more from this seller", "more items from", "you may also", "you might also",
                          "explore related", "complete the look", "shop the look", "pairs well with",
                          "compare similar"});
}

int rank_of(const Node& n) { return html_element(n) && is_heading_name(n.name) ? n.name[1] - '0' : 0; }


// Characters other than white space under each node of `container`.
std::vector<std::uint32_t> text_below(const Document& doc, NodeId container) {
  Lengths lengths;
  lengths.compute(doc, order_below(doc, container));
  return std::move(lengths.text);
}

// The highest element below `container` whose text is all of `n`'s.
NodeId alone_holder(const Document& doc, NodeId container, NodeId n, const std::vector<std::uint32_t>& text) {
  NodeId top = n;
  for (NodeId up = doc.node(n).parent; up != kNoNode && up != container && text[up] == text[n];
       up = doc.node(up).parent) {
    top = up;
  }
  return top;
}

// Drops each text line of at most `limit` characters that `is_mark` names, with
// the highest block holding it alone; a line beside other text stays.
template <typename Mark>
void drop_lone_lines(Document& doc, NodeId container, std::uint32_t limit, Mark is_mark) {
  std::vector<NodeId> lines;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
    const Node& node = doc.node(n);
    if (node.kind != NodeKind::Text || node.text.size() > 4 * limit) continue;
    std::uint32_t length = 0, commas = 0;
    measure_text(node.text, length, commas);
    if (length > 0 && length <= limit && is_mark(node.text)) lines.push_back(n);
  }
  if (lines.empty()) return;
  const std::vector<std::uint32_t> text = text_below(doc, container);
  std::vector<NodeId> drop;
  for (const NodeId n : lines) {
    if (const NodeId top = alone_holder(doc, container, n, text); top != n) drop.push_back(top);
  }
  for (const NodeId n : drop) {
    if (doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

}  // namespace

bool site_section_heading(std::string_view text) {
  const std::vector<std::string> w = words_of(text);
  if (w.empty() || w.size() > kHeadingWords) return false;
  std::string s;
  for (const std::string& x : w) {
    if (!s.empty()) s += ' ';
    s += x;
  }
  // What "our" customers say is the site's own pitch.
  if (std::find(w.begin(), w.end(), "our") != w.end()) return false;
  return reviews_heading(w) || s.starts_with("be the first to review") || rail_heading(s);
}

void drop_site_sections(Document& doc, NodeId container) {
  const std::vector<NodeId> order = order_below(doc, container);
  const std::size_t size = doc.arena_size();
  std::vector<std::uint32_t> text(size, 0);
  // The highest rank of a heading below a node that is not a site section's (7: none).
  std::vector<std::uint8_t> top_rank(size, 7);
  std::vector<std::uint8_t> site(size, 0);
  bool any = false;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (node.kind == NodeKind::Text) {
      std::uint32_t commas = 0;
      measure_text(node.text, text[n], commas);
    }
    if (const int rank = rank_of(node); rank > 1) {
      // A heading that goes on after its name ("Reviews" and the rating beside it) is known by its first line.
      NodeId first = doc.next_in_order(n, n);
      while (first != kNoNode && (doc.node(first).kind != NodeKind::Text || text[first] == 0)) {
        first = doc.next_in_order(first, n);
      }
      site[n] = site_section_heading(doc.text_content(n)) ||
                (first != kNoNode && site_section_heading(doc.node(first).text));
      any = any || site[n];
    }
    if (const int rank = rank_of(node); rank > 0 && !site[n]) top_rank[n] = static_cast<std::uint8_t>(rank);
    const NodeId parent = node.parent;
    if (parent == kNoNode) continue;
    text[parent] += text[n];
    top_rank[parent] = std::min(top_rank[parent], top_rank[n]);
  }
  if (!any) return;
  const std::uint32_t total = text[container];
  std::vector<std::uint32_t> before(size, 0);  // text ahead of each node
  std::uint32_t so_far = 0;
  for (const NodeId n : order) {
    before[n] = so_far;
    if (doc.node(n).kind == NodeKind::Text) so_far += text[n];
  }
  // Whether the first text below `n` is below `h`.
  const auto opens = [&](NodeId n, NodeId h) {
    for (NodeId t = doc.next_in_order(n, n); t != kNoNode; t = doc.next_in_order(t, n)) {
      if (doc.node(t).kind != NodeKind::Text || text[t] == 0) continue;
      for (NodeId up = doc.node(t).parent; up != kNoNode && up != n; up = doc.node(up).parent) {
        if (up == h) return true;
      }
      return false;
    }
    return false;
  };
  std::vector<NodeId> drop;
  std::vector<std::uint8_t> gone(size, 0);
  for (const NodeId h : order) {
    if (!site[h] || gone[h]) continue;
    const int rank = rank_of(doc.node(h));
    // The block the heading opens; when it holds the heading alone, the
    // section is what follows it in the block around.
    NodeId block = h;
    while (doc.node(block).parent != container && doc.node(block).parent != kNoNode &&
           opens(doc.node(block).parent, h)) {
      block = doc.node(block).parent;
    }
    NodeId bound = block;
    NodeId from = h;
    if (text[block] <= text[h]) {
      bound = doc.node(block).parent;
      from = block;
    }
    // From the heading on to the next heading of its rank or above.
    std::vector<NodeId> section = {from};
    std::uint32_t section_text = text[from];
    bool stopped = false;
    for (NodeId x = from; x != bound && x != kNoNode && !stopped; x = doc.node(x).parent) {
      for (NodeId s = doc.node(x).next; s != kNoNode && !stopped;) {
        if (top_rank[s] > rank) {
          section.push_back(s);
          section_text += text[s];
          s = doc.node(s).next;
        } else if (rank_of(doc.node(s)) > 0) {
          stopped = true;
        } else {
          s = doc.node(s).first_child;  // the next heading is inside: what comes before it goes
        }
      }
    }
    // Reviews that are most of the page and start near its top are what it is read for.
    if (section_text > kMostOfText * total && before[h] * kNearTop < total) continue;
    for (const NodeId n : section) {
      drop.push_back(n);
      for (NodeId d = n; d != kNoNode; d = doc.next_in_order(d, n)) gone[d] = 1;
    }
  }
  for (const NodeId n : drop) {
    if (doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

namespace {

constexpr std::uint32_t kControlChars = 24;

// "(1,204 reviews)", "12 Reviews": a card's count of reviews.
bool review_count(std::string_view s) {
  while (!s.empty() && (text::is_ascii_digit(s.front()) || s.front() == ',' || s.front() == '(' || s.front() == ' ')) {
    s.remove_prefix(1);
  }
  if (s.size() == 0) return false;
  if (s.ends_with(")")) s.remove_suffix(1);
  return s == "reviews" || s == "review" || s == "ratings";
}

bool shop_control(std::string_view raw) {
  std::string s = lower(mirl::text::trim_white_space(raw));
  while (!s.empty() && (s.back() == ':' || s.back() == '.' || s.back() == ' ')) s.pop_back();
  if (s.ends_with("\u2026")) s.resize(s.size() - 3);
  if (in_list(s, {"add to cart", "add to bag", "add to basket", "add to wishlist", "add to wish list", "wishlist",
                  "quick view", "quick shop", "quick add", "compare", "add to compare", "regular price", "sale price",
                  "unit price", "sold out", "buy now", "quantity", "qty", "select size", "choose options",
                  "select options", "view full details", "write a review", "sort by", "filter", "filters", "loading",
                  "notify me", "swatch",
                  // a card's badges
                  "top rated", "best seller", "bestseller", "new arrival", "new", "sale", "award winner",
                  "online only", "staff pick"})) {
    return true;
  }
  // "Compared to $84.95": the price struck through beside the card's own.
  if (s.starts_with("compared to ") && s.find_first_of("0123456789") != std::string::npos) return true;
  return review_count(s) && s.find_first_of("0123456789") != std::string::npos;
}

}  // namespace

void drop_shop_controls(Document& doc, NodeId container) {
  drop_lone_lines(doc, container, kControlChars, shop_control);
}

namespace {

constexpr std::size_t kQuotedLineChars = 16;  // characters other than white space; a shorter line ("Thanks!") may well come back unquoted
constexpr double kQuotedPart = 0.6;

bool quote_block(const Document& doc, NodeId n) {
  const Node& node = doc.node(n);
  if (!html_element(node)) return false;
  if (node.name == "blockquote") return true;
  return in_list(node.name, {"div", "aside"}) && lower(attr_or_empty(doc, n, "class")).find("quote") != std::string::npos;
}

}  // namespace

void drop_quoted_posts(Document& doc, NodeId container) {
  // Each line known by a hash of its characters other than white space, and their count.
  const auto key_of = [](std::string_view text, std::size_t& length) {
    std::uint64_t hash = 1469598103934665603ULL;
    length = 0;
    for (const char c : text) {
      if (is_ws(c)) continue;
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
      ++length;
    }
    return hash ^ (static_cast<std::uint64_t>(length) << 48);
  };
  std::unordered_set<std::uint64_t> met;
  std::vector<NodeId> drop;
  std::vector<std::uint64_t> lines;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    if (quote_block(doc, n)) {
      // Its lines, measured against what came before; then they count as met too.
      std::size_t all = 0, repeated = 0;
      lines.clear();
      for (NodeId t = doc.next_in_order(n, n); t != kNoNode; t = doc.next_in_order(t, n)) {
        if (doc.node(t).kind != NodeKind::Text) continue;
        std::size_t length = 0;
        const std::uint64_t key = key_of(doc.node(t).text, length);
        all += length;
        if (length < kQuotedLineChars) continue;
        if (met.contains(key)) repeated += length;
        lines.push_back(key);
      }
      if (all > 0 && static_cast<double>(repeated) >= kQuotedPart * static_cast<double>(all)) drop.push_back(n);
      met.insert(lines.begin(), lines.end());
      n = doc.next_after_subtree(n, container);
      continue;
    }
    if (node.kind == NodeKind::Text && node.text.size() >= kQuotedLineChars) {
      std::size_t length = 0;
      const std::uint64_t key = key_of(node.text, length);
      if (length >= kQuotedLineChars) met.insert(key);
    }
    n = doc.next_in_order(n, container);
  }
  for (const NodeId n : drop) {
    if (doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

namespace {

constexpr std::uint32_t kPostMarkChars = 40;

// "12", "1,204", "3.4k": a count.
bool count_word(std::string_view s) {
  if (s.ends_with("k")) s.remove_suffix(1);
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return text::is_ascii_digit(c) || c == ',' || c == '.'; });
}

bool post_mark(std::string_view raw) {
  std::string s = lower(mirl::text::trim_white_space(raw));
  if (s.size() > 1 && s.front() == '#' && count_word(std::string_view(s).substr(1))) return true;
  if (in_list(s, {"thread starter", "start date", "(edited)", "edited", "reactions", "reactions:", "quote", "reply",
                  "report", "permalink", "upvote", "downvote", "participants", "new member", "well-known member",
                  "registered user", "original poster"})) {
    return true;
  }
  // "Posts: 1,204", "Joined: Mar 2019", "Reaction score: 88".
  for (const std::string_view label : {"posts:", "messages:", "joined:", "reaction score:", "points:", "reputation:",
                                       "likes received:", "solutions:"}) {
    if (s.starts_with(label)) return true;
  }
  // "14 likes", "3 replies", "120 views".
  const std::size_t space = s.find(' ');
  return space != std::string::npos && count_word(std::string_view(s).substr(0, space)) &&
         in_list(std::string_view(s).substr(space + 1), {"like", "likes", "replies", "reply", "views"});
}

}  // namespace

void drop_post_marks(Document& doc, NodeId container) {
  drop_lone_lines(doc, container, kPostMarkChars, post_mark);
}

namespace {

constexpr std::uint32_t kPanelProse = 60;  // characters of one line that make it prose, not an option
constexpr std::uint32_t kPanelLine = 24;   // characters of an option line, on the mean
constexpr double kPanelPart = 0.5;

bool filter_panel_name(std::string_view words) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < words.size();) {
    while (i < words.size() && !text::is_ascii_alpha(words[i])) ++i;
    const std::size_t start = i;
    while (i < words.size() && text::is_ascii_alpha(words[i])) ++i;
    if (i > start) tokens.push_back(words.substr(start, i - start));
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    // "filter-item", "filter-results": the things a filter shows, not the filter.
    const bool shown = i + 1 < tokens.size() && in_list(tokens[i + 1], {"item", "items", "result", "results"});
    if ((t == "filter" || t == "filters") && !shown) return true;
    if (t.starts_with("facet") || t == "refinement" || t == "refinements") return true;
  }
  return false;
}

}  // namespace

void drop_filter_panels(Document& doc, NodeId container) {
  std::vector<std::uint32_t> text;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    if (!html_element(node) || node.name == "a" ||
        !filter_panel_name(lower(attr_or_empty(doc, n, "class") + " " + attr_or_empty(doc, n, "id")))) {
      n = doc.next_in_order(n, container);
      continue;
    }
    if (text.empty()) text = text_below(doc, container);
    // Options are short lines; a card's description or a paragraph is not one.
    bool prose = false;
    std::uint32_t lines = 0;
    for (NodeId t = doc.next_in_order(n, n); t != kNoNode && !prose; t = doc.next_in_order(t, n)) {
      if (doc.node(t).kind != NodeKind::Text || text[t] == 0) continue;
      prose = text[t] >= kPanelProse;
      ++lines;
    }
    const bool options = !prose && lines > 0 && text[n] <= kPanelLine * lines;
    const NodeId after = doc.next_after_subtree(n, container);
    if (options && static_cast<double>(text[n]) < kPanelPart * static_cast<double>(text[container])) doc.remove(n);
    n = after;
  }
}

void drop_skip_links(Document& doc, NodeId container) {
  std::vector<NodeId> links;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
    const Node& node = doc.node(n);
    if (!html_element(node) || node.name != "a") continue;
    const std::optional<std::string> t = short_text(doc, n, 48);
    if (!t) continue;
    const std::string low = lower(mirl::text::trim_white_space(*t));
    if (low.starts_with("skip to ") || low.starts_with("skip navigation")) links.push_back(n);
  }
  if (links.empty()) return;
  const std::vector<std::uint32_t> text = text_below(doc, container);
  std::vector<NodeId> drop;
  for (const NodeId n : links) drop.push_back(alone_holder(doc, container, n, text));
  for (const NodeId n : drop) {
    if (doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

namespace {

constexpr std::size_t kNoticeChars = 600;       // a longer line is a policy's paragraph
constexpr std::size_t kNoticeOpening = 48;      // where a notice says it uses cookies
constexpr std::uint32_t kNoticeButtons = 40;    // characters of the buttons beside it

}  // namespace

bool cookie_notice(std::string_view line) {
  const std::string low = lower(mirl::text::trim_white_space(line));
  if (low.empty() || low.size() > kNoticeChars) return false;
  for (const std::string_view says : {"uses cookies", "use cookies"}) {
    const std::size_t at = low.find(says);
    if (at != std::string::npos && at <= kNoticeOpening) return true;
  }
  return contains_any(low, {"cookie preferences", "cookie settings", "accept cookies", "allow cookies",
                            "accept all cookies"});
}

void drop_cookie_notices(Document& doc, NodeId container) {
  std::vector<NodeId> lines;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
    const Node& node = doc.node(n);
    if (node.kind == NodeKind::Text && node.text.size() <= 2 * kNoticeChars &&
        node.text.find("ookie") != std::string::npos && cookie_notice(node.text)) {
      lines.push_back(n);
    }
  }
  if (lines.empty()) return;
  const std::vector<std::uint32_t> text = text_below(doc, container);
  std::vector<NodeId> drop;
  for (const NodeId n : lines) {
    NodeId top = alone_holder(doc, container, n, text);
    // The notice's own block: the line and its buttons.
    for (NodeId up = doc.node(top).parent; up != kNoNode && up != container && text[up] <= text[n] + kNoticeButtons;
         up = doc.node(up).parent) {
      top = up;
    }
    drop.push_back(top);
  }
  for (const NodeId n : drop) {
    bool inside = false;  // already gone with an earlier notice's block
    for (NodeId up = doc.node(n).parent; up != kNoNode && !inside; up = doc.node(up).parent) {
      inside = std::find(drop.begin(), drop.end(), up) != drop.end();
    }
    if (!inside && doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

}  // namespace mirl::reading::readable
