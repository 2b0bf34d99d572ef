/*
 * Pins down the byte-level text helpers: FNV-1a hashing, UTF-8 checks and decoding, white space,
 * line splitting, integer parsing, ASCII case and debug quoting. The cases are independent and
 * share no state, and most sit on an edge where a plausible shortcut would give another answer.
 * Offsets and lengths are in bytes throughout, so a character outside ASCII counts for two to
 * four.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using mirl::text::content_hash_hex;
using mirl::text::fnv1a64;

TEST(Fnv1a64, KnownVectors) {
  // Published FNV-1a 64 test values.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  // The hex form is the same 64-bit value in lower-case digits without a 0x prefix.
  EXPECT_EQ(content_hash_hex(""), "cbf29ce484222325");
  EXPECT_EQ(content_hash_hex("a"), "af63dc4c8601ec8c");
}

TEST(Fnv1a64, HighBytesAreUnsigned) {
  // A signed char would sign-extend 0xFF into the xor.
  EXPECT_EQ(fnv1a64("\xff"), (0xcbf29ce484222325ULL ^ 0xffULL) * 0x100000001b3ULL);
}

}  // namespace

namespace {

using namespace mirl::text;

TEST(Utf8, ValidationRejectsOverlongsSurrogatesAndTruncation) {
  EXPECT_TRUE(is_valid_utf8(""));
  // The last four bytes are U+10FFFF, the highest code point; the next one up, F4 90 80 80, must
  // fail.
  EXPECT_TRUE(is_valid_utf8("a↳📅\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x86"));          // truncated
  // A continuation byte with no lead byte before it.
  EXPECT_FALSE(is_valid_utf8("\x80"));
}

// The eight-byte ASCII stride must not skip a bad byte or split a character,
// wherever in a word either falls.
TEST(Utf8, ValidationAtEveryOffsetOfALongAsciiRun) {
  // Pads of 0 to 17 put the piece at every offset of two eight-byte words and just into a third.
  for (std::size_t pad = 0; pad <= 17; ++pad) {
    const std::string ascii(pad, 'a');
    for (std::string_view piece : {"\x80", "\xE2\x86", "\xC0\xAF", "\xED\xA0\x80"}) {
      EXPECT_FALSE(is_valid_utf8(ascii + std::string(piece) + "bcdefghij")) << pad;
      EXPECT_FALSE(is_valid_utf8(ascii + std::string(piece))) << pad;
    }
    EXPECT_TRUE(is_valid_utf8(ascii + "↳" + ascii + "📅")) << pad;
    // Three of the four bytes of the last character, so the text ends in the middle of it.
    EXPECT_FALSE(is_valid_utf8(ascii + "↳" + ascii + std::string("📅").substr(0, 3))) << pad;
  }
}

TEST(Utf8, BoundariesAndDecoding) {
  // The arrow takes bytes 1 to 3, so "b" starts at 4 and the text ends at 5. Offsets 2 and 3 fall
  // inside the arrow; the end itself counts as a boundary.
  std::string s = "a↳b";
  EXPECT_TRUE(is_char_boundary(s, 0));
  EXPECT_TRUE(is_char_boundary(s, 1));
  EXPECT_FALSE(is_char_boundary(s, 2));
  EXPECT_FALSE(is_char_boundary(s, 3));
  EXPECT_TRUE(is_char_boundary(s, 4));
  EXPECT_TRUE(is_char_boundary(s, 5));
  EXPECT_EQ(decode_at(s, 1).cp, U'↳');
  EXPECT_EQ(decode_at(s, 1).len, 3u);
  EXPECT_EQ(decode_before(s, 4).cp, U'↳');
  // Nothing is left to decode at the end, and the zero length says so; a loop that steps by len
  // alone would stand still there.
  EXPECT_EQ(decode_at(s, 5).len, 0u);
}

TEST(WhiteSpace, ClassesDiffer) {
  for (char32_t cp : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                      U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(cp)) << static_cast<unsigned>(cp);
  }
  // Zero-width characters and U+180E look like blanks but lack the Unicode White_Space property.
  for (char32_t cp : {U'\u200B', U'\u180E', U'\uFEFF', U'a', U'\u200C'}) {
    EXPECT_FALSE(is_white_space(cp)) << static_cast<unsigned>(cp);
  }
  const std::string s = "\u3000\f \tx y\t \r\n\u00A0";
  EXPECT_EQ(trim_space_tab(" \tx y\t "), "x y");
  // The three trims differ in reach: this one leaves a form feed, trim_ascii_ws takes it but
  // leaves a vertical tab, and trim_white_space also takes U+3000 and U+00A0.
  EXPECT_EQ(trim_space_tab("\fx\f"), "\fx\f");
  EXPECT_EQ(trim_ascii_ws("\f \tx y\t \r\n"), "x y");
  EXPECT_EQ(trim_ascii_ws("\vx"), "\vx");
  EXPECT_EQ(trim_white_space(s), "x y");
  // The result is an offset: one byte for the space and two for U+00A0 give 3. The last argument
  // is a limit, so the next check stops at 1 with a space still ahead.
  EXPECT_EQ(skip_white_space(" \u00A0x", 0, 10), 3u);
  EXPECT_EQ(skip_white_space("  x", 0, 1), 1u);
  EXPECT_TRUE(contains_white_space("a\u2028b"));
  EXPECT_FALSE(contains_white_space("a\u200Bb"));
}

TEST(LineIndex, SplitsAtLineFeedOnly) {
  LineIndex idx("a\r\nb\n\rc\rd");
  ASSERT_EQ(idx.size(), 3u);
  // The fields are the start, the end of the content and the start of the next line. Here "a" ends
  // at 1, and the "\r\n" at 1 and 2 puts the next start at 3.
  EXPECT_EQ(idx[0], (Line{0, 1, 3}));
  EXPECT_EQ(idx[1], (Line{3, 4, 5}));
  EXPECT_EQ(idx[2], (Line{5, 9, 9}));  // a lone "\r" is content
  // A final line feed ends its line without opening an empty one after it.
  EXPECT_EQ(LineIndex("a\n").size(), 1u);
  EXPECT_EQ(LineIndex("").size(), 0u);
  EXPECT_EQ(LineIndex("\n\n").size(), 2u);
  EXPECT_EQ(idx.line_of(0), 0u);
  // Offset 2 is the line feed, which belongs to the line it ends; offset 9 is the text's size and
  // belongs to none.
  EXPECT_EQ(idx.line_of(2), 0u);
  EXPECT_EQ(idx.line_of(3), 1u);
  EXPECT_EQ(idx.line_of(8), 2u);
  EXPECT_FALSE(idx.line_of(9));
}

TEST(Integers, StrictParses) {
  // One leading sign and leading zeros are accepted; spaces, a second sign or a sign alone are
  // not.
  EXPECT_EQ(parse_u8("4"), 4);
  EXPECT_EQ(parse_u8("+4"), 4);
  EXPECT_EQ(parse_u8("004"), 4);
  EXPECT_EQ(parse_u8("255"), 255);
  EXPECT_FALSE(parse_u8("256"));
  EXPECT_FALSE(parse_u8("-1"));
  EXPECT_FALSE(parse_u8("+"));
  EXPECT_FALSE(parse_u8(""));
  EXPECT_FALSE(parse_u8("++1"));
  EXPECT_FALSE(parse_u8("1 "));
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(parse_u64("18446744073709551616"));
  // The lowest value has a magnitude one above INT64_MAX, so parsing the digits as a positive i64
  // and then negating would overflow.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(parse_i64("9223372036854775808"));
  EXPECT_FALSE(parse_i64("-9223372036854775809"));
  EXPECT_EQ(parse_i64("+0"), 0);
  EXPECT_EQ(parse_i64("-0"), 0);
  EXPECT_FALSE(parse_i64("-"));
  EXPECT_FALSE(parse_i64("+-1"));
  EXPECT_FALSE(parse_i64("-+1"));
  EXPECT_TRUE(is_base36_lower("a1b2c3"));
  EXPECT_FALSE(is_base36_lower("A1b2c3"));
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  // Bytes of UTF-8 sequences and punctuation next to the letter ranges stay as they are.
  EXPECT_EQ(ascii_lowered("MIRL.Md @[`{ \xC3\x84\xC3\xA4 Z"), "mirl.md @[`{ \xC3\x84\xC3\xA4 z");
  std::string s = "Content-Encoding";
  ascii_lower(s);
  EXPECT_EQ(s, "content-encoding");
  static_assert(ascii_lower('A') == 'a' && ascii_lower('Z') == 'z' && ascii_lower('@') == '@' && ascii_lower('[') == '[');
  static_assert(is_ascii_alpha('q') && !is_ascii_alpha('1') && is_ascii_alnum('7') && !is_ascii_alnum('-'));
}

TEST(AsciiCase, ComparesAndPrefixes) {
  struct Case {
    std::string_view a, b;
    bool equal, prefix;
  } cases[] = {
      {"Content-Length", "content-length", true, true},
      {"<IMG src", "<img", false, true},
      {"<im", "<img", false, false},
      {"\xC3\x84", "\xC3\xA4", false, false},  // no folding beyond ASCII
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a;
    EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.prefix) << c.a;
  }
}

TEST(AppendDebugQuoted, C1ControlsOnlyWhenAsked) {
  using mirl::text::append_debug_quoted;
  using mirl::text::C1Controls;
  // C2 85 and C2 9F are U+0085 and U+009F, both C1 controls; 01 and 7F are escaped in either mode.
  const std::string_view s = "a\"\\\n\r\t\x01\x7f\xc2\x85\xc2\x9f\xc2\xa0\xc2";
  std::string kept;
  append_debug_quoted(kept, s);
  EXPECT_EQ(kept, "\"a\\\"\\\\\\n\\r\\t\\u{1}\\u{7f}\xc2\x85\xc2\x9f\xc2\xa0\xc2\"");
  std::string escaped;
  append_debug_quoted(escaped, s, C1Controls::Escape);
  // U+00A0 is no control; a lone lead byte at the end is passed through.
  EXPECT_EQ(escaped, "\"a\\\"\\\\\\n\\r\\t\\u{1}\\u{7f}\\u{85}\\u{9f}\xc2\xa0\xc2\"");
}

}  // namespace
