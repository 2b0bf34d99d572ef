#pragma once
// Small text helpers shared by the core: UTF-8, whitespace classes, line
// index, hashing and strict integer parsing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::text {

// 64-bit FNV-1a over the bytes.
inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t h = kFnvOffsetBasis) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

// 16 lowercase hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t v);

// fnv1a64 written as hex16.
inline std::string content_hash_hex(std::string_view bytes) { return hex16(fnv1a64(bytes)); }

// ---- UTF-8 ----

// What a lead byte announces, by the table of Unicode chapter 3: the
// sequence's byte length (1 for ASCII, 0 for a byte no sequence starts with)
// and the bounds of its second byte (later ones are 0x80 to 0xBF).
struct Utf8Lead {
  std::size_t length = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};

inline constexpr Utf8Lead utf8_lead(unsigned char b0) noexcept {
  Utf8Lead lead;
  if (b0 < 0x80) {
    lead.length = 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    lead.length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    lead.length = 3;
    if (b0 == 0xE0) lead.lo = 0xA0;
    if (b0 == 0xED) lead.hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    lead.length = 4;
    if (b0 == 0xF0) lead.lo = 0x90;
    if (b0 == 0xF4) lead.hi = 0x8F;
  }
  return lead;
}

// The one UTF-8 decoder of the code base. Well-formed means the table of
// Unicode chapter 3: no overlongs, no surrogates, nothing above U+10FFFF.
//
// Decodes the sequence at `pos` (< s.size()) and sets `len` to its byte
// length. An ill-formed sequence gives -1 with `len` the length of its
// maximal subpart (>= 1), the bytes one U+FFFD replaces.
inline std::int32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(pos);
  len = 1;
  if (b0 < 0x80) return b0;
  const Utf8Lead lead = utf8_lead(b0);
  if (lead.length == 0) return -1;
  const std::size_t need = lead.length;
  const unsigned char lo = lead.lo, hi = lead.hi;
  std::int32_t cp = b0 & (0xFF >> (need + 1));
  for (; len < need; ++len) {
    if (pos + len >= s.size()) return -1;
    const unsigned char b = byte(pos + len);
    if (b < (len == 1 ? lo : 0x80) || b > (len == 1 ? hi : 0xBF)) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

// Appends the UTF-8 form of a scalar value.
inline void append_utf8(std::string& out, char32_t cp) {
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

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// True when `pos` is 0, s.size(), or the start of a character (not a
// continuation byte). Assumes valid UTF-8.
bool is_char_boundary(std::string_view s, std::size_t pos);

struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;  // 0 at the end of the text; 1 for an invalid byte (cp = U+FFFD)
};

// The character starting at `pos`.
Decoded decode_at(std::string_view s, std::size_t pos);

// The character ending just before `pos` (pos > 0).
Decoded decode_before(std::string_view s, std::size_t pos);

// ---- whitespace classes ----

// Unicode White_Space.
bool is_white_space(char32_t cp);

inline bool is_space_tab(char c) { return c == ' ' || c == '\t'; }
// Space, tab, line feed, form feed, carriage return.
inline bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_space_tab(std::string_view s);
std::string_view trim_space_tab_start(std::string_view s);
std::string_view trim_space_tab_end(std::string_view s);
std::string_view trim_ascii_ws(std::string_view s);
std::string_view trim_white_space(std::string_view s);
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

// Whether any character of `s` is White_Space.
bool contains_white_space(std::string_view s);

// Offset of the first character at or after `pos` that is not White_Space,
// stopping at `limit`.
std::size_t skip_white_space(std::string_view s, std::size_t pos, std::size_t limit);

// ---- lines ----

struct Line {
  std::size_t start = 0;
  std::size_t content_end = 0;  // before "\n" and a "\r" directly before it
  std::size_t next = 0;         // start of the next line (text size for the last)
  bool operator==(const Line&) const = default;
};

// Lines split at "\n". A final "\n" opens no empty last line; an empty text
// has no lines.
class LineIndex {
 public:
  LineIndex() = default;
  explicit LineIndex(std::string_view text);

  const std::vector<Line>& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  const Line& operator[](std::size_t i) const { return lines_[i]; }

  // Index of the line whose [start, next) holds `offset`; none past the end.
  std::optional<std::size_t> line_of(std::size_t offset) const;

 private:
  std::vector<Line> lines_;
};

// ---- integers ----

// Optional "+", then one or more ASCII digits; leading zeros allowed;
// overflow gives none.
std::optional<std::uint8_t> parse_u8(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);
// Optional "+" or "-", then digits; overflow gives none.
std::optional<std::int64_t> parse_i64(std::string_view s);

// ---- ASCII classes and case ----
// Byte-wise and locale-free: names, schemes, labels and markers are ASCII, and
// a UTF-8 byte above 0x7F must pass through untouched.

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// In place.
inline void ascii_lower(std::string& s) {
  for (char& c : s) c = ascii_lower(c);
}

inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  ascii_lower(out);
  return out;
}

// Equal when ASCII letters are folded to lower case; other bytes compare as they are.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}
// 0-9 and a-z only.
bool is_base36_lower(std::string_view s);

// Whether append_debug_quoted also escapes the C1 controls U+0080 to U+009F.
enum class C1Controls : std::uint8_t { Keep, Escape };

// Appends `s` quoted the way the revision and cache keys render texts: \" \\ \n \r \t, and
// other control bytes as \u{hex}; with C1Controls::Escape also U+0080 to U+009F.
void append_debug_quoted(std::string& out, std::string_view s, C1Controls c1 = C1Controls::Keep);

}  // namespace mirl::text
