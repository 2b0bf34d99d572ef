#pragma once
// The body div of a WeChat article page, found by counting nested divs.

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirl::reading {

// The js_content (or rich_media_content) div's inner HTML, trimmed; nothing
// when there is no such div, a tag is left open, or the body holds fewer than
// 20 characters of text. When `scanned` is given, the bytes its searches
// looked at are added to it.
std::optional<std::string_view> wechat_body(std::string_view s, std::size_t* scanned = nullptr);

}  // namespace mirl::reading
