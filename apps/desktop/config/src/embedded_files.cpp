/*
 * Finds an embedded file by key, unpacks its brotli data and picks its content type. find returns
 * a pointer into the table's records, decode turns such a record into a fresh string, and
 * content_type looks at the key alone. They share no mutable state, and each reports a miss
 * through its return value: null, an error text or the generic binary type.
 */
#include "mirl/desktop/config/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace mirl::desktop::config {

const EmbeddedFile* EmbeddedFileTable::find(std::string_view key) const {
  if (seeds_.empty() || slots_.empty()) return nullptr;
  // Seed 0 picks the bucket, then that bucket's seed rehashes the same key to pick the slot. The
  // emptiness check above keeps both modulos from dividing by zero.
  const auto bucket = embedded_key_hash(key, 0) % seeds_.size();
  const auto slot = embedded_key_hash(key, seeds_[bucket]) % slots_.size();
  const std::int32_t index = slots_[slot];
  if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) return nullptr;
  const EmbeddedFile& file = files_[static_cast<std::size_t>(index)];
  // A key that was never stored still lands on some slot, so only a full comparison proves a hit.
  if (file.key_view() != key) return nullptr;
  return &file;
}

namespace {
struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

std::expected<std::string, std::string> decode(const EmbeddedFile& entry) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected(std::string("brotli decoder unavailable"));

  std::string out;
  // Most web files grow three- to fourfold; start there and double as needed.
  out.resize(std::max<std::size_t>(4096, static_cast<std::size_t>(entry.data_len) * 4));
  std::size_t avail_in = static_cast<std::size_t>(entry.data_len);
  const std::uint8_t* next_in = entry.data;
  // The write pointer is rebuilt from this count each round, because resize may move the buffer.
  std::size_t written = 0;
  for (;;) {
    std::size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                      &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::unexpected(std::string("trailing bytes after brotli stream"));
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // For 1000 compressed bytes the buffer starts at 4096, then grows to 8192 and 16384.
        out.resize(out.size() * 2);
        break;
      // The first call already offers the whole input, so a request for more means the stream was
      // cut.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected(std::string("truncated brotli stream"));
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::unexpected(std::string("corrupt brotli stream: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"webmanifest", "application/manifest+json"},
      {"json", "application/json"},
      {"woff2", "font/woff2"},
      {"ico", "image/x-icon"},
  }};
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Looking only at the last path segment keeps "/dir.js/file" from counting as js; a name that
  // starts with its only dot, such as "/.js", has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace mirl::desktop::config
