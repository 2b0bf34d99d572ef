#include "reading/readable/clean.hpp"

#include <unordered_map>

#include "mirl/reading/html_text.hpp"
#include "reading/readable/block_names.hpp"
#include "reading/readable/text_marks.hpp"

namespace mirl::reading::readable {
namespace {

// Counts of the cleaning rules, per node of the article tree.
struct Counts {
  std::vector<std::uint32_t> text, links, commas, p, img, li, embed, data_table;

  void compute(const Document& doc, const std::vector<NodeId>& order) {
    const std::size_t size = doc.arena_size();
    for (auto* v : {&text, &links, &commas, &p, &img, &li, &embed, &data_table}) v->assign(size, 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const NodeId n = *it;
      const Node& node = doc.node(n);
      if (node.kind == NodeKind::Text) {
        measure_text(node.text, text[n], commas[n]);
      } else if (html_element(node)) {
        if (node.name == "a") links[n] = text[n];
        if (node.name == "p") ++p[n];
        if (node.name == "img") ++img[n];
        if (node.name == "li") ++li[n];
        if (is_embed_name(node.name)) ++embed[n];
        if (in_list(node.name, {"th", "caption", "thead"})) ++data_table[n];
      }
      if (node.parent != kNoNode) add_to(node.parent, n, 1);
    }
  }

  // sign +1 adds the node's counts to `to`, -1 takes them away.
  void add_to(NodeId to, NodeId n, int sign) {
    for (auto* v : {&text, &links, &commas, &p, &img, &li, &embed, &data_table}) {
      (*v)[to] = static_cast<std::uint32_t>(static_cast<std::int64_t>((*v)[to]) + sign * static_cast<std::int64_t>((*v)[n]));
    }
  }

  double link_density(NodeId n) const { return text[n] == 0 ? 0.0 : static_cast<double>(links[n]) / text[n]; }
};

bool has_ancestor(const Document& doc, NodeId n, NodeId scope, std::string_view name) {
  for (NodeId a = doc.node(n).parent; a != kNoNode && a != scope; a = doc.node(a).parent) {
    if (doc.is_element(a, name)) return true;
  }
  return false;
}

// Whether a block of the article looks like clutter: too many links, images
// without text, a list of links, embeds with no words around them.
bool clutter(const Document& doc, NodeId n, NodeId scope, const Counts& c, int weight) {
  if (weight < 0) return true;
  if (c.commas[n] >= 10) return false;
  const std::string& name = doc.node(n).name;
  const bool list = name == "ul" || name == "ol";
  const double density = c.link_density(n);
  const double images = c.img[n];
  if (images > 1 && c.p[n] / images < 0.5 && !has_ancestor(doc, n, scope, "figure")) return true;
  if (!list && c.li[n] > c.p[n] + 100) return true;
  if (!list && c.text[n] < 25 && (c.img[n] == 0 || c.img[n] > 2) && density > 0) return true;
  if (!list && weight < 25 && density > 0.2) return true;
  if (weight >= 25 && density > 0.5) return true;
  if (list && density > 0.5) return true;
  if ((c.embed[n] == 1 && c.text[n] < 75) || c.embed[n] > 1) return true;
  return false;
}

void remove_counted(Document& doc, Counts& c, NodeId n, NodeId scope) {
  for (NodeId a = doc.node(n).parent; a != kNoNode; a = doc.node(a).parent) {
    c.add_to(a, n, -1);
    if (a == scope) break;
  }
  doc.remove(n);
}

}  // namespace

void copy_chosen(const Page& p, const std::vector<NodeId>& chosen, const Flags& flags,
                 const std::vector<std::uint8_t>& boilerplate, Document& out, NodeId container) {
  const Document& doc = p.doc;
  std::vector<NodeId> dest(doc.arena_size(), kNoNode);
  const auto clone = [&](NodeId n) {
    const Node& node = doc.node(n);
    NodeId c = kNoNode;
    if (node.kind == NodeKind::Element) {
      c = out.create_element(node.name, node.ns);
      out.attributes(c) = node.attributes;
    } else if (node.kind == NodeKind::Text) {
      c = out.create_text(node.text);
    }
    return c;
  };
  const auto skipped = [&](NodeId n) {
    return n == p.byline_node || (flags.strip_unlikely && p.unlikely[n]) || doc.node(n).kind == NodeKind::Comment ||
           (!boilerplate.empty() && boilerplate[n]);
  };
  // The copy's arena taken at its size once (see parse).
  std::size_t nodes = out.arena_size();
  for (const NodeId top : chosen) {
    ++nodes;
    for (NodeId n = doc.next_in_order(top, top); n != kNoNode; n = doc.next_in_order(n, top)) ++nodes;
  }
  out.reserve(nodes);
  for (const NodeId top : chosen) {
    if (skipped(top)) continue;
    const NodeId c = clone(top);
    if (c == kNoNode) continue;
    out.append_child(container, c);
    dest[top] = c;
    for (NodeId n = doc.next_in_order(top, top); n != kNoNode;) {
      if (skipped(n)) {
        n = doc.next_after_subtree(n, top);
        continue;
      }
      const NodeId copy = clone(n);
      if (copy != kNoNode) {
        out.append_child(dest[doc.node(n).parent], copy);
        dest[n] = copy;
      }
      n = doc.next_in_order(n, top);
    }
  }
}

Cleaned clean_copy(Document& doc, NodeId container, bool weigh, bool discussion, bool conditional) {
  Cleaned out;
  const std::vector<NodeId> all = order_below(doc, container);
  Counts counts;
  counts.compute(doc, all);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (!html_element(node)) continue;
    const int weight = weigh
                           ? weight_of(attr_or_empty(doc, n, "class"), attr_or_empty(doc, n, "id"), discussion)
                           : 0;
    bool drop = false;
    if (is_heading_name(node.name)) {
      drop = weight < 0;
    } else if (node.name == "p") {
      drop = counts.text[n] == 0 && counts.img[n] == 0 && counts.embed[n] == 0;
    } else if (conditional && node.parent != container &&
               in_list(node.name, {"div", "section", "table", "ul", "ol", "aside", "header", "footer", "nav", "form"})) {
      // The chosen blocks themselves stay: they are the article.
      if (!(node.name == "table" && counts.data_table[n] > 0)) drop = clutter(doc, n, container, counts, weight);
    }
    if (drop) {
      out.conditionally = out.conditionally || !(is_heading_name(node.name) || node.name == "p");
      remove_counted(doc, counts, n, container);
    }
  }
  out.text = counts.text[container];
  out.links = counts.links[container];
  return out;
}

namespace {

// A caption: a gallery draws the same one for each of its views.
bool caption_block(const Document& doc, NodeId n) {
  if (in_list(doc.node(n).name, {"figcaption", "caption"})) return true;
  return lower(attr_or_empty(doc, n, "class") + " " + attr_or_empty(doc, n, "id")).find("caption") !=
         std::string::npos;
}

// Whether a repeat of `first` stands in the article's own flow: a paragraph
// of the same container (a chorus, placeholder text, a notice that comes
// back), or a block of the same container without a heading, with text of
// another kind between the two (a warning given again further down a
// manual). A second copy of a whole section beside the first, a carousel's
// clones among their slides, a list's items and a caption drawn once per
// view of a gallery are not.
// `first` is the copy met last before `again`; `length` holds each node's
// characters other than white space, `linked` whether it holds a link or an
// image (a promotion's, a credit's): the article's own repeats are words alone.
bool repeat_in_flow(const Document& doc, NodeId first, NodeId again, const std::vector<std::uint32_t>& length,
                    const std::vector<std::uint8_t>& linked) {
  const Node& node = doc.node(again);
  if (node.parent != doc.node(first).parent || linked[again] || caption_block(doc, again) ||
      caption_block(doc, first)) {
    return false;
  }
  if (node.name == "p" || node.name == "blockquote") return true;
  // A block with a heading of its own is a section or a card, not a notice.
  for (NodeId d = doc.next_in_order(again, again); d != kNoNode; d = doc.next_in_order(d, again)) {
    if (html_element(doc.node(d)) && is_heading_name(doc.node(d).name)) return false;
  }
  for (NodeId s = doc.node(first).next; s != kNoNode && s != again; s = doc.node(s).next) {
    const Node& between = doc.node(s);
    if (html_element(between) && between.name != node.name && length[s] > 0) return true;
  }
  return false;
}

}  // namespace

// A block that repeats an earlier block's text word for word (the mobile
// copy of a section, a carousel's cloned slides, a quoted post, a gallery's
// caption) is left out, unless it stands in the article's flow beside the
// first. Code, tables and definition lists repeat on purpose, and so do the
// panels of a set of tabs (one per language or plan), so they stay. Each
// block's text is known by a hash of its characters other than white
// space, folded bottom-up from its children: the pass stays linear however
// deep the tree.
void drop_repeated_blocks(Document& doc, NodeId container) {
  constexpr std::uint64_t kBase = 1099511628211ULL;
  constexpr std::uint32_t kMinRepeat = 80;  // characters, white space left out
  const auto power = [&](std::uint64_t n) {
    std::uint64_t result = 1, b = kBase;
    while (n > 0) {
      if (n & 1) result *= b;
      b *= b;
      n >>= 1;
    }
    return result;
  };
  const std::vector<NodeId> order = order_below(doc, container);
  const std::size_t size = doc.arena_size();
  std::vector<std::uint64_t> hash(size, 0);
  std::vector<std::uint32_t> length(size, 0);
  std::vector<std::uint8_t> kept_as_is(size, 0);  // holds code, a table or a list of terms
  std::vector<std::uint8_t> linked(size, 0);      // holds a link or an image
  // From the last node back, so a node's children come in right to left
  // and each is folded in front of what its parent holds so far.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (html_element(node) && in_list(node.name, {"pre", "code", "table", "dl"})) kept_as_is[n] = 1;
    if (html_element(node) && (node.name == "img" || (node.name == "a" && doc.attribute(n, "href") != nullptr))) {
      linked[n] = 1;
    }
    if (node.kind == NodeKind::Text) {
      for (const char c : node.text) {
        if (is_ws(c)) continue;
        hash[n] = hash[n] * kBase + static_cast<unsigned char>(c);
        ++length[n];
      }
    }
    const NodeId parent = node.parent;
    if (parent == kNoNode || parent == container) continue;
    if (kept_as_is[n]) kept_as_is[parent] = 1;
    if (linked[n]) linked[parent] = 1;
    if (length[n] == 0) continue;
    hash[parent] = hash[n] * power(length[parent]) + hash[parent];
    length[parent] += length[n];
  }
  // Inside a table or a tab panel, from the top down.
  std::vector<std::uint8_t> sheltered(size, 0);
  for (const NodeId n : order) {
    const Node& node = doc.node(n);
    const bool self = html_element(node) && (node.name == "table" || collapsed_panel(doc, n));
    sheltered[n] = self || (node.parent != kNoNode && sheltered[node.parent]);
  }
  std::unordered_map<std::uint64_t, NodeId> seen;
  std::vector<NodeId> repeated;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    if (!html_element(node) || !is_block_name(node.name) || length[n] < kMinRepeat || kept_as_is[n] || sheltered[n]) {
      n = doc.next_in_order(n, container);
      continue;
    }
    // A wrapper and its only child have the same text: not a repeat.
    const NodeId parent = node.parent;
    const bool same_as_parent = parent != kNoNode && length[parent] == length[n] && hash[parent] == hash[n];
    if (!same_as_parent) {
      const auto [at, first] = seen.emplace(hash[n] ^ (static_cast<std::uint64_t>(length[n]) << 40), n);
      if (!first) {
        // Kept or not, what it holds repeats what the first copy holds.
        if (!repeat_in_flow(doc, at->second, n, length, linked)) repeated.push_back(n);
        at->second = n;
        n = doc.next_after_subtree(n, container);
        continue;
      }
    }
    n = doc.next_in_order(n, container);
  }
  for (const NodeId n : repeated) doc.remove(n);
}

namespace {

// A teaser's heading links away (not to a part of this page).
constexpr std::uint32_t kTeaserText = 600;  // characters per teaser at the most
constexpr std::uint32_t kTeasers = 3;

bool links_away(const Document& doc, NodeId a) {
  const std::string* href = doc.attribute(a, "href");
  return href != nullptr && !href->empty() && href->front() != '#';
}

}  // namespace

void drop_teaser_lists(Document& doc, NodeId container) {
  HeadingLinks m;
  m.compute(doc, order_below(doc, container), [&](NodeId a) { return links_away(doc, a); });
  const auto& text = m.text;
  const auto& away = m.away;
  const auto& linked = m.linked;
  const auto& unlinked = m.unlinked;
  const std::uint32_t total = text[container];
  std::vector<NodeId> teasers;
  std::uint32_t before = 0;   // text met before the node, in page order
  std::uint32_t in_teasers = 0;
  bool prose_after = false;  // a paragraph of the article follows the last teaser list
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    if (html_element(node) && in_list(node.name, {"div", "section", "ul", "ol", "aside", "footer", "nav"}) &&
        linked[n] >= kTeasers && unlinked[n] <= 1 && text[n] <= kTeaserText * linked[n] && text[n] * 2 <= total &&
        before >= text[n]) {
      teasers.push_back(n);
      before += text[n];
      in_teasers += text[n];
      prose_after = false;
      n = doc.next_after_subtree(n, container);
      continue;
    }
    if (node.kind == NodeKind::Text) before += text[n];
    if (html_element(node) && node.name == "p" && text[n] >= 80 && away[n] * 4 < text[n]) prose_after = true;
    n = doc.next_in_order(n, container);
  }
  // Teasers that the article goes on after, or that outweigh the rest, are the page's own.
  if (teasers.empty() || prose_after || in_teasers * 2 > total) return;
  for (const NodeId n : teasers) doc.remove(n);
}

namespace {

constexpr std::uint32_t kStoryItemText = 700;  // characters of another story's item at the most
constexpr std::uint32_t kStoryItems = 3;
constexpr std::size_t kDateLineChars = 40;

// A line that dates an item: "Dec 19, 2025", "31 May, 2023", "3 hours ago".
bool date_line(std::string_view raw) {
  const std::string_view t = mirl::text::trim_white_space(raw);
  if (t.empty() || t.size() > kDateLineChars) return false;
  if (date_at(t, 0)) return true;
  return t.ends_with(" ago") && text::is_ascii_digit(t.front());
}

// A lede cut short: "... the council said on Tuesday ...".
bool cut_short(std::string_view raw) {
  const std::string_view t = mirl::text::trim_white_space(raw);
  return t.ends_with("...") || t.ends_with("\u2026");
}

}  // namespace

// Other stories shown as items: a run of at least three sibling blocks of
// one kind, each short, dated or with its lede cut short, and each with a
// link, a picture or a heading of its own ("latest", "also in the news", a
// rail of headlines with their ledes). Inside the article, with half their
// text or more of the story before them, they are the site's, and so is a
// heading just before them;
// when they hold a third of the text or more they are the page's own.
void drop_story_lists(Document& doc, NodeId container) {
  const std::vector<NodeId> order = order_below(doc, container);
  const std::size_t size = doc.arena_size();
  std::vector<std::uint32_t> text(size, 0);
  enum : std::uint8_t { kDated = 1, kCut = 2, kPointer = 4 };
  std::vector<std::uint8_t> marks(size, 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (node.kind == NodeKind::Text) {
      std::uint32_t commas = 0;
      measure_text(node.text, text[n], commas);
      if (text[n] > 0 && date_line(node.text)) marks[n] |= kDated;
      if (text[n] > 0 && cut_short(node.text)) marks[n] |= kCut;
    } else if (html_element(node)) {
      const std::string* href = node.name == "a" ? doc.attribute(n, "href") : nullptr;
      if ((href != nullptr && !href->empty() && href->front() != '#') || node.name == "img" ||
          is_heading_name(node.name)) {
        marks[n] |= kPointer;
      }
    }
    const NodeId parent = node.parent;
    if (parent == kNoNode) continue;
    text[parent] += text[n];
    marks[parent] |= marks[n];
  }
  const std::uint32_t total = text[container];
  const auto item = [&](NodeId n) {
    return html_element(doc.node(n)) && text[n] > 0 && text[n] <= kStoryItemText && (marks[n] & kPointer) &&
           (marks[n] & (kDated | kCut));
  };
  std::vector<NodeId> drop;
  std::uint32_t before = 0;  // text met before the node, in page order
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    if (node.kind == NodeKind::Text) before += text[n];
    // A run of items among the node's children.
    bool dropped = false;
    if (html_element(node) && text[n] * 2 <= total && before * 2 >= text[n]) {
      std::vector<NodeId> run;
      std::uint32_t run_text = 0;
      const auto flush = [&] {
        if (run.size() >= kStoryItems) {
          drop.insert(drop.end(), run.begin(), run.end());
          dropped = true;
        }
        run.clear();
        run_text = 0;
      };
      for (NodeId c = node.first_child; c != kNoNode; c = doc.node(c).next) {
        const Node& child = doc.node(c);
        if (!html_element(child)) {
          if (child.kind == NodeKind::Text && text[c] > 0) flush();
          continue;
        }
        if (item(c) && (run.empty() || doc.node(run.front()).name == child.name)) {
          run.push_back(c);
          run_text += text[c];
        } else {
          flush();
          if (item(c)) run.push_back(c);
        }
      }
      flush();
      if (dropped) {
        // The run's heading ("Latest news") goes with it.
        for (NodeId h = doc.node(n).prev; h != kNoNode; h = doc.node(h).prev) {
          if (!html_element(doc.node(h))) continue;
          if (text[h] > 0 && text[h] <= kDateLineChars && !(marks[h] & kDated) &&
              (is_heading_name(doc.node(h).name) || doc.node(h).first_child == doc.node(h).last_child)) {
            drop.push_back(h);
          }
          break;
        }
        before += text[n];
        n = doc.next_after_subtree(n, container);
        continue;
      }
    }
    n = doc.next_in_order(n, container);
  }
  // Items that outweigh the rest are the page's own (a listing that calls itself an article).
  std::uint32_t dropped_text = 0;
  for (const NodeId n : drop) dropped_text += text[n];
  if (dropped_text * 3 > total) return;
  for (const NodeId n : drop) {
    if (doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

std::size_t words_in(std::string_view s) {
  std::size_t n = 0;
  bool in = false;
  for (const char c : s) {
    const bool space = is_ws(c);
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

namespace {

constexpr std::size_t kMarkLineChars = 100;  // a longer line is a sentence of the story
constexpr std::size_t kRightsLineChars = 200;
constexpr std::uint32_t kBioText = 700;      // characters of a writer's bio at the most
constexpr std::uint32_t kSignupBoxText = 500;  // characters of a newsletter's sign-up box at the most
constexpr std::size_t kAdLabelChars = 60;       // an ad's label with the advertiser's name at the most

bool starts_with_word(std::string_view low, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) {
    return low.starts_with(w) && (low.size() == w.size() || !text::is_ascii_alpha(low[w.size()]));
  });
}

// "Mira is a freelance writer ...", "Mira is an editor ...": the first name
// and "is a" or "is an", and a writer's trade in the same sentence.
bool writer_role(std::string_view head, std::string_view who) {
  if (!head.starts_with(who) || head.size() <= who.size() || head[who.size()] != ' ') return false;
  std::string_view rest = head.substr(who.size() + 1);
  if (!starts_with_word(rest, {"is a", "is an"})) return false;
  rest = rest.substr(0, rest.find(". "));
  for (const std::string_view trade : {"writer", "journalist", "editor", "reporter", "author", "contributor",
                                       "blogger", "columnist"}) {
    for (std::size_t at = rest.find(trade); at != std::string_view::npos; at = rest.find(trade, at + 1)) {
      const bool starts = at == 0 || !text::is_ascii_alpha(rest[at - 1]);
      if (starts) return true;
    }
  }
  return false;
}

// Whether a paragraph opening `head` (lower case) starts a bio of the
// writer `name`: the whole name and "is", "has", "was" or a comma ("Mira
// Okonta, a reporter"), or the first name or a one-word name alone and a
// verb only a bio opens with ("Mira joined ...", "Mira holds ...").
bool bio_opening(std::string_view head, std::string_view name) {
  const auto after = [&](std::string_view who, std::initializer_list<std::string_view> verbs) {
    if (!head.starts_with(who) || head.size() <= who.size() || head[who.size()] != ' ') return false;
    return starts_with_word(head.substr(who.size() + 1), verbs);
  };
  // "is" or "has" after a first name alone is as often the story's own
  // subject (a firm, a product) as its writer.
  const auto bio_verb = [&](std::string_view who) {
    return after(who, {"holds", "founded", "writes", "covers", "lives", "joined", "loves", "earned", "graduated",
                       "specializes", "enjoys", "started", "has written", "has been writing"}) ||
           writer_role(head, who);
  };
  const std::size_t space = name.find(' ');
  if (space == std::string_view::npos) return name.size() >= 4 && bio_verb(name);
  if (after(name, {"is", "has", "was"}) || (head.starts_with(name) && head.substr(name.size()).starts_with(", "))) {
    return true;
  }
  const std::string_view first = name.substr(0, space);
  return first.size() >= 3 && bio_verb(first);
}

// A block that can hold a writer's bio: a paragraph, or a box whose text
// starts right inside it.
bool bio_block(const Document& doc, NodeId n) {
  const Node& node = doc.node(n);
  if (node.name == "p") return true;
  if (!in_list(node.name, {"div", "section"})) return false;
  const NodeId first = node.first_child;
  return first != kNoNode && doc.node(first).kind == NodeKind::Text &&
         !mirl::text::trim_white_space(doc.node(first).text).empty();
}

// A line the site sets around a story rather than a sentence of it.
enum class Mark { None, Date, Credit, Pointer, Contents, Controls, Rights, Signup };

// A row of the page's controls and nothing else: a share row ("Facebook
// Twitter Whatsapp"), a gallery's buttons ("less", "more", "Caption Close"),
// the account bar ("Login Log Out").
bool control_row(std::string_view low) {
  static constexpr std::string_view kControls[] = {
      "share", "shares", "facebook", "twitter", "x", "google+", "whatsapp", "linkedin", "pinterest", "reddit",
      "telegram", "email", "e-mail", "mail", "print", "copy", "link", "tweet", "flipboard", "messenger", "sms",
      "less", "more", "caption", "close", "hide", "show", "expand", "previous", "next", "prev", "voltar", "back",
      "fullscreen", "enlarge", "toggle", "open", "image", "gallery", "login", "logout", "log", "sign", "register",
      "menu", "search", "this", "article", "story", "page", "on", "via", "in", "out", "up"};
  bool any_share = false;
  std::size_t words = 0;
  std::size_t i = 0;
  while (i < low.size()) {
    while (i < low.size() && (is_ws(low[i]) || low[i] == '|' || low[i] == ',' || low[i] == ':' || low[i] == '/')) ++i;
    const std::size_t start = i;
    while (i < low.size() && !(is_ws(low[i]) || low[i] == '|' || low[i] == ',' || low[i] == ':' || low[i] == '/')) ++i;
    if (i == start) break;
    const std::string_view w = low.substr(start, i - start);
    if (std::find(std::begin(kControls), std::end(kControls), w) == std::end(kControls)) return false;
    any_share = any_share || !in_list(w, {"this", "article", "story", "page", "on", "via", "open", "image", "link", "in",
                                          "out", "up", "log", "sign"});
    ++words;
  }
  // One word alone is a control only when it can be nothing else.
  return any_share && (words >= 2 || in_list(low, {"share", "print", "tweet"}));
}

// A link that moves about the page or the site rather than saying
// anything: "Read more »", "Back to top", "Skip to content", "See all".
bool page_link(std::string_view low) {
  for (bool cut = true; cut;) {
    cut = false;
    for (const std::string_view end : {"\u00bb", "\u203a", "\u2192", ">", "\u2026", "...", " ", "+"}) {
      if (low.size() > end.size() && low.ends_with(end)) {
        low.remove_suffix(end.size());
        cut = true;
      }
    }
  }
  return in_list(low, {"read more", "continue reading", "keep reading", "back to top", "skip to content",
                       "skip to main content", "see full bio", "see all", "view all", "show more", "load more",
                       "view author page", "previous post", "next post", "previous article", "next article",
                       "older posts", "newer posts"}) ||
         starts_with_word(low, {"view all posts by", "latest posts by", "more posts by", "see all posts by",
                                "view all articles by", "more articles by", "see all articles by"});
}

// The site's call to sign up for its letters ("Subscribe to our weekly
// newsletter", "By subscribing you agree to ...", "Thanks for subscribing").
bool signup_line(std::string_view low) {
  while (!low.empty() && !text::is_ascii_alpha(low.front())) low.remove_prefix(1);
  if (starts_with_word(low, {"by subscribing", "thank you for subscribing", "thanks for subscribing",
                             "was this newsletter forwarded", "thanks for signing up", "thank you for signing up"})) {
    return true;
  }
  // "By signing up, you agree to receive texts ...": the terms of a sign-up form.
  if (starts_with_word(low, {"by signing up"}) && contains_any(low, {"agree", "consent"})) return true;
  return starts_with_word(low, {"subscribe", "sign up", "signup", "join", "get"}) &&
         contains_any(low, {"newsletter", "mailing list"});
}

// The site's or the writer's call to follow them elsewhere ("Follow us on
// Telegram, Facebook and X for the latest news", "Join me on TikTok: ...").
bool follow_line(std::string_view low) {
  if (!starts_with_word(low, {"follow me on", "follow us on", "join me on", "join us on", "like us on", "find us on",
                              "connect with us on", "connect with me on", "join the facebook group",
                              "join our facebook group"})) {
    return false;
  }
  return contains_any(low, {"facebook", "instagram", "twitter", "tiktok", "youtube", "telegram", "linkedin",
                            "pinterest", "threads", "bluesky", "mastodon", "whatsapp"});
}

// The label a site sets over an advertisement in the story's flow.
bool ad_label(std::string_view low) {
  if (in_list(low, {"advertisement", "advertisements", "sponsored", "ad", "sponsored content"})) return true;
  return low.size() <= kAdLabelChars &&
         (starts_with_word(low, {"advertisement", "article continues below", "story continues below",
                                 "content continues below", "scroll to continue"}));
}

Mark story_mark(std::string_view raw) {
  const std::string_view t = mirl::text::trim_white_space(raw);
  if (t.empty() || t.size() > kRightsLineChars) return Mark::None;
  const std::string low = lower(t);
  // The publisher's rights line.
  if (low.starts_with("\u00a9") || low.starts_with("copyright") || low.find("all rights reserved") != std::string::npos) {
    return Mark::Rights;
  }
  if (signup_line(low)) return Mark::Signup;
  if (t.size() > kMarkLineChars) return Mark::None;
  // When it was written or changed, and how long it reads.
  if (starts_with_word(low, {"updated", "last updated", "published", "posted on", "originally published"})) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (date_at(t, i)) return Mark::Date;
    }
  }
  if (contains_any(low, {"min read", "mins read", "minute read", "minutes read", "min. read"}) && words_in(t) <= 12) {
    return Mark::Date;
  }
  // Who took the picture.
  if (starts_with_word(low, {"photo:", "photo by", "photos by", "photograph:", "photo credit", "photo credits",
                             "image:", "image source", "image credit", "image credits", "credit:"}) ||
      contains_any(low, {"getty images", "shutterstock", "istock"})) {
    if (words_in(t) <= 14) return Mark::Credit;
  }
  // A pointer to another story set in the flow.
  if (starts_with_word(low, {"related:", "also read:", "read more:", "read also:", "see also:", "more:", "recommended:",
                             "read next:", "related story:", "related article:"})) {
    return Mark::Pointer;
  }
  if (control_row(low)) return Mark::Controls;
  if (page_link(low) || follow_line(low)) return Mark::Controls;
  if (ad_label(low)) return Mark::Controls;
  if (low == "table of contents" || low.starts_with("table of contents ") || low == "contents" ||
      low == "in this article" || low == "jump to") {
    return Mark::Contents;
  }
  return Mark::None;
}

}  // namespace

// The lines a site sets around a story: its date and reading time, a
// picture's credit, a pointer to another story ("Related: ..."), the label
// of a table of contents, a row of share or gallery buttons, the
// publisher's rights line, and the writer's bio at its end (a paragraph that
// opens with the byline's name). Each goes with the block that holds it
// alone.
void drop_story_marks(Document& doc, NodeId container, std::optional<std::string_view> byline) {
  const std::vector<NodeId> order = order_below(doc, container);
  const std::size_t size = doc.arena_size();
  std::vector<std::uint32_t> text(size, 0), links(size, 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (node.kind == NodeKind::Text) {
      std::uint32_t commas = 0;
      measure_text(node.text, text[n], commas);
    } else if (html_element(node) && node.name == "a") {
      links[n] = text[n];
    }
    const NodeId parent = node.parent;
    if (parent == kNoNode) continue;
    text[parent] += text[n];
    links[parent] += links[n];
  }
  const std::uint32_t total = text[container];
  std::string name;
  if (byline) name = lower(collapse_whitespace(*byline));
  // The highest element that holds the line and nothing else.
  const auto holder = [&](NodeId n) {
    NodeId top = kNoNode;
    for (NodeId up = doc.node(n).parent; up != kNoNode && up != container && text[up] == text[n];
         up = doc.node(up).parent) {
      top = up;
    }
    return top;
  };
  std::vector<NodeId> drop;
  std::uint32_t before = 0;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode;) {
    const Node& node = doc.node(n);
    // Code is never a story's mark: a "print" in it is a call, not a button.
    if (html_element(node) && (node.name == "pre" || node.name == "code")) {
      before += text[n];
      n = doc.next_after_subtree(n, container);
      continue;
    }
    if (html_element(node) && bio_block(doc, n) && !name.empty() && text[n] <= kBioText && before * 2 >= total) {
      // "Mira Okonta is a reporter who covers ...", "Mira founded ...": the writer's bio.
      const std::string head = lower(collapse_whitespace(doc.text_content(n)));
      if (bio_opening(head, name)) {
        drop.push_back(n);
        before += text[n];
        n = doc.next_after_subtree(n, container);
        continue;
      }
    }
    // A row of controls, each its own link or button: the highest element
    // short enough to be one line, read with its words apart.
    if (html_element(node) && text[n] > 0 && text[n] <= kMarkLineChars && node.parent != kNoNode &&
        (node.parent == container || text[node.parent] > kMarkLineChars) && !is_heading_name(node.name)) {
      std::string words;
      for (NodeId t = doc.next_in_order(n, n); t != kNoNode; t = doc.next_in_order(t, n)) {
        if (doc.node(t).kind != NodeKind::Text) continue;
        words += doc.node(t).text;
        words += ' ';
      }
      if (control_row(lower(collapse_whitespace(words)))) {
        drop.push_back(n);
        n = doc.next_after_subtree(n, container);
        continue;
      }
    }
    if (node.kind == NodeKind::Text && text[n] > 0) {
      const Mark mark = story_mark(node.text);
      // A sign-up box goes whole: its line, its pitch and its form.
      if (mark == Mark::Signup) {
        NodeId box = kNoNode;
        for (NodeId up = node.parent; up != kNoNode && up != container && text[up] <= kSignupBoxText &&
                                      text[up] * 4 <= total;
             up = doc.node(up).parent) {
          box = up;
        }
        if (box != kNoNode) {
          drop.push_back(box);
          n = doc.next_after_subtree(box, container);
          continue;
        }
      }
      const NodeId top = mark == Mark::None ? kNoNode : holder(n);
      bool gone = false;
      if (top != kNoNode && !is_heading_name(doc.node(top).name)) {
        gone = mark != Mark::Pointer;
      } else if (top != kNoNode && mark == Mark::Contents) {
        gone = true;
      }
      // "Related: <a>the other story</a>": the label and a link filling the rest of its paragraph.
      if (mark == Mark::Pointer) {
        NodeId p = node.parent;
        while (p != kNoNode && p != container && !is_block_name(doc.node(p).name)) p = doc.node(p).parent;
        if (p != kNoNode && p != container && text[p] > text[n] && text[p] <= 2 * kMarkLineChars &&
            links[p] * 2 >= text[p] - text[n]) {
          drop.push_back(p);
          n = doc.next_after_subtree(p, container);
          continue;
        }
      }
      if (gone) {
        drop.push_back(top);
        n = doc.next_after_subtree(top, container);
        continue;
      }
      before += text[n];
    }
    n = doc.next_in_order(n, container);
  }
  for (const NodeId n : drop) {
    if (doc.node(n).parent != kNoNode) doc.remove(n);
  }
}

namespace {

constexpr std::uint32_t kPaywallLead = 100;  // characters of the story a paywall shows at the least

bool inline_name(std::string_view n) {
  return in_list(n, {"a", "span", "strong", "b", "em", "i", "small", "font", "label"});
}

}  // namespace

// The highest block holding no text but the line; none when the line's
// words are part of a longer one ("... a library written by ...").
NodeId line_block(const Document& doc, NodeId text_node, NodeId container, bool comments_end_it) {
  NodeId top = text_node;
  bool in_block = false;
  for (NodeId up = doc.node(text_node).parent; up != kNoNode && up != container; up = doc.node(up).parent) {
    const Node& n = doc.node(up);
    if (n.first_child != n.last_child && !story_end_line(doc.text_content(up), comments_end_it)) break;
    top = up;
    if (!inline_name(n.name)) in_block = true;
  }
  return in_block ? top : kNoNode;
}

// Removes `top` and all that follows it inside `container`: the rest of its
// own parent, and of every parent up to the container.
void cut_from(Document& doc, NodeId top, NodeId container) {
  std::vector<NodeId> after;
  for (NodeId x = top; x != container && x != kNoNode; x = doc.node(x).parent) {
    for (NodeId s = doc.node(x).next; s != kNoNode; s = doc.node(s).next) after.push_back(s);
  }
  for (const NodeId s : after) doc.remove(s);
  doc.remove(top);
}

void cut_at_paywall(Document& doc, NodeId container) {
  std::uint32_t before = 0, commas = 0;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
    const Node& node = doc.node(n);
    if (node.kind != NodeKind::Text) continue;
    if (before >= kPaywallLead && node.text.size() <= kEndLineChars && paywall_line(node.text)) {
      const NodeId top = line_block(doc, n, container, true);
      if (top == kNoNode) continue;
      cut_from(doc, top, container);
      return;
    }
    measure_text(node.text, before, commas);
  }
}

void drop_after_story_end(Document& doc, NodeId container, bool discussion) {
  const std::size_t total = text_length_below(doc, container);
  std::uint32_t before = 0, commas = 0;
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
    const Node& node = doc.node(n);
    if (node.kind != NodeKind::Text) continue;
    if (before * 3 >= total && node.text.size() <= kEndLineChars && story_end_line(node.text, !discussion)) {
      const NodeId top = line_block(doc, n, container, !discussion);
      if (top == kNoNode) {
        measure_text(node.text, before, commas);
        continue;
      }
      cut_from(doc, top, container);
      return;
    }
    measure_text(node.text, before, commas);
  }
}

}  // namespace mirl::reading::readable
