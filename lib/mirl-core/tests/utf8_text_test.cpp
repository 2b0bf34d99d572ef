#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/utf8_text.hpp"

namespace mirl::util {
namespace {

TEST(Utf8Text, ValidityAndLossyForm) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string pad = "0123456789abcdef";  // pushes faults past the eight-byte fast path
  const std::vector<Case> cases = {
      {"", true, ""},
      {pad + "plain ascii", true, pad + "plain ascii"},
      {pad + "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x93\x85", true, pad + "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x93\x85"},
      {pad + "\xC0\xAF", false, pad + "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {pad + "\xED\xA0\x80", false, pad + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {pad + "\xF4\x90\x80\x80", false, pad + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {pad + "\xF0\x9F\x93", false, pad + "\xEF\xBF\xBD"},  // truncated at the end: one maximal subpart
      {pad + "\xE4\xB8x", false, pad + "\xEF\xBF\xBDx"},
      {pad + "\x80", false, pad + "\xEF\xBF\xBD"},
      {pad + "\xFF", false, pad + "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

}  // namespace
}  // namespace mirl::util
