#include "reading/readable/choose.hpp"

#include <array>

#include "reading/readable/clean.hpp"
#include "reading/readable/page_kinds.hpp"

namespace mirl::reading::readable {
namespace {

// Less text than this outside links is no article.
constexpr std::size_t kMinArticleText = 25;
// The whole main region, its furniture taken out, replaces the scored block
// when it holds this many times its text: the page's content is spread over
// several blocks (a landing page, a forum thread, a listing).
constexpr double kWideGain = 1.3;
// A scored block under this much text on a page whose whole region holds
// kWholeGain times as much is a scrap of a listing, not its article.
constexpr std::size_t kScrapText = 1000;
constexpr double kWholeGain = 2.0;
// Text outside links that a page of links needs to be kept whole.
constexpr std::size_t kLinkPageText = 200;
// A link holding this many characters holds a card's name and description,
// not a menu's item; a page whose cards hold this much of such text in all
// is a grid of them.
constexpr std::uint32_t kCardLinkText = 80;
constexpr std::size_t kCardGridText = 1000;
// Scored ancestors of a paragraph.
constexpr int kAncestorLevels = 5;

std::vector<NodeId> visible_order(const Page& p, NodeId scope, const Flags& flags) {
  std::vector<NodeId> order;
  const Document& doc = p.doc;
  for (NodeId n = doc.next_in_order(scope, scope); n != kNoNode;) {
    if (flags.strip_unlikely && p.unlikely[n]) {
      n = doc.next_after_subtree(n, scope);
      continue;
    }
    order.push_back(n);
    n = doc.next_in_order(n, scope);
  }
  return order;
}

double tag_score(std::string_view name) {
  if (name == "div") return 5;
  if (in_list(name, {"pre", "td", "blockquote"})) return 3;
  if (in_list(name, {"address", "ol", "ul", "dl", "dd", "dt", "li", "form"})) return -3;
  if (is_heading_name(name) || name == "th") return -5;
  return 0;
}

// The top-level nodes of the article: the best candidate and its good siblings.
std::vector<NodeId> choose_nodes(const Page& p, const std::vector<NodeId>& order, const Lengths& len,
                                 const Flags& flags) {
  const Document& doc = p.doc;
  std::vector<double> score(doc.arena_size(), 0.0);
  std::vector<std::uint8_t> scored(doc.arena_size(), 0);
  std::vector<NodeId> candidates;
  const auto init = [&](NodeId n) {
    if (scored[n]) return;
    scored[n] = 1;
    score[n] = tag_score(doc.node(n).name) + (flags.weight_classes ? p.weight[n] : 0);
    candidates.push_back(n);
  };
  for (const NodeId n : order) {
    const Node& node = doc.node(n);
    if (!html_element(node)) continue;
    const bool paragraph = in_list(node.name, {"p", "pre", "td", "dd"}) ||
                           (in_list(node.name, {"div", "section", "article", "blockquote"}) && !len.has_block[n]);
    if (!paragraph || len.text[n] < 25) continue;
    const double own = 1.0 + len.commas[n] + std::min(len.text[n] / 100.0, 3.0);
    NodeId a = node.parent;
    for (int level = 0; level < kAncestorLevels && a != kNoNode && doc.node(a).kind == NodeKind::Element; ++level) {
      init(a);
      const double divider = level == 0 ? 1.0 : level == 1 ? 2.0 : level * 3.0;
      score[a] += own / divider;
      a = doc.node(a).parent;
    }
  }
  NodeId top = kNoNode;
  for (const NodeId c : candidates) {
    score[c] *= 1.0 - len.link_density(c);
    if (top == kNoNode || score[c] > score[top]) top = c;
  }
  const auto children_of = [&](NodeId parent) {
    std::vector<NodeId> out;
    for (NodeId c = doc.node(parent).first_child; c != kNoNode; c = doc.node(c).next) {
      if (!(flags.strip_unlikely && p.unlikely[c])) out.push_back(c);
    }
    return out;
  };
  if (top == kNoNode || top == p.body || doc.is_element(top, "html")) return children_of(p.body);

  // A parent that scores well enough holds more of the same article.
  double last = score[top];
  const double floor = last / 3.0;
  for (NodeId a = doc.node(top).parent; a != kNoNode && a != p.body && doc.node(a).kind == NodeKind::Element;
       a = doc.node(a).parent) {
    if (!scored[a]) continue;
    if (score[a] < floor) break;
    if (score[a] > last) {
      top = a;
      break;
    }
    last = score[a];
  }
  // An only child says no more than its parent.
  while (true) {
    const NodeId parent = doc.node(top).parent;
    if (parent == kNoNode || parent == p.body || doc.node(parent).kind != NodeKind::Element) break;
    std::size_t elements = 0;
    for (NodeId c = doc.node(parent).first_child; c != kNoNode; c = doc.node(c).next) {
      if (doc.node(c).kind == NodeKind::Element && !(flags.strip_unlikely && p.unlikely[c])) ++elements;
    }
    if (elements != 1) break;
    top = parent;
  }
  if (top == p.body) return children_of(p.body);

  const double top_score = scored[top] ? score[top] : 0.0;
  const double threshold = std::max(10.0, top_score * 0.2);
  const std::string& top_class = attr_or_empty(doc, top, "class");
  const std::vector<NodeId> siblings = children_of(doc.node(top).parent);
  std::vector<std::uint8_t> taken(siblings.size(), 0);
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    const NodeId s = siblings[i];
    if (s == top) {
      taken[i] = 1;
      continue;
    }
    const Node& sn = doc.node(s);
    if (sn.kind != NodeKind::Element) continue;
    const double bonus = !top_class.empty() && attr_or_empty(doc, s, "class") == top_class ? top_score * 0.2 : 0.0;
    if (scored[s] && score[s] + bonus >= threshold) {
      taken[i] = 1;
      continue;
    }
    if (sn.name != "p") continue;
    const double density = len.link_density(s);
    const std::uint32_t length = len.text[s];
    if (length > 80 && density < 0.25) {
      taken[i] = 1;
    } else if (length > 0 && length <= 80 && density == 0.0) {
      const std::optional<std::string> t = short_text(doc, s, 100);
      taken[i] = t && (t->find(". ") != std::string::npos || t->ends_with("."));
    }
  }
  // A heading goes with the taken block that follows it.
  std::vector<NodeId> chosen;
  NodeId next_taken = kNoNode;
  for (std::size_t i = siblings.size(); i-- > 0;) {
    const NodeId s = siblings[i];
    const Node& sn = doc.node(s);
    if (sn.kind != NodeKind::Element) continue;
    if (!taken[i] && next_taken != kNoNode && html_element(sn) && is_heading_name(sn.name) && len.links[s] == 0) {
      taken[i] = 1;
    }
    next_taken = taken[i] ? s : kNoNode;
  }
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (taken[i]) chosen.push_back(siblings[i]);
  }
  return chosen;
}

// Text of the links under `scope` that each wrap a whole card.
std::size_t card_link_text(const Document& doc, NodeId scope) {
  std::size_t out = 0;
  for (NodeId n = doc.next_in_order(scope, scope); n != kNoNode;) {
    if (!doc.is_element(n, "a")) {
      n = doc.next_in_order(n, scope);
      continue;
    }
    std::uint32_t length = 0;
    for (NodeId t = doc.next_in_order(n, n); t != kNoNode; t = doc.next_in_order(t, n)) {
      std::uint32_t l = 0, commas = 0;
      if (doc.node(t).kind == NodeKind::Text) measure_text(doc.node(t).text, l, commas);
      length += l;
    }
    if (length >= kCardLinkText) out += length;
    n = doc.next_after_subtree(n, scope);
  }
  return out;
}

// Scored: the best-scoring block and its siblings. Wide: the main region
// without its furniture. Whole: the main region with its lists of links, the
// last resort for a page that is mostly links (a listing, a link board).
enum class Method { Scored, Wide, Whole, Posts, Named };

// `beat`: a region with no more text than this cannot win and is not copied.
Candidate try_extract(const Page& p, const Flags& flags, Method method = Method::Scored, double beat = 0) {
  Candidate out;
  const std::vector<NodeId> order = visible_order(p, p.body, flags);
  Lengths len;
  len.compute(p.doc, order);
  std::vector<NodeId> chosen;
  std::vector<std::uint8_t> boilerplate;
  if (method == Method::Posts) {
    chosen = p.posts;
  } else if (method == Method::Named) {
    chosen = {p.named};
  } else if (method != Method::Scored) {
    const NodeId region = main_region(p, len);
    if (static_cast<double>(len.text[region]) <= beat) return out;
    for (NodeId c = p.doc.node(region).first_child; c != kNoNode; c = p.doc.node(c).next) chosen.push_back(c);
    if (method == Method::Wide) boilerplate = furniture(p, order, len);
  } else {
    chosen = choose_nodes(p, order, len, flags);
  }

  out.tops = chosen;
  Document& doc = out.doc;
  const NodeId container = doc.create_element("div");
  doc.append_child(doc.root(), container);
  out.container = container;
  copy_chosen(p, chosen, flags, boilerplate, doc, container);
  if (p.meta.article) cut_at_paywall(doc, container);
  const Cleaned cleaned = clean_copy(doc, container, flags.weight_classes, p.discussion,
                                     method == Method::Scored && flags.clean_conditionally);
  out.cleaned_conditionally = cleaned.conditionally;
  out.text_length = cleaned.text;
  const std::size_t plain = cleaned.text - std::min(cleaned.text, cleaned.links);
  out.usable = method == Method::Whole ? plain >= kLinkPageText
                                      : plain >= kMinArticleText && cleaned.link_density() <= 0.5;
  return out;
}

}  // namespace

// Each try drops one rule; the first with enough text wins, else the longest.
// A try that drops a rule which changed nothing in the last one run would
// give the same candidate again (which never replaces the best), so it is
// skipped: on a large page each try copies the chosen tree. Then the whole
// main region, when it holds far more.
std::optional<Candidate> best_candidate(const Page& page) {
  std::optional<Candidate> best;
  if (page.named != kNoNode) {
    Candidate named = try_extract(page, Flags{true, true, true}, Method::Named);
    if (named.usable) return named;
  }
  if (!page.posts.empty()) {
    Candidate posts = try_extract(page, Flags{true, true, true}, Method::Posts);
    if (posts.usable) return posts;
  }
  const std::array<Flags, 4> tries = {Flags{true, true, true}, Flags{false, true, true}, Flags{false, false, true},
                                      Flags{false, false, false}};
  bool last_cleaned_conditionally = true;
  for (const Flags& flags : tries) {
    if (!flags.strip_unlikely && flags.weight_classes && !page.any_unlikely) continue;
    if (!flags.weight_classes && flags.clean_conditionally && !page.any_weight) continue;
    if (!flags.clean_conditionally && !last_cleaned_conditionally) continue;
    Candidate c = try_extract(page, flags);
    last_cleaned_conditionally = c.cleaned_conditionally;
    if (!c.usable) continue;
    const bool enough = c.text_length >= kEnoughText;
    if (!best || c.text_length > best->text_length) best = std::move(c);
    if (enough) break;
  }
  // The scrap test is of the scored block: a wide region that beat a scrap
  // may still be a small part of a listing.
  const std::size_t scored_text = best ? best->text_length : 0;
  const double beat = best ? kWideGain * static_cast<double>(best->text_length) : 0.0;
  Candidate wide = try_extract(page, Flags{true, true, true}, Method::Wide, beat);
  if (wide.usable && (!best || static_cast<double>(wide.text_length) > kWideGain * static_cast<double>(best->text_length))) {
    best = std::move(wide);
  }
  if (!best || scored_text < kScrapText) {
    // A page whose text is all links under its own heading (a store's shelf
    // of products) keeps what it shows; a bare board of links still does not.
    // A listing whose blocks each hold a line or two gives the scorer only
    // a scrap of it: the whole region replaces that when it holds far more.
    Candidate whole = try_extract(page, Flags{true, true, true}, Method::Whole);
    whole.links_only = !whole.usable;
    // So does a grid of cards each wrapped in its link, on a page that is not a story.
    const bool shown = whole.usable || (whole.text_length >= kLinkPageText && has_heading(whole.doc, whole.container)) ||
                       (!page.meta.article && whole.container != kNoNode &&
                        card_link_text(whole.doc, whole.container) >= kCardGridText);
    if (shown && (!best || static_cast<double>(whole.text_length) > kWholeGain * static_cast<double>(best->text_length))) {
      best = std::move(whole);
    }
  }
  return best;
}

}  // namespace mirl::reading::readable
