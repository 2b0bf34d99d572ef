#include <charconv>
#include <cmath>

#include "mirl/json.hpp"

namespace mirl::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: copy, 1: needs a two-character or \u escape, 2: start of non-ASCII.
constexpr std::uint8_t class_of(unsigned char c) {
  if (c < 0x20 || c == '"' || c == '\\') return 1;
  if (c >= 0x80) return 2;
  return 0;
}

struct ClassTable {
  std::uint8_t t[256];
  constexpr ClassTable() : t{} {
    for (int i = 0; i < 256; ++i) t[i] = class_of(static_cast<unsigned char>(i));
  }
};
constexpr ClassTable kClass{};

// Length of the valid UTF-8 sequence starting at s[i] (s[i] >= 0x80), or the
// length of the maximal invalid subpart to be replaced by one U+FFFD, as a
// negative number.
long utf8_step(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return -static_cast<long>(k);
    unsigned char ck = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (ck < l || ck > h) return -static_cast<long>(k);
  }
  return static_cast<long>(need + 1);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    long step = utf8_step(s, i);
    if (step < 0) return false;
    i += static_cast<std::size_t>(step);
  }
  return true;
}

void write_string(std::string& out, std::string_view s) {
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
      long step = utf8_step(s, i);
      if (step > 0) {
        i += static_cast<std::size_t>(step);
        continue;
      }
      out.append(s.data() + run, i - run);
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-step);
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

Writer& Writer::begin_object() {
  sep();
  out_->push_back('{');
  pending_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_->push_back('}');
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
  write_string(*out_, k);
  out_->push_back(':');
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

Writer& Writer::raw(std::string_view json) {
  sep();
  out_->append(json);
  pending_comma_ = true;
  return *this;
}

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
