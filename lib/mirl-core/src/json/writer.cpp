/*
 * Appends compact JSON to a string the caller supplies, as the calls arrive, with no document tree
 * needed. The Writer methods share one flag, pending_comma_: writing a value sets it, opening a
 * container or writing a key clears it, and sep() runs before each new element. Strings pass
 * through a table-driven escaper that copies clean stretches whole and also repairs bad UTF-8.
 * Callers must balance begin and end calls and write a key before each object member. A Value tree
 * is written by recursion through the same methods.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>

#include "mirl/json.hpp"
#include "util/text.hpp"

namespace mirl::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: copy, 1: needs a two-character or \u escape, 2: start of non-ASCII.
constexpr std::uint8_t class_of(unsigned char c, bool script) {
  if (c < 0x20 || c == '"' || c == '\\') return 1;
  if (script && (c == '<' || c == '>' || c == '&')) return 1;
  if (c >= 0x80) return 2;
  return 0;
}

// Filled at compile time, so the escaper spends one lookup per byte instead of several
// comparisons.
struct ClassTable {
  std::uint8_t t[256];
  constexpr explicit ClassTable(bool script) : t{} {
    for (int i = 0; i < 256; ++i) t[i] = class_of(static_cast<unsigned char>(i), script);
  }
};
constexpr ClassTable kJsonClass{false};
constexpr ClassTable kScriptClass{true};

// The bytes from run up to i are clean but not yet copied. For a"b the quote at index 1 flushes a,
// appends the escape and sets run to 2; the b goes out with the final append.
template <bool kScript>
void write_string_as(std::string& out, std::string_view s) {
  constexpr const ClassTable& kClass = kScript ? kScriptClass : kJsonClass;
  out.push_back('"');
  std::size_t i = 0, run = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint8_t cls = kClass.t[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      std::size_t len = 0;
      const std::int32_t cp = text::decode_utf8(s, i, len);
      // A valid character simply joins the run. U+2028 and U+2029 are legal in JSON but end a line
      // in older JavaScript, hence the script-only exception.
      if (cp >= 0 && !(kScript && (cp == 0x2028 || cp == 0x2029))) {
        i += len;
        continue;
      }
      out.append(s.data() + run, i - run);
      out.append(cp < 0 ? "\xEF\xBF\xBD" : cp == 0x2028 ? "\\u2028" : "\\u2029");
      // decode_utf8 must report a length of at least 1 for bad input too, or the loop would not
      // advance.
      i += len;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }

void write_string(std::string& out, std::string_view s, StringEscapes escapes) {
  if (escapes == StringEscapes::ScriptSafe) {
    write_string_as<true>(out, s);
  } else {
    write_string_as<false>(out, s);
  }
}

std::string quoted(std::string_view s, StringEscapes escapes) {
  std::string out;
  write_string(out, s, escapes);
  return out;
}

Writer& Writer::begin_object() {
  sep();
  out_->push_back('{');
  pending_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_->push_back('}');
  // The closed object is itself an element of its parent, so the flag is right for the parent
  // without a stack of levels.
  pending_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  sep();
  out_->push_back('[');
  pending_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_->push_back(']');
  pending_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view k) {
  sep();
  // Keys are short plain names, written thousands of times in a large
  // answer: one append when nothing in them needs an escape.
  const bool plain = std::all_of(k.begin(), k.end(), [](char c) { return kJsonClass.t[static_cast<unsigned char>(c)] == 0; });
  // 62 key bytes, two quotes and the colon fill the 65-byte buffer exactly. A key with non-ASCII
  // bytes is not plain and takes the checked path below.
  if (plain && k.size() <= 62) {
    char buf[65];
    buf[0] = '"';
    std::memcpy(buf + 1, k.data(), k.size());
    buf[k.size() + 1] = '"';
    buf[k.size() + 2] = ':';
    out_->append(buf, k.size() + 3);
  } else {
    write_string(*out_, k);
    out_->push_back(':');
  }
  pending_comma_ = false;
  return *this;
}

Writer& Writer::null() {
  sep();
  out_->append("null");
  pending_comma_ = true;
  return *this;
}

Writer& Writer::boolean(bool b) {
  sep();
  out_->append(b ? "true" : "false");
  pending_comma_ = true;
  return *this;
}

Writer& Writer::integer(std::int64_t i) {
  sep();
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_->append(buf, static_cast<std::size_t>(r.ptr - buf));
  pending_comma_ = true;
  return *this;
}

Writer& Writer::uinteger(std::uint64_t u) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_->append(buf, static_cast<std::size_t>(r.ptr - buf));
  pending_comma_ = true;
  return *this;
}

Writer& Writer::number(double d) {
  // JSON has no NaN or infinity. This comes before sep() because null() calls sep() itself.
  if (!std::isfinite(d)) return null();
  sep();
  append_float(*out_, d);
  pending_comma_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  sep();
  write_string(*out_, s);
  pending_comma_ = true;
  return *this;
}

Writer& Writer::optional_string(const std::optional<std::string>& s) {
  if (s) return string(*s);
  return null();
}

// The text goes in as it is, so it must be exactly one complete JSON value.
Writer& Writer::raw(std::string_view json) {
  sep();
  out_->append(json);
  pending_comma_ = true;
  return *this;
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return null();
    case Kind::Bool: return boolean(v.as_bool());
    case Kind::Int: return integer(v.as_int());
    case Kind::UInt: return uinteger(v.as_uint());
    case Kind::Float: return number(v.as_float());
    case Kind::String: return string(v.as_string());
    case Kind::Array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      return end_array();
    case Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.members()) {
        key(k);
        value(e);
      }
      return end_object();
  }
  return *this;
}

std::string to_string(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

}  // namespace mirl::json
