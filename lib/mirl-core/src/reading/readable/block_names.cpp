#include "reading/readable/block_names.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace mirl::reading::readable {
namespace {

// Runs of letters and digits.
std::vector<std::string_view> tokens_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !text::is_ascii_alnum(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && text::is_ascii_alnum(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

// Elements whose content is never article text. A form is not one of
// them: forums and whole sites put their posts inside one.
bool is_dropped_name(std::string_view n) {
  return in_list(n, {"script", "style", "template", "input", "button", "select", "textarea", "iframe",
                     "object", "embed", "applet", "link", "meta", "title", "canvas", "dialog", "frameset", "frame"});
}

bool is_embed_name(std::string_view n) { return in_list(n, {"video", "audio", "embed", "object", "iframe"}); }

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
    if (word == "hidden" || word == "hide" || word.ends_with("hidden-desktop")) hidden = true;
    // "hide show@medium": shown again on another screen.
    if (word.starts_with("show")) return false;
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
bool unlikely_words(std::string_view words, bool comments_are_content) {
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

int weight_of(std::string_view cls, std::string_view id, bool comments_are_content) {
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

bool discussion_type(std::string_view itemtype) {
  return contains_any(itemtype, {"DiscussionForumPosting", "QAPage", "schema.org/Question", "schema.org/Answer",
                                 "schema.org/Comment"});
}

// A question or an answer of a question page (not a comment on one).
bool post_type(std::string_view itemtype) {
  return contains_any(itemtype, {"schema.org/Question", "schema.org/Answer"});
}

bool furniture_role(std::string_view role) {
  return in_list(role, {"menu", "menubar", "complementary", "navigation", "alert", "alertdialog", "dialog"});
}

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

bool paywall_line(std::string_view text) {
  const std::string s = lower(mirl::text::trim_white_space(text));
  if (s.size() > 120) return false;
  return contains_any(s, {"to read the full story", "to read the full article", "to read this article",
                          "subscribe to read", "subscribe to continue reading", "subscribe to keep reading",
                          "unlock this article", "log in to read", "sign in to read"});
}

namespace {

// More lines that end a story (`s` lower case, its closing marks cut): a
// list of other stories named for a part of the site ("Trending stories in
// travel", "Related articles from the blog"), the notes and back matter
// under a paper, the site's own pitch and its publisher's message, its
// sign-in box, its call for the reader's own story, its accessibility tools,
// and the box asking what the reader thought.
bool site_part_heading(std::string_view s) {
  // The back matter of a paper, after its body.
  if (in_list(s, {"conflicts of interest", "conflict of interest", "competing interests",
                  "declaration of competing interest", "author contributions", "data availability statement",
                  "supplementary materials", "cite this article"})) {
    return true;
  }
  if (in_list(s, {"footnotes", "stay connected", "who we are", "have any questions", "have questions",
                  "get a free quote", "get a free quote today", "share your story", "accessibility toolbar",
                  "rate this article", "rate this post", "was this article helpful", "was this helpful",
                  "did you find this article helpful", "how was this issue"}) ||
      s.starts_with("already have an account")) {
    return true;
  }
  // "A message from Ada Varo, founder of the Valley Post": the publisher's blurb.
  if (s.starts_with("a message from ") && s.find(", ") != std::string_view::npos) return true;
  static constexpr std::string_view kOtherStories[] = {
      "related posts", "related stories", "related articles", "related news", "more stories", "more news",
      "more articles", "more posts", "latest news", "latest stories", "latest articles", "latest posts",
      "trending stories", "trending now", "top stories", "most read", "most popular", "recent posts", "popular posts"};
  constexpr std::size_t kPartName = 30;  // characters of the part's name at the most
  for (const std::string_view lead : kOtherStories) {
    if (!s.starts_with(lead)) continue;
    const std::string_view rest = s.substr(lead.size());
    for (const std::string_view join : {" in ", " on ", " from "}) {
      if (rest.starts_with(join) && rest.size() > join.size() && rest.size() - join.size() <= kPartName) return true;
    }
  }
  return false;
}

}  // namespace

bool story_end_line(std::string_view text, bool comments_end_it) {
  if (paywall_line(text)) return true;
  std::string s = lower(mirl::text::trim_white_space(text));
  for (bool cut = true; cut;) {
    cut = false;
    while (!s.empty() && (s.back() == ':' || s.back() == ',' || s.back() == ' ' || s.back() == '.' || s.back() == '!' ||
                          s.back() == '?')) {
      s.pop_back();
      cut = true;
    }
    if (s.ends_with("\u2026")) {
      s.resize(s.size() - 3);
      cut = true;
    }
  }
  if (in_list(s, {// share rows
                  "share this", "share this article", "share this post", "share this story", "share this recipe",
                  // who wrote, reviewed or tested it
                  "written by", "reviewed by", "about our expert", "meet the tester", "meet the testers",
                  "about the author", "about the authors", "about the reviewer", "about the writer",
                  // where the story's facts come from, told by the site
                  "how we reviewed this article", "article sources", "view article sources",
                  // other stories
                  "related posts", "you might also like", "you may also like", "more articles you might enjoy",
                  "explore more articles", "recommended for you", "related stories", "related articles",
                  "related news", "related content", "read next", "more stories", "more news", "latest news",
                  "latest stories", "most read", "most popular", "trending now", "top stories", "also in the news",
                  "in other news", "you may have missed", "don't miss", "editor's picks", "breaking news",
                  "you might also be interested in", "you may also be interested in", "more like this",
                  "related blog posts", "recent posts", "popular posts", "trending stories",
                  // the site's own pitch, and the way to its other posts
                  "contact us", "get in touch", "testimonials", "post navigation"}))
    return true;
  if (site_part_heading(s)) return true;
  // The readers' comments, unless the page is their thread.
  if (comments_end_it && in_list(s, {"comments", "leave a reply"})) return true;
  // "More from" and the site's or section's name, short as a heading.
  constexpr std::string_view kMoreFrom = "more from ";
  return s.starts_with(kMoreFrom) && s.size() > kMoreFrom.size() && s.size() - kMoreFrom.size() <= 30;
}

}  // namespace mirl::reading::readable
