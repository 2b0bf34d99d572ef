#include "reading/readable/extractor.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "mirl/reading/html_text.hpp"
#include "mirl/reading/html_to_markdown.hpp"
#include "mirl/url.hpp"
#include "reading/readable/metadata.hpp"
#include "reading/readable/postprocess.hpp"
#include "util/html/dom.hpp"
#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

using html::Document;
using html::kNoNode;
using html::Namespace;
using html::Node;
using html::NodeId;
using html::NodeKind;

// Visits the nodes below `root` in document order; `visit` answers whether
// to go on below the node it is given.
template <class Visit>
void walk_below(const Document& doc, NodeId root, Visit visit) {
  for (NodeId n = doc.next_in_order(root, root); n != kNoNode;) {
    n = visit(n) ? doc.next_in_order(n, root) : doc.next_after_subtree(n, root);
  }
}

// Below this much text a try counts as a miss and looser rules get a turn.
constexpr std::size_t kEnoughText = 500;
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
// Headings that make a page of links a list of headed items.
constexpr int kHeadedItems = 5;
// Text outside links that a page of links needs to be kept whole.
constexpr std::size_t kLinkPageText = 200;
// Fewer characters than this make a form a control rather than a wrapper.
constexpr std::uint32_t kSmallForm = 200;
// A paragraph of at least this many characters, few of them links, is prose.
constexpr std::uint32_t kProseText = 80;
// This much prose below a link-heavy block makes it a wrapper of content.
constexpr std::uint32_t kWrapperProse = 400;
// Comments with this many times the words of the rest of the page, and at
// least kThreadText characters, make the page a thread.
constexpr std::uint64_t kThreadGain = 20;
constexpr std::uint64_t kThreadText = 2000;
// Scored ancestors of a paragraph.
constexpr int kAncestorLevels = 5;

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view s) {
  std::string out(s);
  html::ascii_lower(out);
  return out;
}

bool html_element(const Node& n) { return n.kind == NodeKind::Element && n.ns == Namespace::Html; }

bool is_block_name(std::string_view n) {
  return in_list(n, {"address", "article", "aside", "blockquote", "dd", "details", "div", "dl", "dt", "fieldset",
                     "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main",
                     "nav", "ol", "p", "pre", "section", "table", "tbody", "thead", "tfoot", "tr", "td", "th", "ul",
                     "figcaption", "caption", "summary"});
}

bool is_heading_name(std::string_view n) {
  return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6';
}

// Elements whose content is never article text. A form is not one of
// them: forums and whole sites put their posts inside one.
bool is_dropped_name(std::string_view n) {
  return in_list(n, {"script", "style", "template", "input", "button", "select", "textarea", "iframe",
                     "object", "embed", "applet", "link", "meta", "title", "canvas", "dialog", "frameset", "frame"});
}

bool is_embed_name(std::string_view n) { return in_list(n, {"video", "audio", "embed", "object", "iframe"}); }

// Characters of a text with each run of white space counted once, and its
// commas (the CJK ones too).
void measure_text(std::string_view s, std::uint32_t& length, std::uint32_t& commas) {
  bool in_space = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (is_ws(static_cast<char>(c))) {
      if (!in_space) ++length;
      in_space = true;
      continue;
    }
    in_space = false;
    if ((c & 0xC0) != 0x80) ++length;
    if (c == ',') {
      ++commas;
    } else if (c == 0xEF && s.substr(i, 3) == "\xEF\xBC\x8C") {  // U+FF0C
      ++commas;
    } else if (c == 0xE3 && s.substr(i, 3) == "\xE3\x80\x81") {  // U+3001
      ++commas;
    }
  }
}

std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The element's text with white space collapsed, or nothing when it passes `limit` characters.
std::optional<std::string> short_text(const Document& doc, NodeId id, std::size_t limit) {
  std::string raw;
  std::size_t visited = 0;
  for (NodeId n = doc.next_in_order(id, id); n != kNoNode; n = doc.next_in_order(n, id)) {
    // A short text has few nodes; a big subtree is no byline or short paragraph.
    if (++visited > limit * 8) return std::nullopt;
    if (doc.node(n).kind != NodeKind::Text) continue;
    raw += doc.node(n).text;
    if (raw.size() > limit * 4 + 64) return std::nullopt;
  }
  std::string text = collapse_whitespace(raw);
  if (char_count(text) > limit) return std::nullopt;
  return text;
}

// The element's text with a space where a line break or a block splits it
// ("News<br>Product" reads as two words).
std::string spaced_text(const Document& doc, NodeId id) {
  std::string out;
  for (NodeId n = doc.next_in_order(id, id); n != kNoNode;) {
    const Node& node = doc.node(n);
    // A control in a heading ("Copy item path") says what it does, not
    // what the heading is; a style or a script shows no words at all.
    if (html_element(node) && (node.name == "button" || node.name == "style" || node.name == "script" ||
                               node.name == "template")) {
      n = doc.next_after_subtree(n, id);
      continue;
    }
    if (node.kind == NodeKind::Text) {
      out += node.text;
    } else if (html_element(node) && (node.name == "br" || is_block_name(node.name))) {
      out += ' ';
    }
    n = doc.next_in_order(n, id);
  }
  return out;
}

const std::string& attr_or_empty(const Document& doc, NodeId id, std::string_view name) {
  static const std::string kEmpty;
  const std::string* v = doc.attribute(id, name);
  return v != nullptr ? *v : kEmpty;
}

// ---- class and id words ----

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

// Runs of letters and digits.
std::vector<std::string_view> tokens_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t start = i;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The poster's card and signature beside a forum post; the writer's bio
// under an article. Left out of the content, but read for the byline first.
bool card_words(std::string_view words) {
  if (contains_any(words, {"article", "body", "content", "main"})) return false;
  return contains_any(words, {"signature", "userextras", "user-extras", "userinfo", "user-info", "userdetails",
                              "user-details", "postprofile", "author-bio", "authorbio", "author-box", "authorbox",
                              "about-author", "about-the-author"});
}

// Class words that hide their block: "hidden" itself (unless a word such
// as "md:block" shows it again on a wider screen) and the hidden-on-desktop
// words of page builders. Words that clip ("overflow-hidden"), hide a label
// or hide a part for another view ("quick-add-hidden") do not.
bool hiding_word(std::string_view words) {
  bool hidden = false;
  std::size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && is_ws(words[i])) ++i;
    const std::size_t start = i;
    while (i < words.size() && !is_ws(words[i])) ++i;
    const std::string_view word = words.substr(start, i - start);
    if (word == "hidden" || word.ends_with("hidden-desktop")) hidden = true;
    const std::size_t colon = word.find(':');
    if (colon != std::string_view::npos && colon > 0 && colon + 1 < word.size() && word.substr(colon + 1) != "hidden") {
      const std::string_view shown = word.substr(colon + 1);
      if (in_list(shown, {"block", "flex", "grid", "inline", "inline-block", "inline-flex", "table", "contents"})) {
        return false;
      }
    }
  }
  return hidden;
}

// The lead block of a landing page (its "hero", often named a banner too)
// holds the page's heading and its opening words.
bool lead_words(std::string_view words) {
  if (words.find("hero") == std::string_view::npos) return false;
  return std::ranges::any_of(tokens_of(words), [](std::string_view t) {
    return t.starts_with("hero") || t.ends_with("hero") || t.find("herobanner") != std::string_view::npos;
  });
}

// On a discussion (a forum thread, a question and its answers) the
// comments are what the reader came for.
bool comment_words(std::string_view words) { return contains_any(words, {"comment", "disqus", "combx", "com-"}); }

// Class and id (lower case) of a block that is rarely the article.
bool unlikely_words(std::string_view words, bool comments_are_content = false) {
  if (words.empty()) return false;
  if (contains_any(words, {"article", "body", "content", "main"}) || lead_words(words)) return false;
  if (!comments_are_content && contains_any(words, {"comment", "disqus"})) return true;
  if (contains_any(words, {"sidebar", "footer", "menu", "share", "related", "popup", "cookie", "consent",
                           "banner", "breadcrumb", "pagination", "pager", "social", "sponsor", "newsletter",
                           "subscribe", "gdpr", "masthead", "skyscraper", "shoutbox", "promo"})) {
    return true;
  }
  for (std::string_view t : tokens_of(words)) {
    // "nav", "navbar", "navigation", "navmenu", but not "navsource" or "navy".
    const bool nav = t == "nav" || t == "navi" || t.starts_with("navbar") || t.starts_with("navigation") ||
                     t.starts_with("navmenu") || t.starts_with("navlink") || t.starts_with("navlist");
    if (nav || t.starts_with("advert") || t == "ad" || t == "ads") return true;
  }
  return hiding_word(words);
}

int weight_of(std::string_view cls, std::string_view id, bool comments_are_content = false) {
  int w = 0;
  for (const std::string_view raw : {cls, id}) {
    if (raw.empty()) continue;
    const std::string s = lower(raw);
    if (comments_are_content && comment_words(s)) {
      w += 25;
    } else if (hiding_word(s) || (contains_any(s, {"banner"}) && !lead_words(s)) ||
               contains_any(s, {"combx", "comment", "com-", "contact", "footer", "masthead", "media", "meta",
                                "outbrain", "promo", "related", "scroll", "share", "shoutbox", "sidebar",
                                "skyscraper", "sponsor", "shopping", "tags", "widget"})) {
      w -= 25;
    }
    if (contains_any(s, {"article", "body", "content", "entry", "hentry", "h-entry", "main", "page", "pagination",
                         "post", "text", "blog", "story"})) {
      w += 25;
    }
  }
  return w;
}

// A collapsed part of the page's own widgets (an accordion's answer, a tab
// that is not the first) waits for a click: its text is the page's.
bool collapsed_panel(const Document& doc, NodeId id) {
  const std::string role = lower(attr_or_empty(doc, id, "role"));
  if (role == "tabpanel" || role == "region") return true;
  const std::string words = lower(attr_or_empty(doc, id, "class") + " " + attr_or_empty(doc, id, "id"));
  for (std::string_view t : tokens_of(words)) {
    if (in_list(t, {"tab", "tabs", "tabpanel", "panel", "accordion", "collapse", "collapsible", "faq", "faqs",
                    "answer", "expandable"})) {
      return true;
    }
  }
  return false;
}

bool hidden_element(const Document& doc, NodeId id, bool keep_hidden) {
  bool hidden = !keep_hidden && doc.attribute(id, "hidden") != nullptr;
  if (const std::string* a = doc.attribute(id, "aria-hidden"); a != nullptr && lower(*a) == "true") hidden = true;
  if (const std::string* style = doc.attribute(id, "style"); style != nullptr && !hidden) {
    std::string s;
    for (char c : *style) {
      if (!is_ws(c)) s += c;
    }
    html::ascii_lower(s);
    hidden = s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos;
    // A part streamed in waits hidden at the top of the body (or of the
    // main region) for the script that shows it.
    const NodeId parent = doc.node(id).parent;
    if (hidden && keep_hidden && parent != kNoNode &&
        (doc.is_element(parent, "body") || doc.is_element(parent, "main") ||
         lower(attr_or_empty(doc, parent, "role")) == "main")) {
      hidden = false;
    }
  }
  return hidden && !collapsed_panel(doc, id);
}

bool looks_like_byline(const Document& doc, NodeId id) {
  const std::string rel = lower(attr_or_empty(doc, id, "rel"));
  const std::string itemprop = lower(attr_or_empty(doc, id, "itemprop"));
  if (rel.find("author") != std::string::npos || itemprop.find("author") != std::string::npos) return true;
  const std::string words = lower(attr_or_empty(doc, id, "class") + " " + attr_or_empty(doc, id, "id"));
  return contains_any(words, {"byline", "author", "writtenby", "username"});
}

// Inside a byline block, the author's own element or link names the author
// ("By <a>Name</a> · date", "<a>name</a> <span>Joined 2021</span>").
std::optional<std::string> name_in_byline(const Document& doc, NodeId block) {
  NodeId link = kNoNode;
  for (NodeId n = doc.next_in_order(block, block); n != kNoNode; n = doc.next_in_order(n, block)) {
    if (doc.node(n).kind != NodeKind::Element) continue;
    const std::string rel = lower(attr_or_empty(doc, n, "rel"));
    const std::string itemprop = lower(attr_or_empty(doc, n, "itemprop"));
    if (rel.find("author") != std::string::npos || itemprop == "author" || itemprop == "name") {
      if (auto t = short_text(doc, n, 99); t && !t->empty()) return t;
    }
    if (link == kNoNode && doc.is_element(n, "a")) link = n;
  }
  if (link == kNoNode) return std::nullopt;
  auto t = short_text(doc, link, 99);
  return t && !t->empty() ? t : std::nullopt;
}

bool discussion_type(std::string_view itemtype) {
  return contains_any(itemtype, {"DiscussionForumPosting", "QAPage", "schema.org/Question", "schema.org/Answer",
                                 "schema.org/Comment"});
}

// A question or an answer of a question page (not a comment on one).
bool post_type(std::string_view itemtype) {
  return contains_any(itemtype, {"schema.org/Question", "schema.org/Answer"});
}

std::size_t text_length_below(const Document& doc, NodeId id) {
  std::uint32_t length = 0, commas = 0;
  for (NodeId t = doc.next_in_order(id, id); t != kNoNode; t = doc.next_in_order(t, id)) {
    if (doc.node(t).kind == NodeKind::Text) measure_text(doc.node(t).text, length, commas);
  }
  return length;
}

// The name in a byline as the page writes it: without a leading "By" or
// "Written by" (often glued to the name when the markup split them) and
// without the date or "Published on ..." that follows it.
std::optional<std::string> author_of_byline(std::string_view byline) {
  std::string s = collapse_whitespace(byline);
  const std::string low = lower(s);
  for (std::string_view prefix : {"written by", "authored by", "posted by", "words by", "story by", "author:",
                                  "author", "by:", "by"}) {
    if (!low.starts_with(prefix)) continue;
    const std::size_t end = prefix.size();
    // "By Name", "ByName", "Author: Name", but not "Byron" or "Authority".
    const bool glued = end < s.size() && s[end] >= 'A' && s[end] <= 'Z';
    if (end == s.size() || s[end] == ' ' || s[end] == ':' || prefix.ends_with(':') || glued) {
      s = collapse_whitespace(std::string_view(s).substr(end));
      if (!s.empty() && s.front() == ':') s = collapse_whitespace(std::string_view(s).substr(1));
      break;
    }
  }
  static constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March", "April", "May", "June",
                                                               "July", "August", "September", "October",
                                                               "November", "December"};
  std::size_t cut = std::string::npos;
  for (std::string_view mark : {"Published", "Updated", "Posted on", "Last updated"}) {
    cut = std::min(cut, s.find(mark));
  }
  // "Name - June 12, 2025", "Name-2025/4/29", "Name · 3 min read"
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '-' && s[i] != '|' && s.compare(i, 2, "\u00b7") != 0) continue;
    std::size_t j = i + (s[i] == '-' || s[i] == '|' ? 1 : 2);
    while (j < s.size() && s[j] == ' ') ++j;
    const bool digit = j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]));
    const bool month = std::any_of(kMonths.begin(), kMonths.end(), [&](std::string_view m) {
      const std::size_t after = j + m.size();
      return s.compare(j, m.size(), m) == 0 && (after == s.size() || !std::isalpha(static_cast<unsigned char>(s[after])));
    });
    if (digit || month) {
      cut = std::min(cut, i);
      break;
    }
  }
  if (cut != std::string::npos) s = collapse_whitespace(std::string_view(s).substr(0, cut));
  while (!s.empty() && (s.back() == ',' || s.back() == '-' || s.back() == '|')) {
    s.pop_back();
    s = collapse_whitespace(s);
  }
  if (s.empty()) return std::nullopt;
  return s;
}

// ---- the page once parsed ----

struct Page {
  Document doc;
  NodeId body = kNoNode;
  PageMetadata meta;
  std::vector<std::uint8_t> unlikely;  // per node
  std::vector<std::int16_t> weight;    // per element
  bool any_unlikely = false;
  bool any_weight = false;
  bool discussion = false;  // a thread, whose comments are its content
  std::vector<NodeId> commented;  // elements whose class or id speaks of comments
  std::vector<NodeId> posts;  // on a question page, the bodies of the question and its answers
  std::size_t hidden_text = 0;  // characters in the hidden blocks left out
  NodeId byline_node = kNoNode;        // the element the byline was read from
  std::optional<std::string> content_byline;
};

bool furniture_role(std::string_view role) {
  return in_list(role, {"menu", "menubar", "complementary", "navigation", "alert", "alertdialog", "dialog"});
}

// On a discussion, the blocks named after comments are weighed and kept as content.
void comments_as_content(Page& p) {
  const Document& doc = p.doc;
  for (const NodeId c : p.commented) {
    const std::string& cls = attr_or_empty(doc, c, "class");
    const std::string& id = attr_or_empty(doc, c, "id");
    p.weight[c] = static_cast<std::int16_t>(weight_of(cls, id, true));
    const std::string& name = doc.node(c).name;
    if (p.unlikely[c] && !in_list(name, {"nav", "aside", "footer"}) &&
        !furniture_role(lower(attr_or_empty(doc, c, "role")))) {
      p.unlikely[c] = unlikely_words(lower(cls + " " + id), true);
    }
  }
  p.any_weight = true;
}

// Reads the metadata and removes what never belongs to an article, in one walk.
// `keep_hidden`: blocks with the hidden attribute, and blocks hidden by their
// style at the top of the body or the main region, are read like any other.
// `host`: the page's address's host, which its titles may name; `home`: the
// address is the site's root.
Page prepare(std::string_view html, bool keep_hidden, std::string_view host, bool home) {
  Page p;
  p.doc = html::parse_document(html);
  Document& doc = p.doc;
  p.unlikely.assign(doc.arena_size(), 0);
  p.weight.assign(doc.arena_size(), 0);
  std::vector<std::uint8_t> under_unlikely(doc.arena_size(), 0);
  std::vector<std::uint8_t> in_content(doc.arena_size(), 0);
  std::vector<NodeId> forms;
  std::vector<NodeId> commented;  // elements whose class or id speaks of comments
  bool discussion = false;
  std::vector<std::uint8_t> in_page_header(doc.arena_size(), 0);
  // The nearest microdata item around each node: 1 a question or an
  // answer, 2 anything else (a comment on one of them, a person).
  std::vector<std::uint8_t> item(doc.arena_size(), 0);
  bool question_page = false;
  std::vector<NodeId> bodies;
  MetadataCollector meta;
  meta.set_host(host, home);
  const NodeId root = doc.root();
  NodeId n = doc.next_in_order(root, root);
  while (n != kNoNode) {
    const Node& node = doc.node(n);
    if (node.kind == NodeKind::Comment) {
      const NodeId next = doc.next_after_subtree(n, root);
      doc.remove(n);
      n = next;
      continue;
    }
    if (node.kind != NodeKind::Element) {
      n = doc.next_in_order(n, root);
      continue;
    }
    if (node.ns == Namespace::Svg && node.name == "svg") {
      const NodeId next = doc.next_after_subtree(n, root);
      doc.remove(n);
      n = next;
      continue;
    }
    if (node.ns == Namespace::Html) {
      const std::string& name = node.name;
      if (name == "meta") {
        meta.add_meta(doc.attribute(n, "property"), doc.attribute(n, "name"), doc.attribute(n, "content"));
      } else if (name == "title") {
        meta.add_title_element(doc.text_content(n));
      } else if (name == "script" && lower(std::string(mirl::text::trim_white_space(attr_or_empty(doc, n, "type")))) ==
                                         "application/ld+json") {
        meta.add_json_ld(doc.text_content(n));
      }
      const bool dropped = is_dropped_name(name);
      if (dropped || hidden_element(doc, n, keep_hidden)) {
        if (!dropped) p.hidden_text += text_length_below(doc, n);
        const NodeId next = doc.next_after_subtree(n, root);
        doc.remove(n);
        n = next;
        continue;
      }
      if (name == "body" && p.body == kNoNode) p.body = n;
      if (name == "form") forms.push_back(n);
      const std::string& cls = attr_or_empty(doc, n, "class");
      const std::string& id = attr_or_empty(doc, n, "id");
      p.weight[n] = static_cast<std::int16_t>(weight_of(cls, id));
      p.any_weight = p.any_weight || p.weight[n] != 0;
      const std::string words = lower(cls + " " + id);
      if (!words.empty() && comment_words(words)) commented.push_back(n);
      if (!in_list(name, {"html", "body", "article", "main"})) {
        const std::string role = lower(attr_or_empty(doc, n, "role"));
        p.unlikely[n] = in_list(name, {"nav", "aside", "footer"}) ||
                        furniture_role(role) ||
                        unlikely_words(words);
      }
      const std::string* type = doc.attribute(n, "itemtype");
      if (type != nullptr) {
        discussion = discussion || discussion_type(*type);
        question_page = question_page || type->find("schema.org/QAPage") != std::string::npos;
        item[n] = post_type(*type) ? 1 : 2;
      } else if (node.parent != kNoNode) {
        item[n] = item[node.parent];
      }
      if (item[n] == 1 && node.parent != kNoNode && item[node.parent] == 1 && type == nullptr &&
          lower(attr_or_empty(doc, n, "itemprop")) == "text") {
        bodies.push_back(n);
      }
      p.any_unlikely = p.any_unlikely || p.unlikely[n];
      const NodeId parent = node.parent;
      under_unlikely[n] = p.unlikely[n] || (parent != kNoNode && under_unlikely[parent]);
      // A page's own header (not one of an article or the main region) holds its logo.
      in_content[n] = in_list(name, {"article", "main"}) || (parent != kNoNode && in_content[parent]);
      in_page_header[n] = (name == "header" && !in_content[n]) || (parent != kNoNode && in_page_header[parent]);
      if (name == "h1" && meta.wants_h1()) meta.add_h1(spaced_text(doc, n), under_unlikely[n] || in_page_header[n]);
      if (p.byline_node == kNoNode && !under_unlikely[n] && looks_like_byline(doc, n)) {
        if (auto text = short_text(doc, n, 99); text && !text->empty()) {
          p.byline_node = n;
          p.content_byline = name_in_byline(doc, n).value_or(std::move(*text));
        }
      }
    }
    n = doc.next_in_order(n, root);
  }
  // A form with next to no words is a control (a search box, a sign-in, a
  // sort order); a larger one wraps the page's posts and stays.
  for (const NodeId f : forms) {
    std::uint32_t length = 0, commas = 0;
    for (NodeId t = doc.next_in_order(f, f); t != kNoNode && length < kSmallForm; t = doc.next_in_order(t, f)) {
      if (doc.node(t).kind == NodeKind::Text) measure_text(doc.node(t).text, length, commas);
    }
    if (length < kSmallForm) doc.remove(f);
  }
  if (p.body == kNoNode) p.body = root;
  // A question and its answers, marked as such: their bodies are the page's
  // content, without the votes, the posters' cards and the comments on them.
  if (question_page && bodies.size() >= 2) {
    // Outermost bodies still in the page (a small form removed above takes
    // its bodies with it), in page order.
    std::vector<std::uint8_t> is_body(doc.arena_size(), 0);
    for (const NodeId b : bodies) is_body[b] = 1;
    walk_below(doc, p.body, [&](NodeId n) {
      if (is_body[n]) p.posts.push_back(n);
      return !is_body[n];
    });
    if (p.posts.size() < 2) p.posts.clear();
  }
  p.meta = meta.finish();
  p.discussion = discussion || meta.discussion();
  p.commented = std::move(commented);
  if (p.discussion) comments_as_content(p);
  // A byline from the metadata leaves the page's own byline element in the content.
  if (p.meta.byline) p.byline_node = kNoNode;
  return p;
}

struct Flags {
  bool strip_unlikely = true;
  bool weight_classes = true;
  bool clean_conditionally = true;
};

// Text, link text and commas of every node, summed bottom-up over `order`
// (a pre-order list below `scope`).
struct Lengths {
  std::vector<std::uint32_t> text, links, commas;
  std::vector<std::uint8_t> has_block;

  void compute(const Document& doc, const std::vector<NodeId>& order) {
    const std::size_t size = doc.arena_size();
    text.assign(size, 0);
    links.assign(size, 0);
    commas.assign(size, 0);
    has_block.assign(size, 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const NodeId n = *it;
      const Node& node = doc.node(n);
      if (node.kind == NodeKind::Text) {
        measure_text(node.text, text[n], commas[n]);
      } else if (html_element(node) && node.name == "a") {
        links[n] = text[n];
      }
      if (node.parent == kNoNode) continue;
      text[node.parent] += text[n];
      links[node.parent] += links[n];
      commas[node.parent] += commas[n];
      if (html_element(node) && is_block_name(node.name)) has_block[node.parent] = 1;
    }
  }

  double link_density(NodeId n) const { return text[n] == 0 ? 0.0 : static_cast<double>(links[n]) / text[n]; }
};

bool main_element(const Document& doc, NodeId n) {
  return doc.is_element(n, "main") || lower(attr_or_empty(doc, n, "role")) == "main";
}

// The page's footer, its cookie notice or a dialog: never the content
// however much text it holds.
bool closing_block(const Document& doc, NodeId n) {
  if (in_list(doc.node(n).name, {"footer", "nav", "aside"})) return true;
  const std::string words = lower(attr_or_empty(doc, n, "class") + " " + attr_or_empty(doc, n, "id"));
  return contains_any(words, {"cookie", "consent", "gdpr", "popup", "modal", "comment"});
}

// A cookie or consent notice. (A dialog is not always one: shops keep a
// product's details in a sheet that opens over the page.)
bool notice_block(const Document& doc, NodeId n) {
  const std::string words = lower(attr_or_empty(doc, n, "class") + " " + attr_or_empty(doc, n, "id"));
  return contains_any(words, {"cookie", "consent", "gdpr", "onetrust"});
}

// A block whose words say footer or hidden is a wrapper of the content only
// when the page's heading or main region is inside it.
bool footer_words(const Document& doc, NodeId n) {
  const std::string words = lower(attr_or_empty(doc, n, "class") + " " + attr_or_empty(doc, n, "id"));
  return words.find("footer") != std::string::npos || hiding_word(words);
}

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

// A block named after the page's navigation, a sidebar, a filter or a
// poster's card, or given the role of one.
bool place_words(const Document& doc, NodeId n) {
  const std::string words = lower(attr_or_empty(doc, n, "class") + " " + attr_or_empty(doc, n, "id"));
  if (card_words(words) || contains_any(words, {"sidebar", "filter", "breadcrumb"})) return true;
  if (furniture_role(lower(attr_or_empty(doc, n, "role")))) return true;
  return std::ranges::any_of(tokens_of(words), [](std::string_view t) {
    return t == "nav" || t.starts_with("navbar") || t.starts_with("navigation") || t.ends_with("nav");
  });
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

// Copies the chosen nodes below `container` of `out`, leaving out unlikely
// blocks (when stripped) and the byline element.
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

std::vector<NodeId> order_below(const Document& doc, NodeId scope) {
  std::vector<NodeId> order;
  for (NodeId n = doc.next_in_order(scope, scope); n != kNoNode; n = doc.next_in_order(n, scope)) order.push_back(n);
  return order;
}

std::optional<std::uint32_t> dimension(const Document& doc, NodeId id, std::string_view name) {
  const std::string* v = doc.attribute(id, name);
  if (v == nullptr) return std::nullopt;
  std::uint32_t out = 0;
  const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  if (ec != std::errc() || ptr == v->data()) return std::nullopt;
  return out;
}

std::string resolve(std::string_view value, const url::Url& base) {
  const std::string_view v = mirl::text::trim_white_space(value);
  if (v.empty() || v.front() == '#') return std::string(value);
  if (const auto scheme = html::url_scheme_of(v); scheme && *scheme != "http" && *scheme != "https") {
    return std::string(value);
  }
  auto resolved = url::parse(v, base);
  return resolved ? resolved->href() : std::string(value);
}

std::string resolve_srcset(std::string_view value, const url::Url& base) {
  if (value.find("data:") != std::string_view::npos) return std::string(value);
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t end = value.find(',', i);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = mirl::text::trim_white_space(value.substr(i, end - i));
    if (!item.empty()) {
      const std::size_t space = item.find_first_of(" \t\n\r\f");
      const std::string_view address = item.substr(0, space);
      if (!out.empty()) out += ", ";
      out += resolve(address, base);
      if (space != std::string_view::npos) {
        out += ' ';
        out += mirl::text::trim_white_space(item.substr(space));
      }
    }
    i = end + 1;
  }
  return out;
}

// Enters every node below `scope` in order and leaves every element after its children.
template <class Enter, class Leave>
void walk(const Document& doc, NodeId scope, Enter enter, Leave leave) {
  NodeId n = doc.node(scope).first_child;
  while (n != kNoNode) {
    enter(n);
    if (doc.node(n).first_child != kNoNode) {
      n = doc.node(n).first_child;
      continue;
    }
    while (n != kNoNode && n != scope) {
      leave(n);
      if (doc.node(n).next != kNoNode) {
        n = doc.node(n).next;
        break;
      }
      n = doc.node(n).parent;
    }
    if (n == scope) break;
  }
}

// The article's text, one line per block.
std::string text_lines(const Document& doc, NodeId scope) {
  // Each line collapsed as soon as it ends, so the text is never held a
  // second time with its line breaks; a line inside one text node is read
  // where it is.
  std::string out;
  std::string line;  // the line so far, when it spans several nodes
  const auto emit = [&](std::string_view raw) {
    const std::string collapsed = collapse_whitespace(raw);
    if (collapsed.empty()) return;
    if (!out.empty()) out += '\n';
    out += collapsed;
  };
  const auto end_line = [&] {
    emit(line);
    line.clear();
  };
  const auto add = [&](std::string_view s) {
    for (std::size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n')) {
      if (line.empty()) {
        emit(s.substr(0, nl));
      } else {
        line.append(s.substr(0, nl));
        end_line();
      }
      s.remove_prefix(nl + 1);
    }
    line.append(s);
  };
  const auto breaks = [&](NodeId n) {
    const Node& node = doc.node(n);
    return html_element(node) && (is_block_name(node.name) || node.name == "br");
  };
  walk(
      doc, scope,
      [&](NodeId n) {
        if (doc.node(n).kind == NodeKind::Text) add(doc.node(n).text);
        else if (breaks(n)) end_line();
      },
      [&](NodeId n) {
        if (breaks(n)) end_line();
      });
  end_line();
  return out;
}

struct Candidate {
  Document doc;
  NodeId container = kNoNode;
  std::size_t text_length = 0;
  bool usable = false;
  bool cleaned_conditionally = false;  // a block went by the clutter rules
  bool links_only = false;             // kept only because nothing else was
};

// The page's main region: the main element (or role main) with the most
// text, when it holds enough of it; else the body.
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

// Scored: the best-scoring block and its siblings. Wide: the main region
// without its furniture. Whole: the main region with its lists of links, the
// last resort for a page that is mostly links (a listing, a link board).
enum class Method { Scored, Wide, Whole, Posts };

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
  } else if (method != Method::Scored) {
    const NodeId region = main_region(p, len);
    if (static_cast<double>(len.text[region]) <= beat) return out;
    for (NodeId c = p.doc.node(region).first_child; c != kNoNode; c = p.doc.node(c).next) chosen.push_back(c);
    if (method == Method::Wide) boilerplate = furniture(p, order, len);
  } else {
    chosen = choose_nodes(p, order, len, flags);
  }

  Document& doc = out.doc;
  const NodeId container = doc.create_element("div");
  doc.append_child(doc.root(), container);
  out.container = container;
  copy_chosen(p, chosen, flags, boilerplate, doc, container);

  const std::vector<NodeId> all = order_below(doc, container);
  Counts counts;
  counts.compute(doc, all);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (!html_element(node)) continue;
    const int weight = flags.weight_classes
                           ? weight_of(attr_or_empty(doc, n, "class"), attr_or_empty(doc, n, "id"), p.discussion)
                           : 0;
    bool drop = false;
    if (is_heading_name(node.name)) {
      drop = weight < 0;
    } else if (node.name == "p") {
      drop = counts.text[n] == 0 && counts.img[n] == 0 && counts.embed[n] == 0;
    } else if (method == Method::Scored && flags.clean_conditionally && node.parent != container &&
               in_list(node.name, {"div", "section", "table", "ul", "ol", "aside", "header", "footer", "nav", "form"})) {
      // The chosen blocks themselves stay: they are the article.
      if (!(node.name == "table" && counts.data_table[n] > 0)) drop = clutter(doc, n, container, counts, weight);
    }
    if (drop) {
      out.cleaned_conditionally = out.cleaned_conditionally || !(is_heading_name(node.name) || node.name == "p");
      remove_counted(doc, counts, n, container);
    }
  }
  out.text_length = counts.text[container];
  const std::size_t plain = counts.text[container] - std::min(counts.text[container], counts.links[container]);
  out.usable = method == Method::Whole ? plain >= kLinkPageText
                                      : plain >= kMinArticleText && counts.link_density(container) <= 0.5;
  return out;
}

// Whether the page shows a heading of its own, or is a list of headed
// items (cards whose titles are headings).
// A block that repeats an earlier block's text word for word (the mobile
// copy of a section, a carousel's cloned slides, a quoted post) is left
// out. Code, tables and definition lists repeat on purpose, and so do the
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
  // From the last node back, so a node's children come in right to left
  // and each is folded in front of what its parent holds so far.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const NodeId n = *it;
    const Node& node = doc.node(n);
    if (html_element(node) && in_list(node.name, {"pre", "code", "table", "dl"})) kept_as_is[n] = 1;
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
    if (!same_as_parent && !seen.emplace(hash[n] ^ (static_cast<std::uint64_t>(length[n]) << 40), n).second) {
      repeated.push_back(n);
      n = doc.next_after_subtree(n, container);
      continue;
    }
    n = doc.next_in_order(n, container);
  }
  for (const NodeId n : repeated) doc.remove(n);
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

// Each try drops one rule; the first with enough text wins, else the longest.
// A try that drops a rule which changed nothing in the last one run would
// give the same candidate again (which never replaces the best), so it is
// skipped: on a large page each try copies the chosen tree. Then the whole
// main region, when it holds far more.
std::optional<Candidate> best_candidate(const Page& page) {
  std::optional<Candidate> best;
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
    const bool shown = whole.usable || (whole.text_length >= kLinkPageText && has_heading(whole.doc, whole.container));
    if (shown && (!best || static_cast<double>(whole.text_length) > kWholeGain * static_cast<double>(best->text_length))) {
      best = std::move(whole);
    }
  }
  return best;
}

}  // namespace

ReadableArticle extract_readable(std::string_view html, std::optional<std::string_view> base_url,
                                 const ReadableOptions& options) {
  std::optional<ContentTree> unused;
  return extract_readable(html, base_url, options, unused);
}

ReadableArticle extract_readable(std::string_view html, std::optional<std::string_view> base_url,
                                 const ReadableOptions& options, std::optional<ContentTree>& postprocessed) {
  postprocessed.reset();
  std::optional<url::Url> base;
  if (base_url) {
    auto parsed = url::parse(*base_url);
    if (!parsed) return {};
    base = std::move(*parsed);
  }
  const std::string_view host = base ? std::string_view(base->host) : std::string_view();
  const bool home = base && base->path == "/";
  Page page = prepare(html, false, host, home);
  find_thread(page);
  keep_wrapping_blocks(page);
  std::optional<Candidate> best = best_candidate(page);
  // Pages streamed in parts keep finished parts in hidden blocks until a
  // script moves them into place: when those hold the text, read them.
  const std::size_t found = best && !best->links_only ? best->text_length : 0;
  if (found < kEnoughText && page.hidden_text >= kEnoughText && page.hidden_text > 2 * found) {
    Page shown = prepare(html, true, host, home);
    find_thread(shown);
    keep_wrapping_blocks(shown);
    std::optional<Candidate> again = best_candidate(shown);
    if (again && again->text_length > found) {
      best = std::move(again);
      page = std::move(shown);
    }
  }
  // The page's tree is done with: it goes before the content is rendered.
  page.doc = Document();
  std::vector<std::uint8_t>().swap(page.unlikely);
  std::vector<std::int16_t>().swap(page.weight);
  if (!best) {
    ReadableArticle none;
    none.page_title = page.meta.title;
    return none;
  }

  Document& doc = best->doc;
  const NodeId container = best->container;
  drop_repeated_blocks(doc, container);
  ReadableArticle a;
  a.title = page.meta.title;
  a.page_title = page.meta.title;
  a.byline = page.meta.byline ? page.meta.byline : page.content_byline;
  if (a.byline) a.byline = author_of_byline(*a.byline);
  if (a.byline) a.byline = tidy_author(*a.byline);
  a.site_name = page.meta.site_name;
  a.image = page.meta.image;

  // Addresses resolved, inline style dropped; the first real image kept as written.
  for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
    const Node& node = doc.node(n);
    if (!html_element(node)) continue;
    if (!options.keep_inline_style) doc.remove_attribute(n, "style");
    if (node.name == "img" && !a.image) {
      const std::string* src = doc.attribute(n, "src");
      const auto w = dimension(doc, n, "width");
      const auto h = dimension(doc, n, "height");
      const bool small = (w && *w < 100) || (h && *h < 100);
      if (src != nullptr && !src->empty() && !src->starts_with("data:") && !small) a.image = *src;
    }
    for (html::Attribute& attr : doc.attributes(n)) {
      if (!base) break;
      if (attr.name == "href" || attr.name == "src" || attr.name == "poster") {
        attr.value = resolve(attr.value, *base);
      } else if (attr.name == "srcset") {
        attr.value = resolve_srcset(attr.value, *base);
      }
    }
  }

  a.content = html::serialize(doc, container);
  std::string text = text_lines(doc, container);
  if (page.meta.excerpt) {
    a.excerpt = page.meta.excerpt;
  } else {
    for (NodeId n = doc.next_in_order(container, container); n != kNoNode; n = doc.next_in_order(n, container)) {
      if (!doc.is_element(n, "p")) continue;
      std::string first = collapse_whitespace(doc.text_content(n));
      if (!first.empty()) {
        a.excerpt = std::move(first);
        break;
      }
    }
  }
  // A post that is its heading alone (a link shared with its title) keeps
  // the heading: the pass would leave nothing to read.
  const bool heading_alone = a.title && text.size() <= 2 * a.title->size() + 64 &&
                            collapse_whitespace(text) == collapse_whitespace(*a.title);
  a.text = std::move(text);
  postprocess(doc, container, a.title && !heading_alone ? std::optional<std::string_view>(*a.title) : std::nullopt);
  if (options.markdown) {
    MarkdownOptions md;
    md.link_filter = options.markdown_link_filter;
    if (auto markdown = html_to_markdown(doc, container, md)) a.markdown = std::move(*markdown);
  }
  postprocessed = ContentTree{std::move(doc), container};
  return a;
}

}  // namespace mirl::reading::readable
