#pragma once
// Line splitting shared by the scanners: lines end at "\n", a "\r" right
// before it is dropped, and a final line break opens no further line.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace mirl::scan::detail {

template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  std::size_t number = 1;
  while (start < text.size()) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::size_t content_end = end;
    if (nl && content_end > start && text[content_end - 1] == '\r') --content_end;
    f(number, text.substr(start, content_end - start));
    if (!nl) break;
    start = end + 1;
    ++number;
  }
}

}  // namespace mirl::scan::detail
