#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/json.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::util {
namespace {

// The one decoder and everything built on it: validity (text, json), the
// lossy form, and the code point and length of the first sequence after the
// ASCII padding.
TEST(Utf8Text, DecodingValidityAndLossyForm) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
    std::int32_t cp;  // -1: ill-formed
    std::size_t len;  // byte length, or that of the maximal subpart
  };
  const std::string pad = "0123456789abcdef";  // pushes faults past the eight-byte fast path
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {pad + "plain ascii", true, pad + "plain ascii", 'p', 1},
      {pad + "\xC3\xA9", true, pad + "\xC3\xA9", 0xE9, 2},
      {pad + "\xE4\xB8\xAD", true, pad + "\xE4\xB8\xAD", 0x4E2D, 3},
      {pad + "\xF0\x9F\x93\x85", true, pad + "\xF0\x9F\x93\x85", 0x1F4C5, 4},
      {pad + "\xF4\x8F\xBF\xBF", true, pad + "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {pad + "\xED\x9F\xBF", true, pad + "\xED\x9F\xBF", 0xD7FF, 3},                 // just below the surrogates
      {pad + "\xC0\xAF", false, pad + fffd + fffd, -1, 1},                           // overlong, C0 lead
      {pad + "\xE0\x80\xAF", false, pad + fffd + fffd + fffd, -1, 1},                // overlong three bytes
      {pad + "\xF0\x8F\xBF\xBF", false, pad + fffd + fffd + fffd + fffd, -1, 1},    // overlong four bytes
      {pad + "\xED\xA0\x80", false, pad + fffd + fffd + fffd, -1, 1},                // surrogate
      {pad + "\xF4\x90\x80\x80", false, pad + fffd + fffd + fffd + fffd, -1, 1},    // above U+10FFFF
      {pad + "\xF5\x80\x80\x80", false, pad + fffd + fffd + fffd + fffd, -1, 1},    // lead above F4
      {pad + "\xF0\x9F\x93", false, pad + fffd, -1, 3},                              // truncated at the end
      {pad + "\xE4\xB8x", false, pad + fffd + "x", -1, 2},                           // cut by ASCII
      {pad + "\x80", false, pad + fffd, -1, 1},                                      // lone continuation
      {pad + "\xFF", false, pad + fffd, -1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(json::is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    std::size_t len = 0;
    EXPECT_EQ(text::decode_utf8(c.in, pad.size(), len), c.cp) << c.in;
    EXPECT_EQ(len, c.len) << c.in;
    // decode_at reports an ill-formed sequence one byte at a time.
    const text::Decoded d = text::decode_at(c.in, pad.size());
    EXPECT_EQ(d.cp, c.cp < 0 ? 0xFFFD : static_cast<char32_t>(c.cp)) << c.in;
    EXPECT_EQ(d.len, c.cp < 0 ? 1 : c.len) << c.in;
  }
  EXPECT_TRUE(text::is_valid_utf8(""));
}

}  // namespace
}  // namespace mirl::util
