/*
 * Turns YAML text into a tree of values and writes such a tree back as block-style text. Reading
 * pulls libyaml events through a recursive descent that builds the nodes, copies anchored values
 * in where aliases stand, and enforces the node and nesting caps on the way. Both entry points run
 * the same reader and differ in whether a syntax error or a second document fails the call or is
 * reported beside the tree. The resolver that gives a plain scalar its kind also serves the
 * writer, which asks it whether an unquoted string would read back as something else.
 */
#include "util/yaml.hpp"

#include <yaml.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "mirl/parse.hpp"
#include "util/text.hpp"

namespace mirl::yaml {

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  // An empty run does not count as digits, so a lone "-" or "+", whose body is empty once the sign
  // is cut off, ends up as a string.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Gives nothing when the number does not fit 64 bits or when characters are left over, so a caller
// that has already checked the digits can read an empty result as overflow.
std::optional<std::uint64_t> parse_radix(std::string_view s, int base) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // A digit is needed on at least one side of the dot: "5." and ".5" pass, "." and "-." do not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (int_digits == 0 && !dot) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    // An exponent mark needs digits after it, so "1e" and "1e+" stay strings.
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Nodes of a value and the levels of containers in it (0 for a scalar).
struct Extent {
  std::size_t nodes = 0;
  int levels = 0;
};

// Walks the whole subtree, keys included. For [[1]] the scalar has 0 levels, the inner sequence 1
// and the outer 2, with 3 nodes in total.
Extent extent_of(const Value& v) {
  Extent e{1, 0};
  int deepest = -1;
  auto add = [&](const Value& child) {
    Extent c = extent_of(child);
    e.nodes += c.nodes;
    deepest = std::max(deepest, c.levels);
  };
  for (const auto& i : v.items) add(i);
  for (const auto& entry : v.entries) {
    add(entry.key);
    add(entry.value);
  }
  // `deepest` is still -1 for an empty container; the clamp to 0 makes it count as one level of
  // its own.
  if (v.kind == Kind::Sequence || v.kind == Kind::Mapping) e.levels = 1 + std::max(deepest, 0);
  return e;
}

std::string position(std::uint64_t line, std::uint64_t column) {
  return fmt::format("at line {} column {}", line, column);
}

struct ParserDeleter {
  void operator()(yaml_parser_t* p) const {
    yaml_parser_delete(p);
    delete p;
  }
};

// Frees only what libyaml allocated inside the event. The event itself is a local of the caller,
// so it must not be deleted here.
struct EventDeleter {
  void operator()(yaml_event_t* e) const { yaml_event_delete(e); }
};
using EventGuard = std::unique_ptr<yaml_event_t, EventDeleter>;

class Reader {
 public:
  // `keep_partial`: a syntax error ends the reading with the tree read so far
  // instead of failing.
  Reader(std::string_view text, const ReadOptions& opt, bool keep_partial)
      : opt_(opt), keep_partial_(keep_partial), parser_(new yaml_parser_t) {
    // With the encoding fixed, libyaml would read a byte order mark as text.
    if (text.starts_with(parse::kUtf8Bom)) text.remove_prefix(parse::kUtf8Bom.size());
    yaml_parser_initialize(parser_.get());
    // libyaml keeps a pointer to this text instead of copying it, so the text must outlive the
    // reader.
    yaml_parser_set_input_string(parser_.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(parser_.get(), YAML_UTF8_ENCODING);
  }

  std::expected<FirstDocument, ReadError> run() {
    FirstDocument out;
    // Shared ending for a parser failure outside a node: a strict read returns the error, a
    // partial one returns `out` with the error stored beside whatever root it already has.
    auto stop = [&]() -> std::expected<FirstDocument, ReadError> {
      if (!keep_partial_) return std::unexpected(parser_error());
      out.syntax_error = parser_error();
      return std::move(out);
    };
    yaml_event_t ev;
    if (!next(ev)) {
      out.root.cut_short = true;
      return stop();
    }
    yaml_event_delete(&ev);  // stream start
    if (!next(ev)) {
      out.root.cut_short = true;
      return stop();
    }
    // A stream that ends before any document starts leaves the root at its default value and is
    // not an error.
    if (ev.type == YAML_STREAM_END_EVENT) {
      yaml_event_delete(&ev);
      return out;
    }
    yaml_event_delete(&ev);  // document start
    if (!next(ev)) {
      out.root.cut_short = true;
      return stop();
    }
    auto root = node(ev, 0);
    if (!root) return std::unexpected(root.error());
    out.root = std::move(*root);
    // The parser failed inside the root but the partial tree was kept. Reading must end here,
    // because after a failure libyaml answers further calls with success and an empty event.
    if (syntax_) {
      out.syntax_error = std::move(syntax_);
      return out;
    }
    // From here on the root is complete, so a failure is reported without marking the root as cut
    // short.
    if (!next(ev)) return stop();
    yaml_event_delete(&ev);  // document end
    if (!next(ev)) return stop();
    out.more_documents = ev.type != YAML_STREAM_END_EVENT;
    std::uint64_t l = ev.start_mark.line + opt_.first_line, c = ev.start_mark.column + 1;
    yaml_event_delete(&ev);
    if (out.more_documents && !keep_partial_) return fail_at("more than one YAML document", l, c);
    return out;
  }

 private:
  bool next(yaml_event_t& ev) { return yaml_parser_parse(parser_.get(), &ev) == 1; }

  // Must be called before the parser is used again, as it reads the error state out of it. The
  // message puts the problem first and its context after it, each with a position; the description
  // starts with the context and leaves out the problem's own position.
  ReadError parser_error() const {
    const yaml_parser_t& p = *parser_;
    ReadError e;
    std::string problem = p.problem ? p.problem : "invalid YAML";
    e.line = p.problem_mark.line + opt_.first_line;
    e.column = p.problem_mark.column + 1;
    e.message = fmt::format("{} {}", problem, position(e.line, e.column));
    if (p.context) {
      const std::uint64_t cl = p.context_mark.line + opt_.first_line, cc = p.context_mark.column + 1;
      e.message += fmt::format(", {} {}", p.context, position(cl, cc));
      e.description = fmt::format("{} {}, {}", p.context, position(cl, cc), problem);
    } else {
      e.description = std::move(problem);
    }
    return e;
  }

  // A parser failure inside a node: fails, or marks the node and ends the
  // reading with what was read.
  std::expected<Value, ReadError> cut(Value& v) {
    if (!keep_partial_) return std::unexpected(parser_error());
    // Setting `syntax_` is the signal to the enclosing calls of node(): they see it after the
    // child returns, mark their own container as cut short and hand it up without reading on. `v`
    // is moved from, so the caller has to use the returned value.
    syntax_ = parser_error();
    v.cut_short = true;
    return std::move(v);
  }

  static std::unexpected<ReadError> fail_at(std::string_view what, std::uint64_t line, std::uint64_t col) {
    return std::unexpected(ReadError{fmt::format("{} {}", what, position(line, col)), std::string(what), line, col});
  }

  // The total runs over the whole document and is not taken back on failure, since a refused count
  // ends the reading.
  bool count(std::size_t n) {
    nodes_ += n;
    return nodes_ <= opt_.max_nodes;
  }

  // Consumes `ev` (already read) and the rest of its node. `depth` is the
  // number of containers around it.
  std::expected<Value, ReadError> node(yaml_event_t& ev, int depth) {
    // Takes over freeing the event on each way out of this function, so callers must not delete an
    // event they passed in. The anchor and scalar pointers below point into it and hold only until
    // the return.
    EventGuard guard(&ev);
    std::uint64_t line = ev.start_mark.line + opt_.first_line;
    std::uint64_t col = ev.start_mark.column + 1;
    const bool container = ev.type == YAML_SEQUENCE_START_EVENT || ev.type == YAML_MAPPING_START_EVENT;
    // A container inside 126 others is level 127 and passes; one inside 127 is refused. This also
    // bounds the recursion of this function.
    if (container && depth + 1 > kMaxNestingLevels) return fail_at("recursion limit exceeded", line, col);
    if (!count(1)) return fail_at("YAML document exceeds the size limit", line, col);
    Value v;
    v.line = line;
    v.column = col;
    const char* anchor = nullptr;
    switch (ev.type) {
      case YAML_ALIAS_EVENT: {
        std::string name(reinterpret_cast<const char*>(ev.data.alias.anchor));
        auto it = anchors_.find(name);
        // A container is remembered only after its end event, so an alias to it from inside
        // itself, as in "&a [*a]", finds no anchor unless an earlier node used the same name.
        if (it == anchors_.end()) return fail_at(fmt::format("unknown anchor '{}'", name), line, col);
        // Counted before the copy is made, so a bomb never grows.
        if (!count(it->second.extent.nodes)) return fail_at("alias expansion limit exceeded", line, col);
        // The copy brings its own levels along. Within 100 containers a value of 27 levels still
        // fits the limit of 127, one of 28 does not.
        if (depth + it->second.extent.levels > kMaxNestingLevels) {
          return fail_at("recursion limit exceeded", line, col);
        }
        // The copy keeps the line and column of the anchored node, not those of the alias.
        return it->second.value;
      }
      case YAML_SCALAR_EVENT: {
        anchor = reinterpret_cast<const char*>(ev.data.scalar.anchor);
        std::string_view raw(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        switch (ev.data.scalar.style) {
          case YAML_SINGLE_QUOTED_SCALAR_STYLE: v.style = ScalarStyle::SingleQuoted; break;
          case YAML_DOUBLE_QUOTED_SCALAR_STYLE: v.style = ScalarStyle::DoubleQuoted; break;
          case YAML_LITERAL_SCALAR_STYLE: v.style = ScalarStyle::Literal; break;
          case YAML_FOLDED_SCALAR_STYLE: v.style = ScalarStyle::Folded; break;
          default: v.style = ScalarStyle::Plain; break;
        }
        if (v.style == ScalarStyle::Plain) {
          // The resolver builds a fresh value that knows nothing of its place in the text, so the
          // position is set again before it replaces `v`.
          Value r = resolve_plain(raw);
          r.style = ScalarStyle::Plain;
          r.line = line;
          r.column = col;
          v = std::move(r);
        } else {
          // Quoted and block scalars skip the resolver: "5" in quotes stays a string.
          v.kind = Kind::String;
          v.text = std::string(raw);
        }
        break;
      }
      case YAML_SEQUENCE_START_EVENT: {
        anchor = reinterpret_cast<const char*>(ev.data.sequence_start.anchor);
        v.kind = Kind::Sequence;
        // libyaml leaves the anchor null on a node without one, and a string must not be built
        // from null.
        std::string anchor_name = anchor ? anchor : "";
        for (;;) {
          yaml_event_t child;
          if (!next(child)) return cut(v);
          if (child.type == YAML_SEQUENCE_END_EVENT) {
            yaml_event_delete(&child);
            break;
          }
          auto item = node(child, depth + 1);
          if (!item) return std::unexpected(item.error());
          v.items.push_back(std::move(*item));
          // The item was cut short by a syntax error. It is kept, and the return skips remember(),
          // so an incomplete sequence is not stored as an anchor.
          if (syntax_) {
            v.cut_short = true;
            return v;
          }
        }
        if (!anchor_name.empty()) remember(anchor_name, v);
        return v;
      }
      case YAML_MAPPING_START_EVENT: {
        anchor = reinterpret_cast<const char*>(ev.data.mapping_start.anchor);
        v.kind = Kind::Mapping;
        std::string anchor_name = anchor ? anchor : "";
        for (;;) {
          yaml_event_t kev;
          if (!next(kev)) return cut(v);
          if (kev.type == YAML_MAPPING_END_EVENT) {
            yaml_event_delete(&kev);
            break;
          }
          auto key = node(kev, depth + 1);
          if (!key) return std::unexpected(key.error());
          // The key itself was cut short. It is kept with an empty value, also marked, so that a
          // reader of the tree can tell this value from a null written in the text.
          if (syntax_) {
            v.entries.push_back(Entry{std::move(*key), Value{}});
            v.entries.back().value.cut_short = true;
            v.cut_short = true;
            return v;
          }
          yaml_event_t vev;
          if (!next(vev)) {
            // The key stands; its value never came.
            v.entries.push_back(Entry{std::move(*key), Value{}});
            Value& missing = v.entries.back().value;
            // In a strict read this fails with the parser's error. Otherwise the placeholder is
            // moved out, marked and moved back into its entry.
            auto r = cut(missing);
            if (!r) return std::unexpected(r.error());
            missing = std::move(*r);
            v.cut_short = true;
            return v;
          }
          auto val = node(vev, depth + 1);
          if (!val) return std::unexpected(val.error());
          v.entries.push_back(Entry{std::move(*key), std::move(*val)});
          if (syntax_) {
            v.cut_short = true;
            return v;
          }
        }
        if (!anchor_name.empty()) remember(anchor_name, v);
        return v;
      }
      default:
        return fail_at("unexpected YAML event", line, col);
    }
    if (anchor) remember(anchor, v);
    return v;
  }

  // The extent is measured once here, so an alias can be checked against both caps without walking
  // the value again. A name used twice refers to the latest node that carried it.
  void remember(const std::string& name, const Value& v) { anchors_[name] = Anchored{v, extent_of(v)}; }

  struct Anchored {
    Value value;
    Extent extent;
  };

  const ReadOptions& opt_;
  bool keep_partial_;
  std::unique_ptr<yaml_parser_t, ParserDeleter> parser_;
  std::map<std::string, Anchored> anchors_;
  std::size_t nodes_ = 0;
  std::optional<ReadError> syntax_;
};

}  // namespace

// The order of the tests matters: whole digits are tried before the float pattern, which would
// accept "12" too. The source text is kept whatever kind is found.
Value resolve_plain(std::string_view s) {
  Value v;
  v.style = ScalarStyle::Plain;
  v.text = std::string(s);
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    v.kind = Kind::Null;
    return v;
  }
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    v.kind = Kind::Bool;
    v.boolean = s[0] == 't' || s[0] == 'T';
    return v;
  }
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Stays empty when the text has no integer form, and also when an octal or hex number exceeds 64
  // bits; such a number matches nothing further down and becomes a string.
  std::optional<std::uint64_t> mag;
  if (all_of(body, is_digit)) {
    mag = parse_radix(body, 10);
    if (!mag) {
      // Beyond 64 bits: kept as a float, like most readers do.
      v.kind = Kind::Float;
      v.number = std::strtod(v.text.c_str(), nullptr);
      return v;
    }
  } else if (s.size() > 2 && s.substr(0, 2) == "0o" && all_of(s.substr(2), is_octal)) {
    mag = parse_radix(s.substr(2), 8);
    negative = false;
  } else if (s.size() > 2 && s.substr(0, 2) == "0x" && all_of(s.substr(2), is_hex)) {
    mag = parse_radix(s.substr(2), 16);
    negative = false;
  }
  if (mag) {
    v.kind = Kind::Int;
    v.magnitude = *mag;
    // Sign and magnitude are kept apart, which covers the full unsigned range. "-5" is negative
    // with magnitude 5, while "-0" drops its sign and equals 0.
    v.negative = negative && *mag != 0;
    return v;
  }
  if (is_core_float(s)) {
    v.kind = Kind::Float;
    v.number = std::strtod(v.text.c_str(), nullptr);
    return v;
  }
  // Compared without the sign, so "-.inf" and "+.inf" work. The NaN test below uses the full text,
  // so "-.nan" is a string.
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    v.kind = Kind::Float;
    v.number = negative ? -HUGE_VAL : HUGE_VAL;
    return v;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    v.kind = Kind::Float;
    v.number = std::nan("");
    return v;
  }
  v.kind = Kind::String;
  return v;
}

std::expected<Value, ReadError> read_document(std::string_view text, const ReadOptions& options) {
  Reader r(text, options, false);
  auto doc = r.run();
  if (!doc) return std::unexpected(std::move(doc).error());
  return std::move(doc->root);
}

std::expected<FirstDocument, ReadError> read_first_document(std::string_view text, const ReadOptions& options) {
  Reader r(text, options, true);
  return r.run();
}

// An integer is printed from its value, so 0x10 shows as 16, but a float shows the text it was
// written with.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Kind::Int: return fmt::format("integer `{}{}`", v.negative ? "-" : "", v.magnitude);
    case Kind::Float: return fmt::format("floating point `{}`", v.text);
    case Kind::String: return fmt::format("string \"{}\"", v.text);
    case Kind::Sequence: return "sequence";
    case Kind::Mapping: return "map";
  }
  return "value";
}

std::string position_suffix(std::uint64_t line, std::uint64_t column) {
  return fmt::format(" at line {} column {}", line, column);
}

// Compares content only, not position or scalar style. Kinds must match, so integer 1 and float
// 1.0 differ.
bool Value::same_as(const Value& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null: return true;
    case Kind::Bool: return boolean == o.boolean;
    case Kind::Int: return negative == o.negative && magnitude == o.magnitude;
    // NaN is unequal to itself in C++, so two NaN values are matched explicitly.
    case Kind::Float: return (std::isnan(number) && std::isnan(o.number)) || number == o.number;
    case Kind::String: return text == o.text;
    case Kind::Sequence:
      if (items.size() != o.items.size()) return false;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].same_as(o.items[i])) return false;
      }
      return true;
    // Entries are compared pairwise in order: {a: 1, b: 2} and {b: 2, a: 1} are not the same.
    case Kind::Mapping:
      if (entries.size() != o.entries.size()) return false;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].key.same_as(o.entries[i].key) || !entries[i].value.same_as(o.entries[i].value)) return false;
      }
      return true;
  }
  return false;
}

// ---- rendering ----

namespace {

bool plain_safe(std::string_view s) {
  if (s.empty()) return false;
  // A string such as "true", "12" or "~" would change its kind when read back without quotes.
  if (resolve_plain(s).kind != Kind::String) return false;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) {
    // "-x", "?x", ":x" are plain when not followed by a space; keep it simple.
    if (!((s.front() == '-' || s.front() == '?' || s.front() == ':') && s.size() > 1 && s[1] != ' ')) return false;
  }
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: bytes from 0x80 up would be negative in a signed char and be
  // escaped as controls, while here UTF-8 text passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string render_scalar(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "true" : "false";
    case Kind::Int: return fmt::format("{}{}", v.negative ? "-" : "", v.magnitude);
    case Kind::Float: {
      if (std::isnan(v.number)) return ".nan";
      if (std::isinf(v.number)) return v.number < 0 ? "-.inf" : ".inf";
      std::string s = fmt::format("{}", v.number);
      // Without a dot, an exponent or a letter of its own the number would read back as an
      // integer: 1.0 formats as "1" and becomes "1.0", while "1e+20" is left alone.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return s;
    }
    case Kind::String: {
      if (plain_safe(v.text)) return v.text;
      bool control = false;
      for (unsigned char c : v.text) control = control || c < 0x20 || c == 0x7F;
      // Single quotes have no escapes, so control characters force the double-quoted form.
      // Otherwise only the quote needs care, by doubling it: "'a" becomes "'''a'".
      if (control) return double_quoted(v.text);
      std::string out = "'";
      for (char c : v.text) {
        out += c;
        if (c == '\'') out += '\'';
      }
      return out + "'";
    }
    default: return {};
  }
}

bool is_collection(const Value& v) {
  return (v.kind == Kind::Sequence && !v.items.empty()) || (v.kind == Kind::Mapping && !v.entries.empty());
}

// Gives an empty string for a collection with content, which needs block form; callers test for
// that first.
std::string render_inline(const Value& v) {
  if (v.kind == Kind::Sequence) return v.items.empty() ? "[]" : "";
  if (v.kind == Kind::Mapping) return v.entries.empty() ? "{}" : "";
  return render_scalar(v);
}

void render_block(const Value& v, int indent, std::string& out);

void render_key(const Value& k, std::string& out) {
  if (is_collection(k)) {
    // Rare complex key: written in flow-free explicit form.
    std::string inner;
    render_block(k, 0, inner);
    out += "? ";
    out += inner;
    out += "\n:";
  } else {
    out += render_inline(k);
    out += ":";
  }
}

// `indent` is the column where this value starts. The caller has already brought `out` to that
// column, so only the lines after the first get the padding.
void render_block(const Value& v, int indent, std::string& out) {
  std::string pad(static_cast<std::size_t>(indent), ' ');
  if (v.kind == Kind::Sequence && !v.items.empty()) {
    bool first = true;
    for (const auto& item : v.items) {
      if (!first) out.append("\n").append(pad);
      first = false;
      out += "-";
      if (is_collection(item)) {
        // "- " fills two columns, so the nested collection starts right behind it: [[1, 2]] gives
        // "- - 1" and then "  - 2".
        out += " ";
        render_block(item, indent + 2, out);
      } else {
        out.append(" ").append(render_inline(item));
      }
    }
    return;
  }
  if (v.kind == Kind::Mapping && !v.entries.empty()) {
    bool first = true;
    for (const auto& e : v.entries) {
      if (!first) out.append("\n").append(pad);
      first = false;
      render_key(e.key, out);
      if (e.value.kind == Kind::Mapping && !e.value.entries.empty()) {
        out.append("\n").append(pad).append("  ");
        render_block(e.value, indent + 2, out);
      } else if (e.value.kind == Kind::Sequence && !e.value.items.empty()) {
        // A sequence under a key stays at the key's own column, where the dash alone sets it
        // apart; a nested mapping needs the two extra spaces to be told from its parent.
        out.append("\n").append(pad);
        render_block(e.value, indent, out);
      } else {
        out.append(" ").append(render_inline(e.value));
      }
    }
    return;
  }
  out += render_inline(v);
}

}  // namespace

// The result has no newline at its end.
std::string render(const Value& v) {
  std::string out;
  render_block(v, 0, out);
  return out;
}

}  // namespace mirl::yaml
