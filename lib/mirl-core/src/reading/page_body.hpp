#pragma once
// What a fetched page's body must be before it is kept: its declared content
// codings undone, and text once decoded.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/http.hpp"

namespace mirl::reading {

inline constexpr std::string_view kPageCharsetUnknown = "网页没有声明文字编码，也无法判断是哪一种，无法保存为文章";
inline constexpr std::string_view kPageNotText = "网页内容不是文本（可能是图片、PDF 或其他文件），无法保存为文章";
inline constexpr std::string_view kPageCodingBroken = "网页的压缩内容已损坏，无法解开";
inline constexpr std::string_view kPageTooLarge = "网页过大，无法保存";

// The body with the codings its Content-Encoding headers name undone, the
// last applied first: gzip (or x-gzip), deflate (zlib or raw) and br;
// identity is none. Any other coding, a broken stream or more than `cap`
// bytes once undone is a FetchFailed error.
Result<std::string> undo_content_codings(std::string body, const std::vector<http::Header>& headers,
                                         std::size_t cap);

// Decoded page text that is text: no NUL character, and at most one
// character in a hundred the decoder had to replace.
bool is_page_text(std::string_view decoded);

// Bytes that are a file of another kind: a NUL, or the signature of an image,
// a PDF or an archive at the start.
bool looks_binary(std::string_view body);

}  // namespace mirl::reading
