// One pre-order walk over the tree with an explicit stack of open elements;
// every element is entered and left once, so nesting costs no native stack.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mirl/reading/html_to_markdown.hpp"
#include "reading/html_to_markdown/writer.hpp"
#include "util/html/dom.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

using html::Document;
using html::kNoNode;
using html::Namespace;
using html::Node;
using html::NodeId;
using html::NodeKind;
using markdown_out::is_html_space;
using markdown_out::Writer;

using text::ascii_istarts_with;

// The URL Standard's input cleaning: C0 controls and spaces trimmed, tabs
// and line breaks removed.
std::string cleaned_url(std::string_view value) {
  // The cast to unsigned keeps UTF-8 bytes of 0x80 and up from comparing as negative and being
  // trimmed as controls.
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!value.empty() && c0_or_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && c0_or_space(value.back())) value.remove_suffix(1);
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Drops these inside the address as well, so "ja\tvascript:x" comes out as "javascript:x";
    // other inner characters stay.
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// An address without a scheme, such as a relative one, is never blocked. Of the data addresses
// only those starting with "data:image/" pass, and that prefix is tested on the cleaned value so
// leading spaces do not hide it.
bool blocked_address(std::string_view value) {
  const std::optional<std::string> scheme = html::url_scheme_of(value);
  if (!scheme) return false;
  if (*scheme == "javascript" || *scheme == "vbscript") return true;
  return *scheme == "data" && !ascii_istarts_with(cleaned_url(value), "data:image/");
}

// A run of white space is only remembered, and written as one space when another character
// follows, so both ends come out trimmed: "  a \n b " gives "a b".
std::string collapse(std::string_view s) {
  std::string out;
  bool space = false;
  for (const char c : s) {
    if (is_html_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

bool in_names(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_block_name(std::string_view n) {
  return in_names(n, {"p", "div", "section", "article", "main", "header", "footer", "nav", "aside", "address",
                      "dl", "dt", "dd", "details", "summary", "form", "fieldset", "legend", "center", "hgroup",
                      "body", "html", "figure", "figcaption", "caption", "menu", "dir", "search", "output"});
}

// The language of `language-x` or `lang-x` in a class list.
std::string language_of(const std::string* classes) {
  if (classes == nullptr) return {};
  std::string_view rest = *classes;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // find_first_of gives npos for the last token; the min turns that into the rest of the string.
    const std::size_t end = std::min(rest.size(), rest.find_first_of(" \t\n\r\f"));
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    std::string_view lang;
    if (token.starts_with("language-")) {
      lang = token.substr(9);
    } else if (token.starts_with("lang-")) {
      lang = token.substr(5);
    } else {
      continue;
    }
    std::string out;
    for (const char c : lang) {
      // Only these characters reach the fence line, so "language-c++" gives "c++" while white
      // space and backticks are dropped. A token left empty by this does not end the search.
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '+' || c == '-' || c == '.' || c == '#';
      if (ok) out += c;
    }
    if (!out.empty()) return out;
  }
  return {};
}

// Pairs each enter() that returns true with one leave(), using stack_ to remember what has to be
// closed. It keeps references to the document and options, so both must outlive it, and run()
// works once because finishing the writer moves its output out.
class Converter {
 public:
  Converter(const Document& doc, const MarkdownOptions& options) : doc_(doc), options_(options) {}

  std::string run(NodeId scope) {
    walk(scope, kNoNode);
    return writer_.finish();
  }

 private:
  // The kind chosen in enter() decides what leave() undoes, so a new kind needs a case there.
  enum class Kind : std::uint8_t {
    Plain, Block, Heading, Quote, List, Item, Emphasis, Link, Media, Table, Row, Cell, Figure, Layout
  };
  enum Emph : std::uint8_t { kStrong, kEm, kDel, kEmphCount };

  struct Frame {
    Frame(NodeId i, Kind k) : id(i), kind(k) {}
    NodeId id;
    Kind kind;
    std::uint8_t emph = 0;     // Emphasis: which kind
    bool opened = false;       // Emphasis, Link, Media: delimiters pushed
    NodeId deferred = kNoNode; // Figure: the caption written after the image
    std::string media_text;  // Media: link text when there is no fallback
  };
  struct ListState {
    bool ordered;
    long next;
    // Output size when the list opened; item() compares against it to learn whether the list has
    // written anything yet.
    std::size_t written_at_start;
    bool any_item = false;
  };
  struct TableState {
    std::vector<std::vector<std::string>> rows;
    // True while further cells belong to the last entry of rows.
    bool row_open = false;
  };

  // Walks the children of `scope`, or only the node `single` when given.
  void walk(NodeId scope, NodeId single) {
    // The frames below this mark belong to an outer walk, because leave() starts a nested one for
    // a figure's caption; only frames above it are closed here.
    const std::size_t base = stack_.size();
    NodeId id = single != kNoNode ? single : doc_.node(scope).first_child;
    while (id != kNoNode) {
      const bool descend = enter(id);
      if (descend && doc_.node(id).first_child != kNoNode) {
        id = doc_.node(id).first_child;
        continue;
      }
      // An element without children is left at once; otherwise leave() runs when the climb below
      // comes back up to it.
      if (descend) leave();
      // Climb to the next sibling, leaving the elements walked through.
      while (true) {
        // Tested before the sibling step, so a walk of one node never runs on into the nodes after
        // it.
        if (id == single) {
          id = kNoNode;
          break;
        }
        if (doc_.node(id).next != kNoNode) {
          id = doc_.node(id).next;
          break;
        }
        id = doc_.node(id).parent;
        // The scope itself was never entered, so reaching it ends the walk without a leave().
        if (id == kNoNode || id == scope) {
          id = kNoNode;
          break;
        }
        leave();
      }
    }
    while (stack_.size() > base) leave();
  }

  // Handles the start of a node; true when its children are to be walked
  // (a frame is then pushed and leave() runs after them).
  bool enter(NodeId id) {
    const Node& n = doc_.node(id);
    if (n.kind == NodeKind::Text) {
      writer_.text(n.text);
      return false;
    }
    if (n.kind != NodeKind::Element) return false;
    // Comes before the namespace test, so scripts and styles inside SVG or MathML are dropped too.
    if (in_names(n.name, {"script", "style"})) return false;
    // Foreign elements only pass their text through; an SVG "title" or "a" must not match the HTML
    // names below.
    if (n.ns != Namespace::Html) return push(id, Kind::Plain);
    const std::string& name = n.name;

    if (in_names(name, {"template", "head", "title", "meta", "link", "noscript", "iframe", "object", "embed",
                        "canvas", "source", "track", "wbr", "area", "map", "param"})) {
      return false;
    }
    // Skips the caption on the normal pass. leave() pops the figure's frame before walking the
    // caption, so this test no longer matches on the second visit.
    if (!stack_.empty() && stack_.back().kind == Kind::Figure && stack_.back().deferred == id) return false;
    if (name == "br") {
      writer_.hard_break();
      return false;
    }
    if (name == "hr") {
      writer_.rule();
      return false;
    }
    if (name == "img") {
      image(id);
      return false;
    }
    if (name == "input") {
      const std::string* type = doc_.attribute(id, "type");
      // A prefix match plus a length of 8 amounts to a comparison with "checkbox" that ignores
      // case.
      if (type != nullptr && ascii_istarts_with(*type, "checkbox") && type->size() == 8) {
        // Written raw because text() would escape the brackets.
        writer_.raw(doc_.attribute(id, "checked") != nullptr ? "[x]" : "[ ]");
        writer_.space();
      }
      return false;
    }
    if (name == "pre") {
      pre(id);
      return false;
    }
    if (in_names(name, {"code", "kbd", "samp", "tt"})) {
      // Takes the subtree as plain text and does not descend, since markup inside a code span
      // would show literally.
      code_span(doc_.text_content(id));
      return false;
    }
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      // Must come before the content is walked: it ends the previous block and sets the level that
      // the next flush uses.
      writer_.begin_heading(name[1] - '0');
      return push(id, Kind::Heading);
    }
    if (name == "blockquote") {
      writer_.open_quote();
      return push(id, Kind::Quote);
    }
    if (name == "ul" || name == "ol") return list(id, name == "ol");
    if (name == "li") return item(id);
    if (in_names(name, {"strong", "b"})) return emphasis(id, kStrong, "**");
    if (in_names(name, {"em", "i"})) return emphasis(id, kEm, "*");
    if (in_names(name, {"del", "s", "strike"})) return emphasis(id, kDel, "~~");
    if (name == "a") return link(id);
    if (name == "video" || name == "audio") return media(id);
    if (name == "table" || name == "tr" || name == "td" || name == "th") return table_part(id, name);
    if (name == "figure") return figure(id);
    if (is_block_name(name)) {
      // Separates the text before the element from its content; leave() does the same at the end.
      writer_.end_block();
      return push(id, Kind::Block);
    }
    return push(id, Kind::Plain);
  }

  bool push(NodeId id, Kind kind) {
    stack_.push_back({id, kind});
    return true;
  }

  void leave() {
    // Moved out and popped first, because the figure case below walks again and pushes onto the
    // same stack.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    switch (f.kind) {
      case Kind::Plain: break;
      case Kind::Block:
      case Kind::Heading: writer_.end_block(); break;
      case Kind::Quote:
      case Kind::Item: writer_.close_container(); break;
      case Kind::List:
        writer_.end_block();
        lists_.pop_back();
        break;
      case Kind::Emphasis:
        // Every emphasis frame counts down, but only the one that opened the delimiters closes
        // them.
        --emph_depth_[f.emph];
        if (f.opened) writer_.close_inline();
        break;
      case Kind::Link:
        --link_depth_;
        if (f.opened) writer_.close_inline();
        break;
      case Kind::Media:
        if (f.opened) {
          // Nested inlines are closed by now, so this asks about the media's own link. With no
          // fallback content the address becomes the link text; without it the unwritten opener
          // would vanish along with the link.
          if (!writer_.inline_written()) writer_.text(f.media_text);
          writer_.close_inline();
          --link_depth_;
        }
        break;
      case Kind::Table: {
        // The rows were held back until here, so text found in the table but outside its cells,
        // such as a caption, has already been written above it.
        TableState t = std::move(tables_.back());
        tables_.pop_back();
        writer_.table(t.rows);
        break;
      }
      case Kind::Layout:
        writer_.end_block();
        layouts_.pop_back();
        break;
      case Kind::Row:
        // A cell that follows without a row of its own then starts a new one.
        if (!tables_.empty()) tables_.back().row_open = false;
        break;
      case Kind::Cell: {
        std::string cell = writer_.end_cell();
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        // rows.back() exists because table_part() opens a row before it pushes a cell frame.
        if (!tables_.empty()) tables_.back().rows.back().push_back(std::move(cell));
        break;
      }
      case Kind::Figure:
        writer_.end_block();
        if (f.deferred != kNoNode) {
          // While this is raised figure() defers nothing, so the nested walk cannot start another
          // and native recursion stays one level deep.
          ++deferring_;
          walk(kNoNode, f.deferred);
          --deferring_;
        }
        break;
    }
  }

  // ---- lists ----

  bool list(NodeId id, bool ordered) {
    writer_.end_block();
    long start = 1;
    if (const std::string* s = doc_.attribute(id, "start"); ordered && s != nullptr) {
      char* end = nullptr;
      const long v = std::strtol(s->c_str(), &end, 10);
      // No digits leaves end at the start, and negative or larger values are refused; all of these
      // keep 1. The bound is the nine digits Markdown allows in a list number. "5abc" counts from
      // 5.
      if (end != s->c_str() && v >= 0 && v <= 999999999) start = v;
    }
    // Right under an item's text, except an ordered list not starting at 1:
    // that one cannot interrupt a paragraph.
    if (!stack_.empty() && stack_.back().kind == Kind::Item && writer_.item_started() && (!ordered || start == 1)) {
      // Turns the blank line just requested into a plain line break, so a nested list sits
      // directly below "- a".
      writer_.tight_item_start();
    }
    // Taken after end_block(), so the text before the list is already counted in the size.
    lists_.push_back({ordered, start, writer_.written()});
    return push(id, Kind::List);
  }

  bool item(NodeId id) {
    // A cell is a single line and cannot hold list markers, so the item only becomes spaced text.
    if (writer_.in_cell()) {
      writer_.end_block();
      return push(id, Kind::Block);
    }
    std::string marker = "- ";
    // An item outside a list of its own is a bullet: an ordered item cannot
    // start a list under a paragraph unless it counts from 1.
    const NodeId parent = doc_.node(id).parent;
    // The parent is checked as well as lists_, because the innermost open list may belong to an
    // ancestor further up.
    const bool in_list = parent != kNoNode && (doc_.is_element(parent, "ul") || doc_.is_element(parent, "ol"));
    if (in_list && !lists_.empty()) {
      ListState& l = lists_.back();
      // Siblings are joined tightly only once the list has written something. If the earlier items
      // were empty, the blank line before the list is still needed.
      if (l.any_item && writer_.written() > l.written_at_start) writer_.tight_item_start();
      l.any_item = true;
      if (l.ordered) {
        // Uses the number before counting on: start="3" gives "3. " and then "4. ". The count
        // stops at 999999999 so the marker never grows to ten digits.
        marker = std::to_string(l.next) + ". ";
        if (l.next < 999999999) ++l.next;
      }
    }
    writer_.open_item(marker);
    return push(id, Kind::Item);
  }

  // ---- inline ----

  bool emphasis(NodeId id, Emph e, const char* delimiter) {
    Frame f{id, Kind::Emphasis};
    f.emph = e;
    // Only the outermost element of a kind writes delimiters: a "b" inside a "strong" gives
    // "**x**", not "****x****". The count rises either way, to match leave().
    if (emph_depth_[e]++ == 0) {
      writer_.open_inline(delimiter, delimiter);
      f.opened = true;
    }
    stack_.push_back(std::move(f));
    return true;
  }

  std::string destination(std::string_view url) const {
    std::string dest = markdown_out::link_destination(url);
    if (writer_.in_cell()) {
      std::string out;
      for (const char c : dest) {
        // A bare pipe would end the table cell, so it is percent-encoded there.
        if (c == '|') out += "%7C"; else out += c;
      }
      return out;
    }
    return dest;
  }

  bool link(NodeId id) {
    const std::string* href = doc_.attribute(id, "href");
    // Without a usable address, or inside another link, the element turns plain: its text is kept
    // and only the link is lost. Markdown links cannot nest.
    if (href == nullptr || link_depth_ > 0 || (options_.link_filter && blocked_address(*href))) {
      return push(id, Kind::Plain);
    }
    std::string close = "](" + destination(cleaned_url(*href));
    if (const std::string* title = doc_.attribute(id, "title"); title != nullptr && !collapse(*title).empty()) {
      close += " \"";
      // Collapsing keeps the title on one line; a quote or backslash would otherwise end or alter
      // the quoted title, and a pipe would split a cell.
      for (const char c : collapse(*title)) {
        if (c == '"' || c == '\\' || (c == '|' && writer_.in_cell())) close += '\\';
        close += c;
      }
      close += '"';
    }
    close += ')';
    // Nothing is written until content arrives, so a link without content leaves no empty
    // brackets.
    writer_.open_inline("[", std::move(close));
    ++link_depth_;
    Frame f{id, Kind::Link};
    f.opened = true;
    stack_.push_back(std::move(f));
    return true;
  }

  void image(NodeId id) {
    const std::string* src = doc_.attribute(id, "src");
    if (src == nullptr) return;
    const std::string url = cleaned_url(*src);
    if (url.empty() || (options_.link_filter && blocked_address(*src))) return;
    std::string md = "![";
    if (const std::string* alt = doc_.attribute(id, "alt")) {
      std::string kept;
      for (const char c : collapse(*alt)) {
        // Brackets are dropped instead of escaped, and the other special characters are escaped
        // below. An image without alt text still gives "![](address)".
        if (c != '[' && c != ']') kept += c;
      }
      markdown_out::escape_text(kept, writer_.in_cell(), md);
    }
    md += "](";
    md += destination(url);
    md += ')';
    // Goes through raw(), which first writes any pending link opener; an image alone in a link
    // gives "[![alt](a.png)](b)".
    writer_.raw(md);
  }

  bool media(NodeId id) {
    const std::string* src = doc_.attribute(id, "src");
    if (src == nullptr || cleaned_url(*src).empty()) {
      src = nullptr;
      for (NodeId c = doc_.node(id).first_child; c != kNoNode; c = doc_.node(c).next) {
        // Only direct children count, and the first "source" that has a src attribute wins.
        if (doc_.is_element(c, "source")) {
          src = doc_.attribute(c, "src");
          if (src != nullptr) break;
        }
      }
    }
    // Returning false drops the fallback content together with the element, unlike a blocked link,
    // which keeps its text.
    if (src != nullptr && options_.link_filter && blocked_address(*src)) return false;
    Frame f{id, Kind::Media};
    if (src != nullptr && !cleaned_url(*src).empty() && link_depth_ == 0) {
      f.media_text = cleaned_url(*src);
      writer_.open_inline("[", "](" + destination(f.media_text) + ")");
      // Links in the fallback content then turn plain, as they would sit inside this one. leave()
      // lowers the count only for an opened frame.
      ++link_depth_;
      f.opened = true;
    }
    stack_.push_back(std::move(f));
    return true;
  }

  void code_span(std::string_view text) {
    // White space at the edges of the code moves outside the span as a pending space, so it still
    // separates words while the span itself is trimmed.
    if (!text.empty() && is_html_space(text.front())) writer_.space();
    std::string content = collapse(text);
    if (!content.empty()) {
      if (writer_.in_cell()) {
        std::string escaped;
        for (const char c : content) {
          // In a table row a pipe splits cells even within a code span, so it needs the backslash.
          if (c == '|') escaped += '\\';
          escaped += c;
        }
        content = std::move(escaped);
      }
      std::size_t longest = 0;
      for (std::size_t i = 0; i < content.size();) {
        if (content[i] != '`') {
          ++i;
          continue;
        }
        const std::size_t start = i;
        while (i < content.size() && content[i] == '`') ++i;
        longest = std::max(longest, i - start);
      }
      // One backtick more than the longest run inside, so no run in the content can close the
      // span: "a``b" is fenced with three.
      const std::string fence(longest + 1, '`');
      // A space keeps a backtick at either edge from joining the fence; a lone backtick is written
      // as "`` ` ``".
      const bool pad = content.front() == '`' || content.back() == '`';
      std::string md = fence;
      if (pad) md += ' ';
      md += content;
      if (pad) md += ' ';
      md += fence;
      writer_.raw(md);
    }
    if (!text.empty() && is_html_space(text.back())) writer_.space();
  }

  void pre(NodeId id) {
    std::string code;
    // Reads the subtree itself in document order, without enter(), so white space is kept and
    // nothing is escaped.
    for (NodeId c = doc_.next_in_order(id, id); c != kNoNode;) {
      const Node& n = doc_.node(c);
      if (n.kind == NodeKind::Text) {
        code += n.text;
      } else if (n.kind == NodeKind::Element && n.name == "br") {
        code += '\n';
      } else if (n.kind == NodeKind::Element && in_names(n.name, {"script", "style"})) {
        // Jumps past the whole subtree; the ordinary step would go on into the script's text.
        c = doc_.next_after_subtree(c, id);
        continue;
      }
      c = doc_.next_in_order(c, id);
    }
    if (writer_.in_cell()) {
      // A fenced block needs lines of its own, which a cell lacks, so the code becomes a one-line
      // span.
      code_span(code);
      return;
    }
    std::string normal;
    normal.reserve(code.size());
    for (std::size_t i = 0; i < code.size(); ++i) {
      // "\r\n" and a lone "\r" each become one "\n", the only line break the writer splits on:
      // "a\r\nb\rc" gives three lines.
      if (code[i] == '\r') {
        normal += '\n';
        if (i + 1 < code.size() && code[i + 1] == '\n') ++i;
      } else {
        normal += code[i];
      }
    }
    // Only the end is trimmed; leading white space may be the indentation of the first line.
    while (!normal.empty() && (normal.back() == '\n' || normal.back() == ' ' || normal.back() == '\t')) {
      normal.pop_back();
    }
    if (normal.find_first_not_of(" \t\n\f") == std::string::npos) return;
    std::string language;
    for (NodeId c = doc_.node(id).first_child; c != kNoNode; c = doc_.node(c).next) {
      if (doc_.is_element(c, "code")) {
        language = language_of(doc_.attribute(c, "class"));
        // Only the first direct "code" child is asked; if it names no language, the class of the
        // "pre" itself is tried.
        break;
      }
    }
    if (language.empty()) language = language_of(doc_.attribute(id, "class"));
    writer_.code_block(language, normal);
  }

  // ---- tables ----

  // The table a row or cell belongs to.
  NodeId table_of(NodeId id) const {
    for (NodeId p = doc_.node(id).parent; p != kNoNode; p = doc_.node(p).parent) {
      if (doc_.is_element(p, "table")) return p;
    }
    return kNoNode;
  }

  // The cell of `table` that holds `id`, if any.
  NodeId cell_of(NodeId id, NodeId table) const {
    for (NodeId p = doc_.node(id).parent; p != kNoNode && p != table; p = doc_.node(p).parent) {
      if (doc_.is_element(p, "td") || doc_.is_element(p, "th")) return p;
    }
    return kNoNode;
  }

  // A table that lays a page out rather than holding data: a cell of it
  // holds headings, lists, code blocks, quotes or a table, or runs to
  // several paragraphs. Its blocks are written, not squeezed into a row.
  bool is_layout_table(NodeId table) const {
    constexpr int kProseParagraphs = 3;
    std::vector<std::pair<NodeId, int>> paragraphs;  // per cell
    NodeId c = doc_.next_in_order(table, table);
    while (c != kNoNode) {
      const Node& n = doc_.node(c);
      if (n.kind == NodeKind::Element && n.ns == Namespace::Html) {
        const std::string& name = n.name;
        // Skipped with its subtree, so a list or heading in a caption does not turn a data table
        // into layout.
        if (in_names(name, {"script", "style", "template", "caption"})) {
          c = doc_.next_after_subtree(c, table);
          continue;
        }
        const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
        if ((heading || in_names(name, {"ul", "ol", "dl", "pre", "blockquote", "table"})) &&
            cell_of(c, table) != kNoNode) {
          return true;
        }
        if (name == "p") {
          if (const NodeId cell = cell_of(c, table); cell != kNoNode) {
            auto it =
                std::find_if(paragraphs.begin(), paragraphs.end(), [&](const auto& e) { return e.first == cell; });
            // insert() may move the storage, so the iterator is taken anew from its result.
            if (it == paragraphs.end()) it = paragraphs.insert(paragraphs.end(), {cell, 0});
            // Counted per cell: three paragraphs in one cell make a layout table, while two in
            // each of two cells do not.
            if (++it->second >= kProseParagraphs) return true;
          }
        }
      }
      c = doc_.next_in_order(c, table);
    }
    return false;
  }

  bool table_part(NodeId id, const std::string& name) {
    const bool structural = !writer_.in_cell();
    if (name == "table") {
      writer_.end_block();
      // Inside a cell a table cannot be built, so its parts become blocks, which the writer joins
      // with spaces.
      if (!structural) return push(id, Kind::Block);
      if (is_layout_table(id)) {
        layouts_.push_back(id);
        return push(id, Kind::Layout);
      }
      tables_.emplace_back();
      return push(id, Kind::Table);
    }
    // Rows and cells of a layout table are only blocks.
    if (structural && !layouts_.empty() && table_of(id) == layouts_.back()) {
      writer_.end_block();
      return push(id, Kind::Block);
    }
    // A row or cell with no open data table is treated as a block as well.
    if (!structural || tables_.empty()) {
      writer_.end_block();
      return push(id, Kind::Block);
    }
    TableState& t = tables_.back();
    if (name == "tr") {
      writer_.end_block();
      t.rows.emplace_back();
      t.row_open = true;
      return push(id, Kind::Row);
    }
    if (!t.row_open) {  // a cell outside any row starts one
      // Later cells without a row join this one, because row_open stays set until a row element is
      // left.
      t.rows.emplace_back();
      t.row_open = true;
    }
    writer_.begin_cell();
    return push(id, Kind::Cell);
  }

  // ---- figures: the image first, then the caption ----

  bool figure(NodeId id) {
    writer_.end_block();
    Frame f{id, Kind::Figure};
    // The caption is held back only when another element follows it; if it already comes last, or
    // only text follows, document order is kept.
    if (deferring_ == 0) {
      NodeId caption = kNoNode;
      bool content_after = false;
      for (NodeId c = doc_.node(id).first_child; c != kNoNode; c = doc_.node(c).next) {
        if (caption == kNoNode && doc_.is_element(c, "figcaption")) {
          caption = c;
        } else if (caption != kNoNode && doc_.node(c).kind == NodeKind::Element) {
          content_after = true;
        }
      }
      if (content_after) f.deferred = caption;
    }
    stack_.push_back(std::move(f));
    return true;
  }

  const Document& doc_;
  const MarkdownOptions& options_;
  Writer writer_;
  std::vector<Frame> stack_;
  std::vector<ListState> lists_;
  std::vector<TableState> tables_;
  std::vector<NodeId> layouts_;
  // Open elements per emphasis kind, indexed by Emph.
  int emph_depth_[kEmphCount] = {0, 0, 0};
  // Above zero while a link or a linked media element is open.
  int link_depth_ = 0;
  int deferring_ = 0;
};

}  // namespace

Result<std::string> html_to_markdown(const html::Document& doc, html::NodeId scope, const MarkdownOptions& options) {
  // Checked before the walk, which would otherwise look up a node outside the arena. The scope's
  // own tag is not converted, only its children.
  if (scope >= doc.arena_size()) return std::unexpected(CoreError::with_text(ErrorKind::InvalidInput, "no such node"));
  Converter c(doc, options);
  return c.run(scope);
}

Result<std::string> html_to_markdown(const html::Document& doc, const MarkdownOptions& options) {
  return html_to_markdown(doc, doc.root(), options);
}

Result<std::string> html_to_markdown(std::string_view html, const MarkdownOptions& options) {
  // Must stay alive until the conversion returns, since the converter only refers to it; the
  // result is a string of its own.
  const html::Document doc = html::parse_fragment(html);
  return html_to_markdown(doc, doc.root(), options);
}

}  // namespace mirl::reading
