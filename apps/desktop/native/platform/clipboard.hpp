#pragma once
// The system clipboard as a small port: GTK's CLIPBOARD selection in the
// program, an in-memory one for the headless runner and the tests.

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace mirl::desktop::platform {

class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  // The clipboard's text as it is (not trimmed); none when it is empty, holds
  // no text (an image) or cannot be reached.
  virtual std::optional<std::string> read_text() = 0;
  // Puts the text on the clipboard in place of what it held.
  virtual std::expected<void, std::string> write_text(std::string text) = 0;
};

// Holds the text in the process; starts empty.
class MemoryClipboard final : public ClipboardPort {
 public:
  std::optional<std::string> read_text() override {
    std::lock_guard lock(mu_);
    return text_;
  }
  std::expected<void, std::string> write_text(std::string text) override {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    return {};
  }

 private:
  std::mutex mu_;
  std::optional<std::string> text_;
};

// Larger texts are refused before they reach the clipboard.
inline constexpr std::size_t kClipboardTextLimit = std::size_t{8} * 1024 * 1024;

// "剪贴板内容过大" over the limit (the clipboard keeps what it held), else the
// port's answer.
std::expected<void, std::string> clipboard_write_text(ClipboardPort& clipboard, std::string text);

}  // namespace mirl::desktop::platform
