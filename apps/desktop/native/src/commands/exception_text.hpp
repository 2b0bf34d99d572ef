#pragma once
// What a person is told of an exception: its text, except where that text is
// only the library's name for it.

#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace mirl::desktop::commands {

inline constexpr std::string_view kOutOfMemory = "内存不足，操作没有完成";

inline std::string exception_text(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return std::string(kOutOfMemory);
  return e.what();
}

}  // namespace mirl::desktop::commands
