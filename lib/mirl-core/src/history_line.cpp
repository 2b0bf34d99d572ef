#include "history_line.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "io_util.hpp"

namespace mirl::detail {

namespace {

// A strict reader of one JSON value, keeping only what an index line needs:
// strings and unsigned integers at the top level of an object or array.
class LineReader {
 public:
  explicit LineReader(std::string_view s) : s_(s) {}

  enum class Kind { String, UInt, Other };
  struct Scalar {
    Kind kind = Kind::Other;
    std::string text;
    std::uint64_t number = 0;
  };

  std::optional<HistoryEntry> entry() {
    skip_ws();
    std::optional<HistoryEntry> out;
    if (peek() == '{') {
      out = object();
    } else if (peek() == '[') {
      out = array();
    }
    if (!out) return std::nullopt;
    skip_ws();
    if (pos_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  static constexpr std::array<std::string_view, 6> kKeys = {"version", "at", "file", "op", "bytes", "blob"};

  static bool assign(HistoryEntry& e, std::size_t field, Scalar&& v) {
    const bool numeric = field == 0 || field == 4;
    if (numeric != (v.kind == Kind::UInt) || (!numeric && v.kind != Kind::String)) return false;
    switch (field) {
      case 0: e.version = v.number; break;
      case 1: e.at = std::move(v.text); break;
      case 2: e.file = std::move(v.text); break;
      case 3: e.op = std::move(v.text); break;
      case 4: e.bytes = v.number; break;
      default: e.blob = std::move(v.text); break;
    }
    return true;
  }

  std::optional<HistoryEntry> object() {
    ++pos_;
    HistoryEntry e;
    std::array<bool, 6> seen{};
    bool valid = true;
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      return std::nullopt;  // no keys at all
    }
    for (;;) {
      skip_ws();
      std::string key;
      if (!string(key)) return std::nullopt;
      skip_ws();
      if (peek() != ':') return std::nullopt;
      ++pos_;
      Scalar v;
      if (!value(v, 1)) return std::nullopt;
      for (std::size_t f = 0; f < kKeys.size(); ++f) {
        if (key != kKeys[f]) continue;
        if (seen[f]) valid = false;
        seen[f] = true;
        if (valid && !assign(e, f, std::move(v))) valid = false;
      }
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != '}') return std::nullopt;
      ++pos_;
      break;
    }
    for (bool b : seen) valid = valid && b;
    if (!valid) return std::nullopt;
    return e;
  }

  std::optional<HistoryEntry> array() {
    ++pos_;
    std::vector<Scalar> items;
    skip_ws();
    if (peek() == ']') {
      ++pos_;
      return std::nullopt;
    }
    for (;;) {
      Scalar v;
      if (!value(v, 1)) return std::nullopt;
      items.push_back(std::move(v));
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return std::nullopt;
      ++pos_;
      break;
    }
    if (items.size() != kKeys.size()) return std::nullopt;
    HistoryEntry e;
    for (std::size_t f = 0; f < kKeys.size(); ++f) {
      if (!assign(e, f, std::move(items[f]))) return std::nullopt;
    }
    return e;
  }

  // Any JSON value; nested containers are checked and dropped.
  bool value(Scalar& out, int depth) {
    if (depth > 128) return false;
    skip_ws();
    const char c = peek();
    if (c == '"') {
      out.kind = Kind::String;
      return string(out.text);
    }
    if (c == '{' || c == '[') return nested(depth);
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool nested(int depth) {
    const char close = peek() == '{' ? '}' : ']';
    const bool is_object = close == '}';
    ++pos_;
    skip_ws();
    if (peek() == close) {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (is_object) {
        std::string key;
        if (!string(key)) return false;
        skip_ws();
        if (peek() != ':') return false;
        ++pos_;
      }
      Scalar ignored;
      if (!value(ignored, depth + 1)) return false;
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != close) return false;
      ++pos_;
      return true;
    }
  }

  bool number(Scalar& out) {
    const std::size_t start = pos_;
    bool negative = false, integral = true;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (digit()) ++pos_;
    } else {
      return false;
    }
    const std::size_t int_end = pos_;
    if (peek() == '.') {
      integral = false;
      ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit()) return false;
      while (digit()) ++pos_;
    }
    out.kind = Kind::Other;
    if (!integral || negative) return true;
    std::uint64_t v = 0;
    for (std::size_t i = start; i < int_end; ++i) {
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(s_[i] - '0'), &v)) {
        return true;  // beyond 64 bits: a number, but no version
      }
    }
    out.kind = Kind::UInt;
    out.number = v;
    return true;
  }

  bool string(std::string& out) {
    if (peek() != '"') return false;
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo = 0;
            if (s_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  bool hex4(std::uint32_t& cp) {
    if (s_.size() - pos_ < 4) return false;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[pos_++];
      cp <<= 4;
      if (h >= '0' && h <= '9') {
        cp |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        cp |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        cp |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<HistoryEntry> parse_history_line(std::string_view line) { return LineReader(line).entry(); }

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Copy one well-formed sequence, or write U+FFFD for one bad byte.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (i + len <= s.size() && is_utf8(s.substr(i, len))) {
        out.append(s.substr(i, len));
        i += len;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace mirl::detail
