/*
 * Checks how a page body's encoding is chosen and how its bytes become UTF-8. A label comes from
 * the Content-Type header or, when that yields none, from a scan of the body's opening bytes;
 * decode_page_body then takes body and label together, while decode_with_encoding is given an
 * encoding name directly. page_label chains the two label sources for the cases that need both. A
 * wrong choice of encoding shows up as different characters or as U+FFFD.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirl/reading/charset.hpp"

namespace {

using mirl::reading::charset_label_from_content_type;
using mirl::reading::decode_page_body;
using mirl::reading::decode_with_encoding;
using mirl::reading::sniff_charset_label;

// The label fetch_page decodes with: the header's, else the sniffed one.
std::optional<std::string> page_label(std::optional<std::string_view> content_type, std::string_view body) {
  auto label = charset_label_from_content_type(content_type);
  // The test is on presence, not content: an optional holding "" is true, so `charset=` stops the
  // sniff.
  return label ? label : sniff_charset_label(body);
}

// Read as UTF-8, both bytes are lead bytes without a continuation, so a wrong fallback gives
// exactly two U+FFFD.
const std::string kGbkNi = "\xC4\xE3";  // 你 in GBK
const std::string kMetaGb = "<meta charset=\"gb2312\">";

TEST(Charset, ContentTypeLabels) {
  struct Case {
    std::optional<std::string_view> header;
    std::optional<std::string> label;
  };
  // Values come back lower-cased and unquoted, and the first charset wins. The parameter name is
  // matched by case, and "" differs from no label.
  const Case cases[] = {
      {"text/html; charset=GBK", "gbk"},
      {"text/html; Charset=GBK", std::nullopt},
      {"text/html; charset=\"UTF-8\"", "utf-8"},
      {"text/html; charset=", ""},
      {"text/html; charset=foo", "foo"},
      {"text/html;charset=gbk;charset=big5", "gbk"},
      {"text/html; charset=gbk\x80", std::nullopt},
      {"text/html;\tcharset=gbk", "gbk"},
      {"text/html", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(charset_label_from_content_type(c.header), c.label) << (c.header ? *c.header : "(none)");
  }
}

TEST(Charset, HeaderBeatsTheBodyAndOnlyAMissingLabelSniffs) {
  const std::string body = "<meta charset=\"big5\">" + kGbkNi;
  EXPECT_EQ(decode_page_body(body, page_label("text/html; charset=GBK", body)), "<meta charset=\"big5\">你");
  // Capitalised parameter: no header label, the meta decides.
  const std::string gb_body = kMetaGb + kGbkNi;
  EXPECT_EQ(decode_page_body(gb_body, page_label("text/html; Charset=big5", gb_body)), kMetaGb + "你");
  // Empty and unknown labels are labels: UTF-8, no sniff.
  EXPECT_EQ(decode_page_body(gb_body, page_label("text/html; charset=", gb_body)), kMetaGb + "\uFFFD\uFFFD");
  EXPECT_EQ(decode_page_body(gb_body, page_label("text/html; charset=foo", gb_body)), kMetaGb + "\uFFFD\uFFFD");
  // A header with a byte outside visible ASCII gives no label.
  EXPECT_EQ(decode_page_body(gb_body, page_label("text/html; charset=utf-8\x01", gb_body)), kMetaGb + "你");
}

TEST(Charset, SniffWindowIsTheFirst4096Bytes) {
  // The tag is 23 bytes, so 4073 spaces make it end exactly at byte 4096. The prefix is ASCII, so
  // substr(4096) on the decoded text leaves just the last character.
  const std::string inside = std::string(4096 - kMetaGb.size(), ' ') + kMetaGb + kGbkNi;
  EXPECT_EQ(sniff_charset_label(inside), "gb2312");
  EXPECT_EQ(decode_page_body(inside, sniff_charset_label(inside)).substr(4096), "你");
  const std::string after = std::string(4096, ' ') + kMetaGb + kGbkNi;
  EXPECT_EQ(sniff_charset_label(after), std::nullopt);
  EXPECT_EQ(decode_page_body(after, sniff_charset_label(after)).substr(4096), kMetaGb + "\uFFFD\uFFFD");
  EXPECT_EQ(sniff_charset_label("<META HTTP-EQUIV=x CONTENT='text/html; CHARSET = \"Shift_JIS\"'>"), "shift_jis");
}

TEST(Charset, ByteOrderMarksDecideAndVanish) {
  EXPECT_EQ(decode_page_body("\xEF\xBB\xBF" "a\xC3\xA9", std::string("gbk")), "a\u00E9");
  // The length is passed because the text holds a NUL. After FF FE, the pairs 61 00 and 60 4F read
  // low byte first as U+0061 and U+4F60.
  EXPECT_EQ(decode_page_body(std::string("\xFF\xFE" "a\0\x60\x4F", 6), std::string("gbk")), "a你");
  EXPECT_EQ(decode_page_body(std::string("\xFE\xFF\0a\x4F\x60", 6), std::nullopt), "a你");
}

TEST(Charset, DecodingSamples) {
  EXPECT_EQ(decode_with_encoding("\x80\x81", "windows-1252"), "\u20AC\u0081");
  // The iso-8859-1 label decodes as windows-1252: 0x80 is the euro sign, not U+0080.
  EXPECT_EQ(decode_page_body("\x80\x81", std::string("iso-8859-1")), "\u20AC\u0081");
  // High bytes map to U+F780 + (byte - 0x80), so 0xFF gives U+F7FF.
  EXPECT_EQ(decode_with_encoding("a\x80\xFF", "x-user-defined"), "a\uF780\uF7FF");
  EXPECT_EQ(decode_with_encoding("abc", "replacement"), "\uFFFD");
  EXPECT_EQ(decode_with_encoding("", "replacement"), "");
  // This label leads to the replacement decoder: one U+FFFD for the whole body, not one per byte.
  EXPECT_EQ(decode_page_body("abc", std::string("iso-2022-kr")), "\uFFFD");
  // ICU has no table for it; the oracle's decoder neither.
  EXPECT_EQ(decode_page_body("\x80\xA4\xAA\xFE", std::string("iso-8859-16")), "\u0080\u20AC\u0218\u021B");
  // A multi-byte character cut at the end.
  EXPECT_EQ(decode_with_encoding("a\xC4", "GBK"), "a\uFFFD");
  EXPECT_EQ(decode_with_encoding("a\xE4\xBD", "UTF-8"), "a\uFFFD");
  EXPECT_EQ(decode_with_encoding(std::string("a\0\x3D", 3), "UTF-16LE"), "a\uFFFD");
  // The bytes form 0xD83D, a high surrogate with no partner.
  EXPECT_EQ(decode_with_encoding(std::string("\x3D\xD8", 2), "UTF-16LE"), "\uFFFD");
  // Unmapped bytes are U+FFFD, never ICU's U+001A.
  EXPECT_EQ(decode_with_encoding("\xA1", "windows-874").find('\x1A'), std::string::npos);
  EXPECT_EQ(decode_with_encoding("\xFF", "GBK"), "\uFFFD");
}

}  // namespace
