// Strict recursive-descent reader. Positions follow one rule: an error names
// the byte where it was found (at end of input: the last byte); line from 1,
// column in bytes from the start of the line.

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "mirl/json.hpp"
#include "util/text.hpp"

namespace mirl::json {

std::string ParseError::message() const { return fmt::format("{} at line {} column {}", description, line, column); }

namespace {

// The outermost value starts with this number and a container hands its children one less, so 127
// nested arrays or objects parse and the 128th is refused. This bounds the recursion between
// parse_value, parse_array and parse_object, and with it the stack that a deeply nested text can
// use.
constexpr int kDepthLimit = 128;  // nesting of 128 levels is refused

// The description is a bare pointer, so it must point to text that outlives the parser; the calls
// to fail pass string literals.
struct Failure {
  const char* description;
  std::size_t index;  // byte index of the failing byte, or size() at EOF
};

// Reads the text in one pass: i_ is the next unread byte and never moves back. A parse function
// that returns false has recorded its failure through fail, and its callers pass the false
// straight up, so run reports the first problem met. The text is only viewed and must outlive the
// parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text), n_(text.size()) {}

  std::expected<Value, ParseError> run() {
    Value v;
    if (!parse_value(v, kDepthLimit)) return std::unexpected(make_error());
    skip_ws();
    if (i_ < n_) {
      fail("trailing characters", i_);
      return std::unexpected(make_error());
    }
    return v;
  }

 private:
  // Returns false so that a caller can record the failure and give up in one statement.
  bool fail(const char* what, std::size_t index) {
    failure_ = Failure{what, index};
    return false;
  }

  ParseError make_error() const {
    // Position of the byte at failure_.index counted from 1, i.e. the
    // line/column after consuming it; at EOF that is the last byte.
    std::size_t end = failure_.index < n_ ? failure_.index + 1 : n_;
    std::uint64_t line = 1, column = 0;
    for (std::size_t k = 0; k < end; ++k) {
      if (s_[k] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return ParseError{failure_.description, line, column};
  }

  // The one place that moves line_ and line_start_. That is enough, because a raw line feed inside
  // a string is refused as a control character and no other token can hold one.
  void skip_ws() {
    while (i_ < n_) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }


  // On success i_ stands just past the value. `depth` is what remains of the limit: a scalar needs
  // none of it, while a container needs at least 2, because its children get one less and 0 is
  // never handed down.
  bool parse_value(Value& out, int depth) {
    skip_ws();
    if (i_ >= n_) return fail("EOF while parsing a value", n_);
    // Position of the value's first byte.
    const auto line = static_cast<std::uint32_t>(line_);
    // Taken before the value is read, because a container that spans lines moves line_ and
    // line_start_ on.
    const auto column = static_cast<std::uint32_t>(i_ - line_start_ + 1);
    char c = s_[i_];
    switch (c) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        out = Value(nullptr);
        break;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        out = Value(true);
        break;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out = Value(false);
        break;
      case '"': {
        ++i_;
        std::string str;
        if (!parse_string(str)) return false;
        out = Value(std::move(str));
        break;
      }
      case '[':
        if (depth - 1 == 0) return fail("recursion limit exceeded", i_);
        ++i_;
        if (!parse_array(out, depth - 1)) return false;
        break;
      case '{':
        if (depth - 1 == 0) return fail("recursion limit exceeded", i_);
        ++i_;
        if (!parse_object(out, depth - 1)) return false;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!parse_number(out)) return false;
          break;
        }
        return fail("expected value", i_);
    }
    // For `[1, 2]` at the start of a line the first column is 1 and the last is 6: i_ is already
    // one past the closing bracket, so the end needs no 1 added.
    out.set_position(line, column);
    // The last byte is never a line feed, so it lies on the current line.
    out.set_end_position(static_cast<std::uint32_t>(line_), static_cast<std::uint32_t>(i_ - line_start_));
    return true;
  }

  // Matches the rest of a word whose first letter parse_value has consumed. What follows the word
  // is not looked at here: a top-level `nullx` passes and is then refused by run as trailing
  // characters.
  bool ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (s_[i_] != *p) return fail("expected ident", i_);
      ++i_;
    }
    return true;
  }

  // Called with i_ just past the opening bracket. A closing bracket is accepted at once or after
  // an element but not after a comma, so `[]` parses and `[1,]` is refused at its bracket.
  bool parse_array(Value& out, int depth) {
    Value::Array items;
    bool first = true;
    for (;;) {
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing a list", n_);
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        break;
      }
      if (!first) {
        if (c != ',') return fail("expected `,` or `]`", i_);
        ++i_;
        skip_ws();
        if (i_ >= n_) return fail("EOF while parsing a value", n_);
        if (s_[i_] == ']') return fail("trailing comma", i_);
      }
      first = false;
      // The element is parsed in its final place. The reference to it stays valid, because nested
      // calls fill vectors of their own and this one grows only on the next turn.
      items.emplace_back();
      if (!parse_value(items.back(), depth)) return false;
    }
    out = Value(std::move(items));
    return true;
  }

  // Members keep their document order, and a repeated key is stored again rather than refused;
  // which one counts is decided by the lookup used later.
  bool parse_object(Value& out, int depth) {
    Value::Object members;
    bool first = true;
    for (;;) {
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing an object", n_);
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        break;
      }
      if (!first) {
        if (c != ',') return fail("expected `,` or `}`", i_);
        ++i_;
        skip_ws();
        if (i_ >= n_) return fail("EOF while parsing a value", n_);
        // Read again so that the checks below judge the byte after the comma and not the comma.
        c = s_[i_];
      }
      first = false;
      if (c == '}') return fail("trailing comma", i_);
      if (c != '"') return fail("key must be a string", i_);
      ++i_;
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing an object", n_);
      if (s_[i_] != ':') return fail("expected `:`", i_);
      ++i_;
      members.emplace_back(std::move(key), Value());
      if (!parse_value(members.back().second, depth)) return false;
    }
    out = Value(std::move(members));
    return true;
  }

  // Length of the valid UTF-8 sequence at `at` (lead byte >= 0x80), 0 if invalid.
  static void push_utf8(std::string& out, std::uint32_t cp) { text::append_utf8(out, static_cast<char32_t>(cp)); }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; i_ moves past them.
  bool hex4(std::uint32_t& out) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail("EOF while parsing a string", n_);
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[i_ + k]);
      if (h < 0) {
        i_ += 4;
        return fail("invalid escape", i_ - 1);
      }
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    i_ += 4;
    out = v;
    return true;
  }

  // After the opening quote; leaves i_ after the closing quote.
  bool parse_string(std::string& out) {
    // Each turn copies a run of plain bytes with one append and then deals with the byte that
    // ended it. `ab\ncd` takes two runs, `ab` and `cd`, with the line feed pushed between them.
    for (;;) {
      std::size_t run = i_;
      while (i_ < n_) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        // A multi-byte sequence is checked and stepped over whole, then copied unchanged as part
        // of the run.
        if (c >= 0x80) {
          std::size_t len = 0;
          if (text::decode_utf8(s_, i_, len) < 0) {
            out.append(s_.data() + run, i_ - run);
            return fail("invalid unicode code point", i_);
          }
          i_ += len;
        } else {
          ++i_;
        }
      }
      out.append(s_.data() + run, i_ - run);
      if (i_ >= n_) return fail("EOF while parsing a string", n_);
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      // backslash
      ++i_;
      if (i_ >= n_) return fail("EOF while parsing a string", n_);
      char e = s_[i_++];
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
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          // A low half is valid only behind a high half, where the code below consumes it, so one
          // met here has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape", i_ - 1);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ >= n_) return fail("EOF while parsing a string", n_);
            if (s_[i_] != '\\') return fail("unexpected end of hex escape", i_);
            ++i_;
            if (i_ >= n_) return fail("EOF while parsing a string", n_);
            if (s_[i_] != 'u') return fail("unexpected end of hex escape", i_);
            ++i_;
            std::uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape", i_ - 1);
            // Each half carries 10 bits above its base: D83D and DE00 give 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          push_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape", i_ - 1);
      }
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // The grammar is checked by hand first, because from_chars would accept forms that JSON refuses,
  // such as `01` and `1.`. Without a fraction or exponent a negative number is tried as int64 and
  // any other as uint64; what does not fit is read as a double.
  bool parse_number(Value& out) {
    std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
    }
    char c = s_[i_];
    if (c == '0') {
      ++i_;
      if (i_ < n_ && is_digit(s_[i_])) return fail("invalid number", i_);
    } else if (c >= '1' && c <= '9') {
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    } else {
      return fail("invalid number", i_);
    }
    bool is_float = false;
    if (i_ < n_ && s_[i_] == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = i_;
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
      if (i_ == digits) {
        if (i_ >= n_) return fail("EOF while parsing a value", n_);
        return fail("invalid number", i_);
      }
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (!is_digit(s_[i_])) return fail("invalid number", i_);
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (!is_float) {
      if (negative) {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        // "-0" and integers below i64's range are floats.
        if (r.ec == std::errc() && r.ptr == last && v != 0) {
          out = Value(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        // 18446744073709551616 is one too large for this type, so it falls through and becomes a
        // double instead of an error.
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out = Value(v);
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // from_chars gives the same code for too large and too small, so the digits have to tell them
    // apart: `1e400` is refused, while `1e-400` reads as 0.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      if (!huge_exponent_or_mantissa(first, last)) {
        out = Value(negative ? -0.0 : 0.0);
        return true;
      }
      return fail("number out of range", i_ - 1);
    }
    if (r.ec != std::errc() || !std::isfinite(d)) return fail("number out of range", i_ - 1);
    out = Value(d);
    return true;
  }

  // Whether an out-of-range decimal is too large (rather than too small).
  static bool huge_exponent_or_mantissa(const char* first, const char* last) {
    // Decimal exponent of the leading significant digit.
    long long exp10 = 0;
    const char* p = first;
    if (*p == '-') ++p;
    long long int_digits = 0;
    bool leading = true;
    long long leading_frac_zeros = 0;
    while (p < last && is_digit(*p)) {
      if (!(leading && *p == '0')) {
        leading = false;
        ++int_digits;
      }
      ++p;
    }
    if (p < last && *p == '.') {
      ++p;
      while (p < last && is_digit(*p)) {
        if (leading && *p == '0') ++leading_frac_zeros;
        else leading = false;
        ++p;
      }
    }
    if (leading) return false;  // zero
    long long e = 0;
    if (p < last && (*p == 'e' || *p == 'E')) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = (*p++ == '-');
      while (p < last) {
        // Growth stops once the exponent reaches 100000000, so a long run of digits cannot
        // overflow it.
        if (e < 100000000) e = e * 10 + (*p - '0');
        ++p;
      }
      if (neg) e = -e;
    }
    // With integer digits, `12e400` gives 2 - 1 + 400 = 401. Without them the zeros after the
    // point push the exponent down: `0.005e-400` gives -(2 + 1) - 400 = -403.
    exp10 = int_digits > 0 ? int_digits - 1 + e : -(leading_frac_zeros + 1) + e;
    // The sign is enough, because only numbers outside the range of double get here and their
    // exponents lie far from 0.
    return exp10 > 0;
  }

  std::string_view s_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  Failure failure_{"", 0};
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace mirl::json
