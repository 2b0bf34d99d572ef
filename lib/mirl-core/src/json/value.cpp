/*
 * Gives typed access to JSON values, words the messages about them, and finds values by key or by
 * JSON Pointer. The get functions answer a wrong kind with an empty or null result, while the read
 * functions turn it into a message built from describe. An object is a list of members that may
 * repeat a key, so the lookups differ: find takes the first match, find_last and pointer the last.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "mirl/json.hpp"

namespace mirl::json {

std::optional<bool> Value::get_bool() const {
  if (auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

// An unsigned value converts only up to 9223372036854775807; above that the result is empty rather
// than wrapped to a negative number.
std::optional<std::int64_t> Value::get_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&data_)) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::get_u64() const {
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return *u;
  if (auto* i = std::get_if<std::int64_t>(&data_)) {
    if (*i >= 0) return static_cast<std::uint64_t>(*i);
  }
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
std::optional<double> Value::get_double() const {
  if (auto* d = std::get_if<double>(&data_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*u);
  return std::nullopt;
}

const std::string* Value::get_string() const { return std::get_if<std::string>(&data_); }

// Null means either that the key is absent or that this is no object; a caller who must tell them
// apart has to check the kind first.
const Value* Value::find(std::string_view key) const {
  auto* o = std::get_if<Object>(&data_);
  if (!o) return nullptr;
  for (const auto& m : *o) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

std::size_t Value::count(std::string_view key) const {
  auto* o = std::get_if<Object>(&data_);
  if (!o) return 0;
  return static_cast<std::size_t>(std::count_if(o->begin(), o->end(), [&](const Member& m) { return m.first == key; }));
}

// The value must already hold an array, otherwise std::get throws std::bad_variant_access. The
// returned reference may dangle after the next push_back, because the array can move its elements
// when it grows.
Value& Value::push_back(Value v) {
  auto& a = std::get<Array>(data_);
  a.push_back(std::move(v));
  return a.back();
}

// Does not look for the key first, so adding it twice leaves two members and count gives 2. Like
// push_back, it throws on a value of another kind.
Value& Value::add(std::string key, Value v) {
  auto& o = std::get<Object>(data_);
  o.emplace_back(std::move(key), std::move(v));
  return o.back().second;
}

// ---- Floats --------------------------------------------------------------------

void append_float(std::string& out, double d) {
  // Room for the longest fixed form of a finite double: the tiniest ones need some 330 characters,
  // nearly all zeros after the point. That is why r.ec is not checked.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out.append(text);
  // to_chars writes 3.0 as `3`; the added `.0` makes the parser read it back as a double and not
  // as an integer.
  if (text.find('.') == std::string_view::npos) out.append(".0");
}

std::string format_float(double d) {
  std::string s;
  append_float(s, d);
  return s;
}

// ---- Descriptions and messages ---------------------------------------------------

namespace {

// Text in double quotes with backslash escapes, as record messages show it.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case 0: out.append("\\0"); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append(fmt::format("\\u{{{:x}}}", c));
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0 &&
                   static_cast<unsigned char>(s[i + 1]) >= 0x80) {
          // C1 control characters are not shown raw either.
          out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1])));
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_quoted(out, s);
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return fmt::format("integer `{}`", v.as_int());
    case Kind::UInt: return fmt::format("integer `{}`", v.as_uint());
    case Kind::Float: return fmt::format("floating point `{}`", format_float(v.as_float()));
    case Kind::String: return describe_string(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

// Two names give "`a` or `b`", three give "one of `a`, `b`, `c`", in the order they were passed.
std::string one_of(const std::vector<std::string_view>& names) {
  if (names.empty()) return "no options";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(", ");
    out.append(fmt::format("`{}`", names[i]));
  }
  return out;
}

std::string one_of(std::initializer_list<std::string_view> names) { return one_of(std::vector<std::string_view>(names)); }

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_type(const Value& found, std::string_view expected) { return invalid_type_text(describe(found), expected); }
std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_value(const Value& found, std::string_view expected) { return invalid_value_text(describe(found), expected); }
std::string invalid_length(std::uint64_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string elements_in_sequence(std::uint64_t n) {
  return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string unknown_field(std::string_view name, std::initializer_list<std::string_view> expected) {
  if (expected.size() == 0) return fmt::format("unknown field `{}`, there are no fields", name);
  return fmt::format("unknown field `{}`, expected {}", name, one_of(expected));
}
std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(expected));
}
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected) {
  return unknown_variant(name, std::vector<std::string_view>(expected));
}

// ---- Plain readers ---------------------------------------------------------------

std::expected<std::string, std::string> read_string(const Value& v) {
  if (const auto* s = v.get_string()) return *s;
  return std::unexpected(invalid_type(v, "a string"));
}

std::expected<bool, std::string> read_bool(const Value& v) {
  if (auto b = v.get_bool()) return *b;
  return std::unexpected(invalid_type(v, "a boolean"));
}

namespace {
// Tells a wrong range from a wrong type: for u8, 300 gives "invalid value: integer `300`, expected
// u8", while 1.0 is a float and gives "invalid type".
template <class T>
std::expected<T, std::string> read_unsigned(const Value& v, std::string_view name) {
  if (v.kind() == Kind::UInt) {
    if (v.as_uint() <= std::numeric_limits<T>::max()) return static_cast<T>(v.as_uint());
    return std::unexpected(invalid_value(v, name));
  }
  // The parser stores an integer as Int only when it is negative, so this is a number out of range
  // and not a wrong type.
  if (v.kind() == Kind::Int) return std::unexpected(invalid_value(v, name));
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

std::expected<std::uint8_t, std::string> read_u8(const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
std::expected<std::uint32_t, std::string> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::expected<std::uint64_t, std::string> read_u64(const Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

std::expected<std::int64_t, std::string> read_i64(const Value& v) {
  if (v.kind() == Kind::Int) return v.as_int();
  if (v.kind() == Kind::UInt) {
    // get_i64 is empty only for an unsigned value above the int64 maximum, which makes it a range
    // error.
    if (auto i = v.get_i64()) return *i;
    return std::unexpected(invalid_value(v, "i64"));
  }
  return std::unexpected(invalid_type(v, "i64"));
}

// The pointers lead into `object`, so they hold only while it lives and its members are not
// changed. Keys are ordered byte by byte, and repeated keys stay next to each other in document
// order. A value that is no object gives an empty list.
std::vector<const Value::Member*> sorted_members(const Value& object) {
  std::vector<const Value::Member*> out;
  if (!object.is_object()) return out;
  out.reserve(object.members().size());
  for (const auto& m : object.members()) out.push_back(&m);
  // Members are contiguous, so their addresses give document order for ties.
  std::sort(out.begin(), out.end(), [](const Value::Member* a, const Value::Member* b) {
    if (a->first != b->first) return a->first < b->first;
    return a < b;
  });
  return out;
}

// Scans to the end so that the last of several equal keys wins, unlike Value::find.
const Value* find_last(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Value* found = nullptr;
  for (const auto& m : object.members()) {
    if (m.first == key) found = &m.second;
  }
  return found;
}

namespace {

// One reference token decoded; empty when a "~" is not followed by 0 or 1.
std::optional<std::string> decode_pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out.push_back(token[i]);
      continue;
    }
    if (i + 1 >= token.size()) return std::nullopt;
    const char next = token[++i];
    // Decoding in a single pass matters: `~01` gives `~1`, whereas replacing `~0` first and `~1`
    // afterwards would give `/`.
    if (next == '0') {
      out.push_back('~');
    } else if (next == '1') {
      out.push_back('/');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::size_t> array_index(std::string_view token) {
  // Nineteen digits are at most 9999999999999999999, which fits a 64-bit size_t, so the sum below
  // cannot overflow there. `0` is an index but `01` is not.
  if (token.empty() || token.size() > 19 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

// Walks one token per turn: `/a/0` takes member `a` and then its element 0. An empty pointer names
// the root itself. A missing key, a bad index or a step into a scalar gives null, and a found
// value is part of `root`, not a copy.
const Value* pointer(const Value& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const Value* at = &root;
  std::string_view rest = pointer.substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view raw = rest.substr(0, slash);
    if (at->is_object()) {
      const auto token = decode_pointer_token(raw);
      if (!token) return nullptr;
      at = find_last(*at, *token);
    } else if (at->is_array()) {
      // The raw token is enough here, because an index holds only digits and a `~` is refused in
      // array_index.
      const auto index = array_index(raw);
      if (!index || *index >= at->as_array().size()) return nullptr;
      at = &at->as_array()[*index];
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
    if (slash == std::string_view::npos) return at;
    // After a trailing slash `rest` is empty, and the next turn looks for a member with an empty
    // key instead of stopping.
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace mirl::json
