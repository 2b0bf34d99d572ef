/*
 * Filters HTML against fixed lists of elements, attributes, URL schemes and style declarations,
 * and turns Markdown notes into filtered HTML with a title, an excerpt and counts. Text input is
 * parsed into a tree, which sanitize_below edits in document order and serialises again;
 * sanitize_library_tree starts from a tree the caller has parsed and changes it. Two constant
 * lists are built on first use, one for library pages and one for notes that also admits checkbox
 * inputs. Style values are judged on a decoded copy, but the original text is what gets written.
 */
#include "mirl/reading/sanitize.hpp"

#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reading/sanitize_tree.hpp"
#include "util/html/dom.hpp"
#include "util/markdown.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

using html::Document;
using html::Namespace;
using html::NodeId;
using html::NodeKind;
using html::kNoNode;

// An element not named here loses its tags but keeps its children. The array size must match the
// list: a larger one would add empty names at the end.
constexpr std::array<std::string_view, 79> kElements = {
    "a",       "abbr",    "acronym", "area",    "article", "aside",      "audio",   "b",       "bdi",
    "bdo",     "blockquote", "br",   "caption", "center",  "cite",       "code",    "col",     "colgroup",
    "data",    "dd",      "del",     "details", "dfn",     "div",        "dl",      "dt",      "em",
    "figcaption", "figure", "footer", "h1",     "h2",      "h3",         "h4",      "h5",      "h6",
    "header",  "hgroup",  "hr",      "i",       "img",     "ins",        "kbd",     "li",      "map",
    "mark",    "nav",     "ol",      "p",       "pre",     "q",          "rp",      "rt",      "rtc",
    "ruby",    "s",       "samp",    "section", "small",   "source",     "span",    "strike",  "strong",
    "sub",     "summary", "sup",     "table",   "tbody",   "td",         "th",      "thead",   "time",
    "tr",      "tt",      "u",       "ul",      "var",     "video",      "wbr"};

struct ElementAttributes {
  std::string_view element;
  std::vector<std::string_view> attributes;
};

// Attributes allowed on one element beyond the generic ones. A row also allows its element,
// because AllowList inserts by key, so a new row here widens the element list too.
const std::vector<ElementAttributes>& element_attributes() {
  static const std::vector<ElementAttributes> table = {
      {"a", {"href", "hreflang"}},
      {"audio", {"src", "controls"}},
      {"bdo", {"dir"}},
      {"blockquote", {"cite"}},
      {"col", {"align", "char", "charoff", "span"}},
      {"colgroup", {"align", "char", "charoff", "span"}},
      {"del", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "loading", "src", "width"}},
      {"ins", {"cite", "datetime"}},
      {"ol", {"start"}},
      {"q", {"cite"}},
      {"source", {"src", "type"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"tbody", {"align", "char", "charoff"}},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
      {"thead", {"align", "char", "charoff"}},
      {"tr", {"align", "char", "charoff"}},
      {"video", {"src", "poster", "controls"}},
  };
  return table;
}

// Accepted on every allowed element; style values are still cut down by filter_style_value.
constexpr std::array<std::string_view, 3> kGenericAttributes = {"lang", "title", "style"};
constexpr std::array<std::string_view, 3> kUrlAttributes = {"href", "src", "poster"};
constexpr std::array<std::string_view, 25> kSchemes = {
    "bitcoin", "ftp", "ftps", "geo",    "http",   "https",       "im",  "irc", "ircs",
    "magnet",  "mailto", "mms", "mx",   "news",   "nntp",        "openpgp4fpr", "sip", "sms",
    "smsto",   "ssh", "tel",    "url",  "webcal", "wtai",        "xmpp"};

template <class List>
bool contains(const List& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Maps each allowed element to its own attributes. The keys and values are views of string
// literals, so nothing is copied and nothing can dangle.
class AllowList {
 public:
  explicit AllowList(bool note) {
    // Looking up the key is what inserts it, with an empty set: the element is allowed but has no
    // attributes of its own yet.
    for (auto e : kElements) elements_[e];
    for (const auto& row : element_attributes()) {
      for (auto a : row.attributes) elements_[row.element].insert(a);
    }
    // The tasklist extension used by markdown_to_html renders its checkboxes as input elements,
    // which would otherwise be unwrapped.
    if (note) elements_["input"] = {"type", "checked", "disabled"};
  }

  bool allows_element(std::string_view name) const { return elements_.contains(name); }
  // Says yes to a generic attribute whatever the element is, so the element has to be checked
  // first, as sanitize_below does.
  bool allows_attribute(std::string_view element, std::string_view attr) const {
    if (contains(kGenericAttributes, attr)) return true;
    auto it = elements_.find(element);
    return it != elements_.end() && it->second.contains(attr);
  }

 private:
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> elements_;
};

// The local static is built once, even with several threads calling, and is constant afterwards,
// so it can be shared without a lock.
const AllowList& library_list() {
  static const AllowList list(false);
  return list;
}
const AllowList& note_list() {
  static const AllowList list(true);
  return list;
}

using text::ascii_iequals;

// Rebuilds the attribute list of an element that has already been allowed.
void filter_attributes(Document& doc, NodeId id, const AllowList& list) {
  const std::string element = doc.node(id).name;
  auto& attrs = doc.attributes(id);
  std::vector<html::Attribute> kept;
  kept.reserve(attrs.size());
  for (html::Attribute& a : attrs) {
    if (!list.allows_attribute(element, a.name)) continue;
    // The attribute stays even when no declaration survives; its value is then empty.
    if (ascii_iequals(a.name, "style")) a.value = filter_style_value(a.value);
    if (contains(kUrlAttributes, a.name)) {
      const std::optional<std::string> scheme = html::url_scheme_of(a.value);
      // A value without a scheme, such as a relative path, is kept. One with an unlisted scheme,
      // such as data, loses the attribute while the element stays.
      if (scheme && !contains(kSchemes, *scheme)) continue;
    }
    kept.push_back(std::move(a));
  }
  // rel is not on the list for links, so one from the input was dropped in the loop and this is
  // the only one.
  if (element == "a") kept.push_back({"rel", "noopener noreferrer"});
  attrs = std::move(kept);
}

// Works on the children of `root` in place and serialises them.
std::string sanitize_below(Document& doc, NodeId root, const AllowList& list) {
  NodeId id = doc.node(root).first_child;
  while (id != kNoNode) {
    const html::Node& n = doc.node(id);
    // Tested before the allow-list and in any namespace: unwrapping a script or style, even one
    // inside SVG, would leave its source behind as text.
    if (n.kind == NodeKind::Comment ||
        (n.kind == NodeKind::Element && (n.name == "script" || n.name == "style"))) {
      // The next node is looked up before the removal, while this one still has its place in the
      // tree; the subtree is skipped because it goes as well.
      const NodeId next = doc.next_after_subtree(id, root);
      doc.remove(id);
      id = next;
    } else if (n.kind == NodeKind::Element && (n.ns != Namespace::Html || !list.allows_element(n.name))) {
      // Foreign elements go too: what is kept must read back as the same HTML.
      const NodeId next = n.first_child != kNoNode ? n.first_child : doc.next_after_subtree(id, root);
      // The children take the place of the node, and the walk goes on with the first of them, so
      // each is tested in its turn. A form around a paragraph leaves just the paragraph.
      doc.unwrap(id);
      id = next;
    } else {
      if (n.kind == NodeKind::Element) filter_attributes(doc, id, list);
      id = doc.next_in_order(id, root);
    }
  }
  return html::serialize(doc, root);
}

std::string sanitize(std::string_view input, const AllowList& list) {
  if (input.empty()) return {};
  Document doc = html::parse_fragment(input);
  return sanitize_below(doc, doc.root(), list);
}

// ---- style declarations ----

int hex_value(char c) {
  // -1 means no hex digit, which is how css_test_copy finds the end of an escape.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Zero, surrogates and values above U+10FFFF become U+FFFD, as CSS asks for such escapes. U+2713
// takes the three-byte branch and gives E2 9C 93.
void append_utf8(std::string& out, char32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The declaration as a CSS reader sees it: escapes decoded, comments gone
// (an unclosed one runs to the end), ASCII lower-cased.
std::string css_test_copy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // A backslash that is the last character has nothing to escape and is copied as it is.
    if (c == '\\' && i + 1 < s.size()) {
      std::size_t j = i + 1;
      // The loop below takes six hex digits at most, so the value stays within FFFFFF and cannot
      // overflow.
      char32_t cp = 0;
      while (j < s.size() && j - i - 1 < 6 && hex_value(s[j]) >= 0) cp = cp * 16 + static_cast<char32_t>(hex_value(s[j++]));
      if (j > i + 1) {
        // One white space after the digits belongs to the escape, and CR LF counts as one. "\75
        // rl(" therefore reads as "url(".
        if (j < s.size() && text::is_ascii_ws(s[j])) {
          j += (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n') ? 2 : 1;
        }
        append_utf8(out, cp);
        i = j;
      } else {
        std::size_t len = text::decode_at(s, i + 1).len;
        out.append(s.substr(i + 1, len));
        i += 1 + len;
      }
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // The search starts behind the opening pair, so its star cannot serve for the closing one as
      // well.
      const std::size_t close = s.find("*/", i + 2);
      i = close == std::string_view::npos ? s.size() : close + 2;
      continue;
    }
    out += c;
    ++i;
  }
  // Lower-casing comes last so that letters produced by escapes are folded too: "\55 RL(" ends as
  // "url(".
  html::ascii_lower(out);
  return out;
}

// ---- characters ----

std::string_view first_chars(std::string_view s, std::size_t n) {
  // Counts decoded characters, not bytes, so the cut does not fall inside one. A shorter text
  // comes back whole, and the result is a view into it.
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) pos += text::decode_at(s, pos).len;
  return s.substr(0, pos);
}

std::uint32_t char_count(std::string_view s) {
  std::uint32_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); pos += text::decode_at(s, pos).len) ++count;
  return count;
}

// Lines cut at "\n", a "\r" before it dropped.
template <class F>
void for_each_line(std::string_view s, F&& f) {
  // The callback returns false to stop early. A final line break adds no empty last line, and
  // empty text makes no call.
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? s.size() : end + 1;
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(line)) return;
    start = next;
  }
}

// Removes a leading run of any of these characters in any order, not one fixed prefix.
void drop_leading(std::string_view& s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
}

// The option lets raw HTML in the note through, so the result has to pass sanitize before use, as
// it does in render_note.
std::string markdown_to_html(std::string_view markdown) {
  return markdown::render_html(markdown, CMARK_OPT_UNSAFE, {"table", "strikethrough", "tasklist"});
}

}  // namespace

std::string build_html_sanitizer(std::string_view html) { return sanitize(html, library_list()); }

std::string sanitize_library_tree(html::Document& doc, html::NodeId scope) {
  return sanitize_below(doc, scope, library_list());
}

bool is_safe_style_declaration(std::string_view declaration) {
  const std::string_view trimmed = text::trim_white_space(declaration);
  // Empty pieces come from doubled or trailing semicolons and are dropped this way.
  if (trimmed.empty()) return false;
  // All tests below run on the decoded copy, since an escape or a comment could hide a word from a
  // plain search.
  const std::string copy = css_test_copy(trimmed);
  if (copy.starts_with('@')) return false;
  // Searched anywhere in the declaration, not just at the start of the value.
  for (std::string_view bad : {"url(", "image-set(", "expression(", "javascript:", "-moz-binding"}) {
    if (copy.find(bad) != std::string::npos) return false;
  }
  // Without a colon the whole piece counts as the name and the value is empty.
  const std::size_t colon = copy.find(':');
  const std::string_view whole = copy;
  const std::string_view name = text::trim_white_space(whole.substr(0, colon));
  const std::string_view value =
      colon == std::string::npos ? std::string_view() : text::trim_white_space(whole.substr(colon + 1));
  if (name == "position") {
    // "!" ends a word too: "fixed!important" is fixed.
    std::size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && (text::is_ascii_ws(value[i]) || value[i] == '!')) ++i;
      // The word runs from i to j. Trailing separators leave an empty word, which matches nothing
      // and ends the loop.
      std::size_t j = i;
      while (j < value.size() && !text::is_ascii_ws(value[j]) && value[j] != '!') ++j;
      if (value.substr(i, j - i) == "fixed") return false;
      i = j;
    }
  }
  return true;
}

// Judges each piece between semicolons alone: "color: red; position: fixed; margin: 0" comes back
// as "color: red; margin: 0".
std::string filter_style_value(std::string_view value) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = value.find(';', start);
    const std::string_view piece = value.substr(start, semi == std::string_view::npos ? value.npos : semi - start);
    if (is_safe_style_declaration(piece)) {
      if (!out.empty()) out += "; ";
      out += text::trim_white_space(piece);
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

// Strips the Markdown marks at the start of lines and joins the rest with single spaces. "- [x]
// buy milk" loses the dash, then the checkbox, then the space, and gives "buy milk".
std::string note_plain_text(std::string_view markdown) {
  std::string out;
  bool fence = false;
  for_each_line(markdown, [&](std::string_view line) {
    std::string_view t = text::trim_white_space(line);
    // Either marker switches the state, so a fence left open hides everything after it.
    if (t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~"))) {
      fence = !fence;
      return true;
    }
    // Headings are left out here because note_title reads them from the Markdown itself.
    if (fence || t.starts_with('#') || t.starts_with("---")) return true;
    drop_leading(t, "-*+>");
    t = text::trim_white_space_start(t);
    while (t.starts_with("[ ]")) t.remove_prefix(3);
    while (t.starts_with("[x]")) t.remove_prefix(3);
    drop_leading(t, "[]");
    t = text::trim_white_space(t);
    if (!t.empty()) {
      if (!out.empty()) out += ' ';
      out += t;
    }
    return true;
  });
  return out;
}

// Takes the first heading with any text, up to 60 characters, then the first 40 characters of the
// plain text, then a fixed title, so the result is not empty.
std::string note_title(std::string_view markdown, std::string_view plain) {
  std::string title;
  for_each_line(markdown, [&](std::string_view line) {
    // Only a heading names the note; other lines leave it to the plain text.
    std::string_view t = text::trim_white_space(line);
    if (!t.starts_with('#')) return true;
    drop_leading(t, "#");
    t = text::trim_white_space(t);
    if (t.empty()) return true;
    title = first_chars(t, 60);
    return false;
  });
  if (!title.empty()) return title;
  if (!plain.empty()) return std::string(first_chars(plain, 40));
  return "(随记)";
}

RenderedNote render_note(std::string_view markdown) {
  RenderedNote note;
  note.content_html = sanitize(markdown_to_html(markdown), note_list());
  const std::string plain = note_plain_text(markdown);
  note.title = note_title(markdown, plain);
  note.excerpt = first_chars(plain, 120);
  // Counts the characters of the raw Markdown, marks and line breaks included.
  note.word_count = char_count(markdown);
  // Rounds up at 400 characters a minute: 400 gives 1 and 401 gives 2. An empty note would give 0
  // and is raised to 1.
  note.reading_minutes = std::max<std::uint32_t>(1, (note.word_count + 399) / 400);
  return note;
}

}  // namespace mirl::reading
