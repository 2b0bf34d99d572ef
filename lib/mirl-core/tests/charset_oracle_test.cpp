// Our decoders against Node's TextDecoder (fixtures/charset/oracle.txt, made
// by generate.js beside it): the encoding of every label, every byte of the
// single-byte encodings, every lead/trail pair of the multi-byte ones and
// random byte strings. Where that decoder departs from the Encoding Standard
// the Standard wins; those departures are listed below and checked apart.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mirl/reading/charset.hpp"

namespace {

using mirl::reading::decode_with_encoding;
using mirl::reading::encoding_for_label;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// UTF-8 text as "." separated hex code points, the fixture's form.
std::string code_points(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    if (!out.empty()) out += '.';
    std::ostringstream h;
    h << std::hex << static_cast<std::uint32_t>(cp);
    out += h.str();
    i += len;
  }
  return out;
}

// Node's names for our encodings.
std::string our_encoding(std::string_view node_name) {
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> m;
    for (const char* e :
         {"UTF-8", "IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7",
          "ISO-8859-8", "ISO-8859-8-I", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16",
          "KOI8-R", "KOI8-U", "macintosh", "windows-874", "windows-1250", "windows-1251", "windows-1252",
          "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
          "x-mac-cyrillic", "GBK", "gb18030", "Big5", "EUC-JP", "ISO-2022-JP", "Shift_JIS", "EUC-KR", "UTF-16BE",
          "UTF-16LE"}) {
      m.emplace(lower(e), e);
    }
    return m;
  }();
  const auto it = names.find(std::string(node_name));
  return it == names.end() ? std::string(node_name) : it->second;
}

struct Fixture {
  std::vector<std::vector<std::string>> rows;
};

const Fixture& oracle() {
  static const Fixture f = [] {
    Fixture out;
    std::ifstream in(std::string(MIRL_TEST_FIXTURES) + "/charset/oracle.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      std::istringstream words(line);
      std::string w;
      while (words >> w) fields.push_back(w);
      if (fields.size() == 3 && fields[0] != "label") fields.emplace_back();  // empty decode
      out.rows.push_back(std::move(fields));
    }
    return out;
  }();
  return f;
}

// Where Node 20's decoder is not the Standard's: it reads windows-1252 as
// ISO-8859-1 (so bytes 80-9F), gbk with a GBK table instead of the gb18030
// decoder, and swaps 1A, 1C and 7F in ibm866. Those inputs are checked
// against the Standard below instead.
bool node_departs(const std::string& encoding, std::string_view bytes) {
  if (encoding == "gbk") return true;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (encoding == "windows-1252" && b >= 0x80 && b <= 0x9F) return true;
    if (encoding == "ibm866" && (b == 0x1A || b == 0x1C || b == 0x7F)) return true;
  }
  return false;
}

TEST(CharsetOracle, FixtureIsThere) { ASSERT_GT(oracle().rows.size(), 8000u); }

TEST(CharsetOracle, EveryLabelNamesTheSameEncoding) {
  int checked = 0;
  for (const auto& row : oracle().rows) {
    if (row[0] != "label" || row[2] == "-") continue;
    const auto ours = encoding_for_label(row[1]);
    ASSERT_TRUE(ours.has_value()) << row[1];
    EXPECT_EQ(lower(*ours), row[2]) << row[1];
    ++checked;
  }
  EXPECT_GT(checked, 200);
}

TEST(CharsetOracle, SingleBytesPairsAndRandomStringsDecodeTheSame) {
  std::map<std::string, int> mismatches;
  std::map<std::string, std::string> first;
  int checked = 0;
  for (const auto& row : oracle().rows) {
    if (row[0] == "label") continue;
    const std::string encoding = our_encoding(row[1]);
    auto compare = [&](std::string_view bytes, const std::string& expected) {
      if (node_departs(row[1], bytes)) return;
      ++checked;
      // The Standard's gbk is its gb18030 decoder.
      if (row[1] == "gb18030") {
        EXPECT_EQ(decode_with_encoding(bytes, "GBK"), decode_with_encoding(bytes, "gb18030"));
      }
      const std::string got = code_points(decode_with_encoding(bytes, encoding));
      if (got != expected) {
        if (mismatches[row[1]]++ == 0) {
          first[row[1]] = row[0] + " " + row[2] + ": got " + got + " want " + expected;
        }
      }
    };
    if (row[0] == "pair") {
      const std::string lead = bytes_of_hex(row[2]);
      std::vector<std::string> parts;
      std::string part;
      std::istringstream all(row[3]);
      while (std::getline(all, part, ';')) parts.push_back(part);
      ASSERT_EQ(parts.size(), 0x100u - 0x30u) << row[1] << " " << row[2];
      for (std::size_t t = 0; t < parts.size(); ++t) {
        compare(lead + static_cast<char>(0x30 + t), parts[t]);
      }
    } else {
      compare(bytes_of_hex(row[2]), row[3]);
    }
  }
  EXPECT_GT(checked, 100000);
  for (const auto& [encoding, count] : mismatches) {
    ADD_FAILURE() << encoding << ": " << count << " differ; first " << first[encoding];
  }
}

TEST(CharsetOracle, TheStandardWhereNodeDeparts) {
  // windows-1252 80-9F as the Standard's index has them (the five holes are
  // the C1 controls); ISO-8859-1 and ASCII labels name windows-1252.
  const char32_t expected[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  for (int b = 0x80; b <= 0x9F; ++b) {
    std::ostringstream h;
    h << std::hex << static_cast<std::uint32_t>(expected[b - 0x80]);
    EXPECT_EQ(code_points(decode_with_encoding(std::string(1, static_cast<char>(b)), "windows-1252")), h.str()) << b;
  }
  EXPECT_EQ(*encoding_for_label("iso-8859-1"), "windows-1252");
  EXPECT_EQ(*encoding_for_label("us-ascii"), "windows-1252");
  // ibm866 keeps ASCII as it is.
  EXPECT_EQ(decode_with_encoding("\x1a\x1c\x7f", "IBM866"), "\x1a\x1c\x7f");
  // gbk decodes four-byte gb18030 forms and the lone euro byte.
  EXPECT_EQ(code_points(decode_with_encoding("\x81\x30\x81\x30\x80", "GBK")), "80.20ac");
}

}  // namespace
