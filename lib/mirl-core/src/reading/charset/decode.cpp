// Decoding a page body to UTF-8 as the Encoding Standard does: ICU's
// converters for the legacy encodings, our own code for UTF-16,
// x-user-defined and replacement. Malformed or unmapped input becomes
// U+FFFD, never ICU's U+001A.

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "mirl/reading/charset.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::reading {
namespace {

using text::append_utf8;

constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 code units to UTF-8; `pending` carries a lead surrogate across calls.
void append_utf16(std::string& out, const UChar* units, std::size_t n, char32_t& pending) {
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t u = units[i];
    if (pending != 0) {
      if (u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((pending - 0xD800) << 10) + (u - 0xDC00));
        pending = 0;
        continue;
      }
      append_utf8(out, kReplacement);
      pending = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  char32_t pending = 0;
  std::array<UChar, 1024> units{};
  std::size_t n = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units[n++] = static_cast<UChar>(big_endian ? (a << 8) | b : (b << 8) | a);
    if (n == units.size()) {
      append_utf16(out, units.data(), n, pending);
      n = 0;
    }
  }
  append_utf16(out, units.data(), n, pending);
  // A lone lead surrogate or an odd byte at the end.
  if (pending != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
  }
  return out;
}

void to_unicode_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                     UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  static const UChar replacement = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

Converter open_converter(const char* icu_name) {
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open(icu_name, &err));
  if (U_FAILURE(err)) return nullptr;
  ucnv_setToUCallBack(c.get(), &to_unicode_fffd, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return nullptr;
  return c;
}

struct Codec {
  const char* icu_name;
  bool single_byte;
};

// The ICU table behind each encoding, picked against the oracle fixture.
const Codec* codec_for(std::string_view encoding) {
  static const std::map<std::string_view, Codec> codecs = {
      {"IBM866", {"ibm-866_P100-1995", true}},
      {"ISO-8859-2", {"ISO-8859-2", true}},
      {"ISO-8859-3", {"ISO-8859-3", true}},
      {"ISO-8859-4", {"ISO-8859-4", true}},
      {"ISO-8859-5", {"ISO-8859-5", true}},
      {"ISO-8859-6", {"ISO-8859-6", true}},
      {"ISO-8859-7", {"ISO-8859-7", true}},
      {"ISO-8859-8", {"ISO-8859-8", true}},
      {"ISO-8859-8-I", {"ISO-8859-8", true}},
      {"ISO-8859-10", {"ISO-8859-10", true}},
      {"ISO-8859-13", {"ISO-8859-13", true}},
      {"ISO-8859-14", {"ISO-8859-14", true}},
      {"ISO-8859-15", {"ISO-8859-15", true}},
      {"ISO-8859-16", {nullptr, true}},
      {"KOI8-R", {"KOI8-R", true}},
      {"KOI8-U", {"KOI8-U", true}},
      {"macintosh", {"macintosh", true}},
      {"windows-874", {"windows-874", true}},
      {"windows-1250", {"windows-1250", true}},
      {"windows-1251", {"windows-1251", true}},
      {"windows-1252", {"windows-1252", true}},
      {"windows-1253", {"windows-1253", true}},
      {"windows-1254", {"windows-1254", true}},
      {"windows-1255", {"windows-1255", true}},
      {"windows-1256", {"windows-1256", true}},
      {"windows-1257", {"windows-1257", true}},
      {"windows-1258", {"windows-1258", true}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", true}},
      {"GBK", {"gb18030", false}},
      {"gb18030", {"gb18030", false}},
      {"Big5", {"Big5", false}},
      {"EUC-JP", {"EUC-JP", false}},
      {"ISO-2022-JP", {"ISO-2022-JP", false}},
      {"Shift_JIS", {"Shift_JIS", false}},
      {"EUC-KR", {"EUC-KR", false}},
  };
  const auto it = codecs.find(encoding);
  return it == codecs.end() ? nullptr : &it->second;
}

using ByteTable = std::array<std::string, 256>;

// ICU 72 ships no ISO-8859-16 table; A0-FF as ISO/IEC 8859-16 has them.
constexpr char16_t kIso8859_16High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

std::unique_ptr<ByteTable> iso8859_16_table() {
  auto table = std::make_unique<ByteTable>();
  for (int b = 0; b < 256; ++b) {
    std::string text;
    append_utf8(text, b < 0xA0 ? static_cast<char32_t>(b) : kIso8859_16High[b - 0xA0]);
    (*table)[static_cast<std::size_t>(b)] = std::move(text);
  }
  return table;
}

// One UTF-8 text per byte, built once per encoding from ICU's table.
const ByteTable* single_byte_table(std::string_view encoding, const Codec& codec) {
  static std::mutex mutex;
  static std::map<const Codec*, std::unique_ptr<ByteTable>> tables;
  std::lock_guard lock(mutex);
  auto& slot = tables[&codec];
  if (slot) return slot.get();
  if (codec.icu_name == nullptr) {
    slot = iso8859_16_table();
    return slot.get();
  }
  Converter c = open_converter(codec.icu_name);
  if (!c) return nullptr;
  auto table = std::make_unique<ByteTable>();
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    const char* src = &in;
    std::array<UChar, 4> units{};
    UChar* dst = units.data();
    UErrorCode err = U_ZERO_ERROR;
    ucnv_reset(c.get());
    ucnv_toUnicode(c.get(), &dst, units.data() + units.size(), &src, &in + 1, nullptr, true, &err);
    char32_t pending = 0;
    std::string text;
    append_utf16(text, units.data(), static_cast<std::size_t>(dst - units.data()), pending);
    if (U_FAILURE(err) || text.empty() || pending != 0) text = "\xEF\xBF\xBD";
    (*table)[static_cast<std::size_t>(b)] = std::move(text);
  }
  // The Standard maps windows-1252's five holes to the C1 controls.
  if (encoding == "windows-1252") {
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
      std::string text;
      append_utf8(text, static_cast<char32_t>(b));
      (*table)[static_cast<std::size_t>(b)] = std::move(text);
    }
  }
  slot = std::move(table);
  return slot.get();
}

// ICU 72 still has GB18030-2005's private-use code points for nineteen
// two-byte codes that the Standard maps to real characters.
constexpr std::pair<UChar, UChar> kGb18030Remap[] = {
    {0xE5E5, 0x3000}, {0xE78D, 0xFE10}, {0xE78E, 0xFE12}, {0xE78F, 0xFE11}, {0xE790, 0xFE13},
    {0xE791, 0xFE14}, {0xE792, 0xFE15}, {0xE793, 0xFE16}, {0xE794, 0xFE17}, {0xE795, 0xFE18},
    {0xE796, 0xFE19}, {0xE81E, 0x9FB4}, {0xE826, 0x9FB5}, {0xE82B, 0x9FB6}, {0xE82C, 0x9FB7},
    {0xE832, 0x9FB8}, {0xE843, 0x9FB9}, {0xE854, 0x9FBA}, {0xE864, 0x9FBB},
};

void remap_gb18030(UChar* units, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (units[i] < 0xE5E5 || units[i] > 0xE864) continue;
    for (const auto& [from, to] : kGb18030Remap) {
      if (units[i] == from) units[i] = to;
    }
  }
}

void decode_into(std::string& out, UConverter* c, std::string_view bytes, bool gb18030 = false) {
  std::array<UChar, 16384> units{};
  const char* src = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  char32_t pending = 0;
  ucnv_reset(c);
  for (;;) {
    UChar* dst = units.data();
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(c, &dst, units.data() + units.size(), &src, end, nullptr, true, &err);
    if (gb18030) remap_gb18030(units.data(), static_cast<std::size_t>(dst - units.data()));
    append_utf16(out, units.data(), static_cast<std::size_t>(dst - units.data()), pending);
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
  }
  if (pending != 0) append_utf8(out, kReplacement);
}

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Where a character starting at `i` ends, by the Standard's gb18030
// decoder: a lead byte takes its trail, or a digit, a lead and a digit; a
// broken four-byte form gives back all but its first byte.
std::size_t gb18030_next(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (!in(at(i), 0x81, 0xFE) || i + 1 >= s.size()) return i + 1;
  // A two-byte form (or an ASCII byte given back): no 0x80 hides in it.
  if (!in(at(i + 1), 0x30, 0x39)) return i + 2;
  if (i + 2 >= s.size()) return s.size();
  if (!in(at(i + 2), 0x81, 0xFE)) return i + 1;
  if (i + 3 >= s.size()) return s.size();
  return in(at(i + 3), 0x30, 0x39) ? i + 4 : i + 1;
}

std::string decode_stream(std::string_view bytes, const Codec& codec) {
  Converter c = open_converter(codec.icu_name);
  if (!c) return util::utf8_lossy(bytes);
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  if (std::string_view(codec.icu_name) != "gb18030") {
    decode_into(out, c.get(), bytes);
    return out;
  }
  // ICU leaves a lone 0x80 unmapped; the Standard reads it as the euro sign.
  std::size_t from = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) == 0x80) {
      decode_into(out, c.get(), bytes.substr(from, i - from), true);
      out += "\xE2\x82\xAC";
      from = ++i;
      continue;
    }
    i = gb18030_next(bytes, i);
  }
  decode_into(out, c.get(), bytes.substr(from), true);
  return out;
}

}  // namespace

std::string decode_with_encoding(std::string_view bytes, std::string_view encoding) {
  if (encoding == "UTF-8") return util::is_valid_utf8(bytes) ? std::string(bytes) : util::utf8_lossy(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
  // The whole input, if any, is one error.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  const Codec* codec = codec_for(encoding);
  if (codec == nullptr) return util::utf8_lossy(bytes);
  if (!codec->single_byte) return decode_stream(bytes, *codec);
  const ByteTable* table = single_byte_table(encoding, *codec);
  if (table == nullptr) return util::utf8_lossy(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      out += (*table)[b];
    }
  }
  return out;
}

namespace {

std::string_view encoding_or_utf8(std::optional<std::string_view> label) {
  if (label) {
    if (auto found = encoding_for_label(*label)) return *found;
  }
  return "UTF-8";
}

}  // namespace

std::string decode_page_body(std::string&& body, std::optional<std::string_view> label) {
  const bool marked = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF");
  if (!marked && encoding_or_utf8(label) == "UTF-8" && util::is_valid_utf8(body)) return std::move(body);
  return decode_page_body(std::string_view(body), label);
}

std::string decode_page_body(std::string_view body, std::optional<std::string_view> label) {
  std::string_view encoding = encoding_or_utf8(label);
  // A byte-order mark decides before the label, and is dropped.
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
    encoding = "UTF-8";
  } else if (body.starts_with("\xFF\xFE")) {
    body.remove_prefix(2);
    encoding = "UTF-16LE";
  } else if (body.starts_with("\xFE\xFF")) {
    body.remove_prefix(2);
    encoding = "UTF-16BE";
  }
  return decode_with_encoding(body, encoding);
}

}  // namespace mirl::reading
