/*
 * Puts a size limit in front of a clipboard port and moves accepted text on to it.
 */
#include "platform/clipboard.hpp"

namespace mirl::desktop::platform {

std::expected<void, std::string> clipboard_write_text(ClipboardPort& clipboard, std::string text) {
  // The limit counts bytes, not characters; a text of exactly 8 MiB still passes.
  if (text.size() > kClipboardTextLimit) return std::unexpected(std::string("剪贴板内容过大"));
  return clipboard.write_text(std::move(text));
}

}  // namespace mirl::desktop::platform
