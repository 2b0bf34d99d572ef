/*
 * Finds elements by CSS selector. Parser turns the text into a list of chains, one per comma part,
 * each holding its compounds from left to right. The select function walks the subtree in document
 * order and tests each node against the chains until one fits. A chain is matched from its last
 * compound upwards through parent links, and that climb goes past `scope`, so ancestors outside it
 * can satisfy the left-hand parts.
 */
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "util/html/dom.hpp"

namespace mirl::html {
namespace {

struct AttrTest {
  enum class Op { Has, Equals, Prefix } op = Op::Has;
  std::string name;
  std::string value;
};

// The flag sits on the right-hand side of the combinator: in "ul > li" it is set on the compound
// for li.
struct Compound {
  std::string type;  // empty: any element
  std::vector<AttrTest> tests;  // #id and .class become tests too
  std::vector<std::string> classes;
  bool child_of_previous = false;  // ">" before this compound
};

using Complex = std::vector<Compound>;

bool ident_char(char c) {
  // Bytes from 0x80 up are accepted, so names in UTF-8 pass without being decoded.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
std::string lower(std::string s) {
  ascii_lower(s);
  return s;
}

// Reads the selector once with a single cursor. A failure in one part discards the whole list: "p,
// a:hover" gives nothing, because ":" follows "a" with no space or combinator.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Empty when the text is outside the subset.
  std::vector<Complex> parse() {
    std::vector<Complex> list;
    while (true) {
      Complex cx;
      skip();
      bool child = false;
      while (true) {
        Compound c;
        // A compound is required at the start, after each comma and after each combinator, so "",
        // "a >" and "a,,b" all fail.
        if (!compound(c)) return {};
        c.child_of_previous = child;
        cx.push_back(std::move(c));
        // The space is remembered because it is itself the descendant combinator when another
        // compound follows. Before ">", a comma or the end it means nothing.
        const bool had_space = skip();
        if (at_end() || peek() == ',') break;
        child = peek() == '>';
        if (child) {
          ++i_;
          skip();
        } else if (!had_space) {
          return {};
        }
      }
      list.push_back(std::move(cx));
      if (at_end()) return list;
      ++i_;  // ","
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  bool skip() {
    const std::size_t from = i_;
    while (!at_end() && space(peek())) ++i_;
    return i_ > from;
  }
  std::string ident() {
    const std::size_t from = i_;
    while (!at_end() && ident_char(peek())) ++i_;
    return std::string(s_.substr(from, i_ - from));
  }
  // A quoted value runs to the matching quote, without escapes, and may be empty. An unquoted one
  // must be a non-empty identifier.
  bool value(std::string& out) {
    if (!at_end() && (peek() == '"' || peek() == '\'')) {
      const char q = peek();
      const std::size_t close = s_.find(q, i_ + 1);
      if (close == std::string_view::npos) return false;
      out.assign(s_.substr(i_ + 1, close - i_ - 1));
      i_ = close + 1;
      return true;
    }
    out = ident();
    return !out.empty();
  }
  // Reads an optional type or "*" followed by id, class and attribute parts in any order. It
  // returns false on a malformed part, and also when there was nothing to read.
  bool compound(Compound& c) {
    bool any = false;
    if (!at_end() && peek() == '*') {
      ++i_;
      any = true;
    } else if (!at_end() && ident_char(peek())) {
      c.type = lower(ident());
      any = true;
    }
    while (!at_end()) {
      const char ch = peek();
      if (ch == '#' || ch == '.') {
        ++i_;
        std::string name = ident();
        if (name.empty()) return false;
        if (ch == '#') c.tests.push_back({AttrTest::Op::Equals, "id", std::move(name)});
        else c.classes.push_back(std::move(name));
      } else if (ch == '[') {
        ++i_;
        skip();
        AttrTest t;
        t.name = lower(ident());
        if (t.name.empty()) return false;
        skip();
        if (!at_end() && peek() == '^') {
          ++i_;
          t.op = AttrTest::Op::Prefix;
          // The cursor is left on "=" here as in the plain case, so the step below skips it for
          // both operators.
          if (at_end() || peek() != '=') return false;
        } else if (!at_end() && peek() == '=') {
          t.op = AttrTest::Op::Equals;
        }
        if (t.op != AttrTest::Op::Has) {
          ++i_;
          skip();
          if (!value(t.value)) return false;
          skip();
        }
        if (at_end() || peek() != ']') return false;
        ++i_;
        c.tests.push_back(std::move(t));
      } else {
        break;
      }
      any = true;
    }
    return any;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};


bool matches(const Document& doc, NodeId id, const Compound& c) {
  const Node& n = doc.node(id);
  if (n.kind != NodeKind::Element) return false;
  // Node names can hold SVG camel case while the selector's type was lower-cased, so the name is
  // lowered for the comparison.
  if (!c.type.empty() && lower(n.name) != c.type) return false;
  for (const AttrTest& t : c.tests) {
    const std::string* v = doc.attribute(id, t.name);
    if (v == nullptr) return false;
    if (t.op == AttrTest::Op::Equals && *v != t.value) return false;
    // Every string starts with the empty one, so an empty prefix is refused explicitly and matches
    // nothing.
    if (t.op == AttrTest::Op::Prefix && (t.value.empty() || !v->starts_with(t.value))) return false;
  }
  if (!c.classes.empty()) {
    const std::string* v = doc.attribute(id, "class");
    if (v == nullptr) return false;
    for (const std::string& cls : c.classes) {
      if (!has_class(*v, cls)) return false;
    }
  }
  return true;
}

// Right to left, with an explicit stack of choices for descendant steps; a
// state that failed once is not tried again.
bool matches(const Document& doc, NodeId id, const Complex& cx) {
  if (!matches(doc, id, cx.back())) return false;
  struct State {
    std::size_t index;  // cx[index] matched at el
    NodeId el;
  };
  std::vector<State> stack{{cx.size() - 1, id}};
  std::unordered_set<std::uint64_t> seen;
  while (!stack.empty()) {
    const State st = stack.back();
    stack.pop_back();
    if (st.index == 0) return true;
    // The compound index fills the upper 32 bits and the node id the lower 32, so two different
    // states cannot share a key.
    if (!seen.insert((static_cast<std::uint64_t>(st.index) << 32) | st.el).second) continue;
    const Compound& want = cx[st.index - 1];
    // A child step has just one candidate, the parent. If it fails, the loop falls back to the
    // choices still on the stack.
    if (cx[st.index].child_of_previous) {
      const NodeId p = doc.node(st.el).parent;
      if (p != kNoNode && matches(doc, p, want)) stack.push_back({st.index - 1, p});
      continue;
    }
    std::vector<NodeId> found;
    // All matching ancestors are kept, since the nearest may lead nowhere. For "a > b c" with c
    // inside b inside b inside a, the inner b fails because its parent is not a, and the outer one
    // succeeds.
    for (NodeId a = doc.node(st.el).parent; a != kNoNode; a = doc.node(a).parent) {
      if (matches(doc, a, want)) found.push_back(a);
    }
    // Pushed in reverse, so the nearest ancestor is popped and tried first.
    for (std::size_t k = found.size(); k-- > 0;) stack.push_back({st.index - 1, found[k]});
  }
  return false;
}

}  // namespace

// Compares whole words and respects case: "btn" is not found in "btn-big big". An empty `cls`
// matches nothing.
bool has_class(std::string_view list, std::string_view cls) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && space(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !space(list[j])) ++j;
    if (j > i && list.substr(i, j - i) == cls) return true;
    i = j;
  }
  return false;
}

std::vector<NodeId> select(const Document& doc, NodeId scope, std::string_view selector) {
  const std::vector<Complex> list = Parser(selector).parse();
  std::vector<NodeId> out;
  if (list.empty()) return out;
  // The walk starts below `scope`, so the scope node itself is not among the results.
  for (NodeId n = doc.next_in_order(scope, scope); n != kNoNode; n = doc.next_in_order(n, scope)) {
    for (const Complex& cx : list) {
      if (matches(doc, n, cx)) {
        out.push_back(n);
        // One matching chain is enough; stopping here keeps an element from being listed twice for
        // "p, .x".
        break;
      }
    }
  }
  return out;
}

}  // namespace mirl::html
