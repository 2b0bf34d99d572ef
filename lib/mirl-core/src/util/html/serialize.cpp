/*
 * Writes a subtree back to HTML text and reads the scheme of a URL. The serializer follows the
 * tree's links without recursion: start tags are written on the way down, and the end tag of an
 * element with children on the climb out of it. Only what lies below the given node is written,
 * not its own tags.
 */
#include <algorithm>
#include <initializer_list>
#include <string>

#include "util/html/dom.hpp"
#include "util/text.hpp"

namespace mirl::html {
namespace {


// The list holds for HTML elements alone; an SVG or MathML element with one of these names still
// gets its end tag.
bool is_void(const Node& n) {
  return n.ns == Namespace::Html &&
         in_list(n.name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img",
                          "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Text under these is written as it is (scripting counts as off, so noscript
// is escaped like any other element).
bool holds_raw_text(const Node& n) {
  return n.kind == NodeKind::Element && n.ns == Namespace::Html &&
         in_list(n.name, {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"});
}

// Appends runs of plain characters whole: a text-heavy page is mostly such runs.
void escape(std::string& out, std::string_view s, bool attribute) {
  const std::string_view special = attribute ? std::string_view("&<>\"\xC2") : std::string_view("&<>\xC2");
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = s.find_first_of(special, i);
    if (at == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, at - i));
    i = at + 1;
    switch (s[at]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Reached for attribute values only, since the set used for text leaves quotes out.
      case '"': out += "&quot;"; break;
      default:  // \xC2
        if (i < s.size() && s[i] == '\xA0') {
          out += "&nbsp;";
          ++i;
        } else {
          out += '\xC2';
        }
    }
  }
}

void start_tag(std::string& out, const Node& n) {
  out += '<';
  out += n.name;
  for (const Attribute& a : n.attributes) {
    out += ' ';
    out += a.name;
    out += "=\"";
    escape(out, a.value, true);
    out += '"';
  }
  out += '>';
}

void end_tag(std::string& out, const Node& n) {
  out += "</";
  out += n.name;
  out += '>';
}

}  // namespace

std::string serialize(const Document& doc, NodeId scope) {
  std::string out;
  NodeId id = doc.node(scope).first_child;
  while (id != kNoNode) {
    const Node& n = doc.node(id);
    bool descend = false;
    switch (n.kind) {
      case NodeKind::Element:
        start_tag(out, n);
        // Leaves `descend` false, so a void element gets no end tag and children it may have are
        // not written.
        if (is_void(n)) break;
        if (n.first_child != kNoNode) {
          // The end tag has to wait until the climb below leaves the last child.
          descend = true;
        } else {
          end_tag(out, n);
        }
        break;
      case NodeKind::Text:
        // Only the direct parent decides: text in a script is copied as it is, because escaping
        // would change the script.
        if (n.parent != kNoNode && holds_raw_text(doc.node(n.parent))) {
          out += n.text;
        } else {
          escape(out, n.text, false);
        }
        break;
      case NodeKind::Comment:
        out += "<!--";
        out += n.text;
        out += "-->";
        break;
      case NodeKind::Document:
        break;
    }
    if (descend) {
      id = n.first_child;
      continue;
    }
    // Climb until a next sibling, closing the elements left behind.
    while (id != kNoNode && doc.node(id).next == kNoNode) {
      // Reaching the scope ends the loop before end_tag runs, so no end tag is written without its
      // start tag.
      id = doc.node(id).parent;
      if (id == scope || id == kNoNode) {
        id = kNoNode;
        break;
      }
      end_tag(out, doc.node(id));
    }
    if (id != kNoNode) id = doc.node(id).next;
  }
  return out;
}

std::optional<std::string> url_scheme_of(std::string_view value) {
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!value.empty() && c0_or_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && c0_or_space(value.back())) value.remove_suffix(1);
  std::string scheme;
  for (const char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // A colon with nothing before it names no scheme.
    if (c == ':') return scheme.empty() ? std::nullopt : std::optional<std::string>(scheme);
    // Digits, "+", "-" and "." count only after a first letter, so "1a:" has no scheme.
    const bool more = text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
    if (!text::is_ascii_alpha(c) && !(more && !scheme.empty())) return std::nullopt;
    scheme += text::ascii_lower(c);
  }
  // The text ended without a colon, so the URL is relative.
  return std::nullopt;
}

}  // namespace mirl::html
