#pragma once
// The character set of a fetched page: a label from Content-Type, else one
// sniffed from the first 4,096 bytes; a byte-order mark decides first; the
// label looked up in the Encoding Standard's table; decoding never fails
// (malformed or unmapped input becomes U+FFFD).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::reading {

inline constexpr std::size_t kCharsetSniffBytes = 4096;

// The label of the first Content-Type value; nothing when there is none or
// it holds a byte outside 0x20-0x7E and TAB. "charset=" gives "".
std::optional<std::string> charset_label_from_content_type(std::optional<std::string_view> content_type);

// The label a charset declaration in the first 4,096 bytes names.
std::optional<std::string> sniff_charset_label(std::string_view body);

// The encoding's name in the Encoding Standard ("UTF-8", "GBK",
// "windows-1252" ...) for a label; nothing for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The bytes in the named encoding (a name encoding_for_label gives) as UTF-8,
// without looking for a byte-order mark.
std::string decode_with_encoding(std::string_view bytes, std::string_view encoding);

// The whole rule: BOM first, then the label (none, empty or unknown: UTF-8).
std::string decode_page_body(std::string_view body, std::optional<std::string_view> label);
// The same; a body that is already clean UTF-8 is moved, not copied.
std::string decode_page_body(std::string&& body, std::optional<std::string_view> label);
inline std::string decode_page_body(const char* body, std::optional<std::string_view> label) {
  return decode_page_body(std::string_view(body), label);
}

// The encoding of bytes that declare none, as ICU's charset detector judges
// it (an Encoding Standard name); nothing when it cannot tell, or would say
// UTF-16 or UTF-32 without a byte-order mark.
std::optional<std::string_view> detect_encoding(std::string_view body);

// A local file's text: its byte-order mark, clean UTF-8 as it is, a
// declaration in its first 4,096 bytes, the detector's judgement; else UTF-8
// with U+FFFD for what does not decode.
std::string decode_file_text(std::string_view bytes);

}  // namespace mirl::reading
