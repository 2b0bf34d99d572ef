#include "reading/readable/page_kinds.hpp"

#include <algorithm>

#include "mirl/reading/html_text.hpp"
#include "util/text.hpp"
#include "reading/readable/block_names.hpp"
#include "reading/readable/prepare.hpp"

namespace mirl::reading::readable {
namespace {

// Headings that make a page of links a list of headed items.
constexpr int kHeadedItems = 5;
// A paragraph of at least this many characters, few of them links, is prose.
constexpr std::uint32_t kProseText = 80;
// This much prose below a link-heavy block makes it a wrapper of content.
constexpr std::uint32_t kWrapperProse = 400;
// Comments with this many times the words of the rest of the page, and at
// least kThreadText characters, make the page a thread.
constexpr std::uint64_t kThreadGain = 20;
constexpr std::uint64_t kThreadText = 2000;

}  // namespace

// A page whose comments hold many times the words of everything else it
// shows (a link shared for discussion, a story under hundreds of replies
// on a news board) is a thread: its comments are what it is read for.
void find_thread(Page& p) {
  if (p.discussion || p.commented.empty()) return;
  const Document& doc = p.doc;
  std::vector<std::uint8_t> comment(doc.arena_size(), 0);
  for (const NodeId c : p.commented) comment[c] = 1;
  // The outermost comment blocks' text bounds what the comments can hold:
  // most pages name a block or two after comments and stop here.
  std::size_t bound = 0;
  for (NodeId n = doc.next_in_order(p.body, p.body); n != kNoNode && bound < kThreadText;) {
    if (comment[n]) {
      bound += text_length_below(doc, n);
      n = doc.next_after_subtree(n, p.body);
      continue;
    }
    n = doc.next_in_order(n, p.body);
  }
  if (bound < kThreadText) return;
  std::vector<NodeId> order;
  walk_below(doc, p.body, [&](NodeId n) {
    if (p.unlikely[n] && !comment[n]) return false;
    order.push_back(n);
    return true;
  });
  Lengths len;
  len.compute(doc, order);
  // A block named after comments that holds the page's heading or its
  // article is the page's wrapper, not its comments.
  std::vector<std::uint8_t> wraps(doc.arena_size(), 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    if (doc.is_element(n, "h1") || doc.is_element(n, "article") || doc.is_element(n, "main")) wraps[n] = 1;
    if (wraps[n] && doc.node(n).parent != kNoNode) wraps[doc.node(n).parent] = 1;
  }
  std::uint64_t in_comments = 0;
  walk_below(doc, p.body, [&](NodeId n) {
    if (comment[n] && !wraps[n]) {
      in_comments += len.text[n] - std::min(len.text[n], len.links[n]);
      return false;
    }
    return !p.unlikely[n];
  });
  const std::uint64_t all = len.text[p.body] - std::min(len.text[p.body], len.links[p.body]);
  const std::uint64_t rest = all - std::min(all, in_comments);
  if (in_comments >= kThreadText && in_comments >= kThreadGain * rest) {
    p.discussion = true;
    comments_as_content(p);
  }
}

namespace {

// Text a named post holds at the least, and posts like it beside it.
constexpr std::size_t kNamedPostText = 200;
constexpr int kNamedPostSiblings = 2;
constexpr std::size_t kPostNumberDigits = 5;  // fewer would be a year or a page number

// The runs of digits in `s` at least `digits` long.
std::vector<std::string_view> numbers_in(std::string_view s, std::size_t digits) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    if (!text::is_ascii_digit(s[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && text::is_ascii_digit(s[i])) ++i;
    if (i - start >= digits) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

void find_named_post(Page& p, std::string_view path, std::optional<std::string_view> fragment) {
  std::vector<std::string_view> numbers = numbers_in(path, kPostNumberDigits);
  if (fragment) {
    for (const std::string_view n : numbers_in(*fragment, kPostNumberDigits)) numbers.push_back(n);
  }
  // A thread's address may name one reply, but the thread is what is read.
  if (p.discussion || !p.meta.article || (numbers.empty() && (!fragment || fragment->empty()))) return;
  const Document& doc = p.doc;
  const auto names = [&](const std::string& id) {
    if (id.empty()) return false;
    if (fragment && id == *fragment) return true;
    const std::vector<std::string_view> in_id = numbers_in(id, kPostNumberDigits);
    return std::any_of(in_id.begin(), in_id.end(), [&](std::string_view d) {
      return std::find(numbers.begin(), numbers.end(), d) != numbers.end();
    });
  };
  for (NodeId n = doc.next_in_order(p.body, p.body); n != kNoNode; n = doc.next_in_order(n, p.body)) {
    const Node& node = doc.node(n);
    if (!html_element(node) || !in_list(node.name, {"article", "div", "li", "section"})) continue;
    if (!names(attr_or_empty(doc, n, "id"))) continue;
    if (text_length_below(doc, n) < kNamedPostText) continue;
    // Posts like it around it: the same element with the same class.
    const std::string& cls = attr_or_empty(doc, n, "class");
    int like = 0;
    for (NodeId s = node.parent == kNoNode ? kNoNode : doc.node(node.parent).first_child; s != kNoNode;
         s = doc.node(s).next) {
      if (s != n && doc.is_element(s, node.name) && attr_or_empty(doc, s, "class") == cls) ++like;
    }
    if (like >= kNamedPostSiblings) p.named = n;
    return;
  }
}

// A block named like furniture ("sticky-nav", "page-banner") that wraps the
// page's main element, or most of its text with few links, is the page's
// frame rather than furniture: stripping it would strip the content.
void keep_wrapping_blocks(Page& p) {
  const Document& doc = p.doc;
  for (NodeId n = doc.next_in_order(p.body, p.body); n != kNoNode; n = doc.next_in_order(n, p.body)) {
    if (!html_element(doc.node(n)) || p.unlikely[n]) continue;
    const std::string* cls = doc.attribute(n, "class");
    const std::string* id = doc.attribute(n, "id");
    if ((cls == nullptr && id == nullptr) || !card_words(lower((cls ? *cls : "") + " " + (id ? *id : "")))) continue;
    p.unlikely[n] = 1;
    p.any_unlikely = true;
  }
  if (!p.any_unlikely) return;
  std::vector<NodeId> order;
  for (NodeId n = doc.next_in_order(p.body, p.body); n != kNoNode; n = doc.next_in_order(n, p.body)) order.push_back(n);
  Lengths len;
  len.compute(doc, order);
  const std::uint32_t total = len.text[p.body];
  std::vector<std::uint8_t> holds_main(doc.arena_size(), 0), holds_h1(doc.arena_size(), 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    if (html_element(doc.node(n)) && main_element(doc, n)) holds_main[n] = 1;
    if (doc.is_element(n, "h1")) holds_h1[n] = 1;
    const NodeId parent = doc.node(n).parent;
    if (parent == kNoNode) continue;
    holds_main[parent] |= holds_main[n];
    holds_h1[parent] |= holds_h1[n];
  }
  // A cookie notice goes whatever the later tries strip: a
  // looser try would otherwise take its paragraphs for the article.
  std::vector<NodeId> notices;
  for (const NodeId n : order) {
    if (html_element(doc.node(n)) && notice_block(doc, n) && !holds_main[n] && !holds_h1[n]) {
      notices.push_back(n);
    }
  }
  for (const NodeId n : notices) p.doc.remove(n);
  bool any = false;
  for (const NodeId n : order) {
    if (!p.unlikely[n]) continue;
    if (closing_block(doc, n)) {
      any = true;
      continue;
    }
    const bool heavy = total > 0 && len.text[n] * 2 >= total && len.link_density(n) < 0.5 &&
                       (!footer_words(doc, n) || holds_h1[n]);
    if (heavy || holds_main[n]) p.unlikely[n] = 0;
    any = any || p.unlikely[n];
  }
  // A block named like a promotion or a banner that holds more text, with
  // few links, than all the page shows besides is the page's own (the
  // offers of a service page, the body of a page that calls it a banner).
  std::uint32_t shown = 0;
  walk_below(doc, p.body, [&](NodeId n) {
    if (p.unlikely[n]) return false;
    if (doc.node(n).kind == NodeKind::Text) shown += len.text[n];
    return true;
  });
  if (any && shown > 0) {
    any = false;
    walk_below(doc, p.body, [&](NodeId n) {
      if (!p.unlikely[n]) return true;
      if (!closing_block(doc, n) && len.text[n] >= shown && len.link_density(n) < 0.5 && !footer_words(doc, n) &&
          !place_words(doc, n)) {
        p.unlikely[n] = 0;
        return true;
      }
      any = true;
      return false;
    });
  }
  p.any_unlikely = any;
}

NodeId main_region(const Page& p, const Lengths& len) {
  const Document& doc = p.doc;
  NodeId best = kNoNode;
  for (NodeId n = doc.next_in_order(p.body, p.body); n != kNoNode; n = doc.next_in_order(n, p.body)) {
    if (!html_element(doc.node(n))) continue;
    const bool main = doc.node(n).name == "main" || lower(attr_or_empty(doc, n, "role")) == "main";
    if (main && len.text[n] >= 200 && (best == kNoNode || len.text[n] > len.text[best])) best = n;
  }
  return best == kNoNode ? p.body : best;
}

// Blocks of the region that are page furniture: mostly links, or a header
// of the page rather than of its content. A block that also holds
// paragraphs of prose (a section of cards around a few paragraphs) is a
// wrapper, not furniture: its link-heavy parts go on their own.
std::vector<std::uint8_t> furniture(const Page& p, const std::vector<NodeId>& order, const Lengths& len) {
  const Document& doc = p.doc;
  std::vector<std::uint8_t> out(doc.arena_size(), 0);
  std::vector<std::uint32_t> prose(doc.arena_size(), 0);
  // A table with header cells or a caption of its own holds data (a list of
  // prize winners is links to their pages) rather than a menu laid out in cells.
  std::vector<std::uint8_t> headed(doc.arena_size(), 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (html_element(node) && in_list(node.name, {"th", "caption", "thead"})) headed[n] = 1;
    if (node.parent != kNoNode && headed[n] && !doc.is_element(n, "table")) headed[node.parent] = 1;
    if (html_element(node) && (node.name == "p" || (!len.has_block[n] && is_block_name(node.name))) &&
        len.text[n] >= kProseText && len.link_density(n) < 0.3) {
      prose[n] = len.text[n];
    }
    if (node.parent != kNoNode && prose[n] > 0) prose[node.parent] += prose[n];
  }
  // What a data table holds (the lists of names in its cells) is its data.
  std::vector<std::uint8_t> in_data(doc.arena_size(), 0);
  for (const NodeId n : order) {
    const Node& node = doc.node(n);
    if (node.parent != kNoNode && in_data[node.parent]) {
      in_data[n] = 1;
      continue;
    }
    if (!html_element(node)) continue;
    if (node.name == "table" && headed[n]) {
      in_data[n] = 1;
      continue;
    }
    if (!in_list(node.name, {"div", "section", "ul", "ol", "table", "header", "p", "dl", "span", "li", "form"})) continue;
    if (len.text[n] == 0 || len.link_density(n) <= 0.6 || prose[n] >= kWrapperProse) continue;
    out[n] = 1;
  }
  return out;
}

bool has_heading(const Document& doc, NodeId scope) {
  int items = 0;
  for (NodeId n = doc.next_in_order(scope, scope); n != kNoNode; n = doc.next_in_order(n, scope)) {
    const Node& node = doc.node(n);
    if (!html_element(node) || !is_heading_name(node.name)) continue;
    if (collapse_whitespace(doc.text_content(n)).empty()) continue;
    if (node.name == "h1") return true;
    if (++items >= kHeadedItems) return true;
  }
  return false;
}

}  // namespace mirl::reading::readable
