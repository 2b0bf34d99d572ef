/*
 * Undoes the compression of a fetched page and judges whether bytes are a text page.
 * undo_content_codings gathers the declared codings, refuses unknown ones, then peels them off
 * from last to first, each decoder taking the whole output of the one before. The decoders work in
 * 64 KiB chunks and check the cap before they append, so a small body that expands enormously is
 * stopped early. looks_binary tests the bytes as given, is_page_text the text after decoding.
 */
#include "reading/page_body.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "util/text.hpp"

namespace mirl::reading {
namespace {

CoreError fetch_failed(std::string_view text) { return CoreError::with_text(ErrorKind::FetchFailed, text); }

// Every coding of every Content-Encoding header, in the order applied.
std::vector<std::string> declared_codings(const std::vector<http::Header>& headers) {
  // "gzip, , BR" becomes gzip and br: blank pieces are dropped, and names are lowered because
  // later comparisons are in lower case. Repeated headers add to the same list in header order.
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (!text::ascii_iequals(h.name, "Content-Encoding")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view piece = text::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) {
        out.push_back(text::ascii_lowered(piece));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// Also runs when inflateInit2 failed; inflateEnd then returns an error code and the struct is
// still freed.
struct InflateEnd {
  void operator()(z_stream* z) const {
    inflateEnd(z);
    delete z;
  }
};

enum class Inflated : std::uint8_t { Done, Broken, TooLarge };

// One zlib stream kind (window bits as inflateInit2 takes them); gzip
// members that follow one another are read as one body.
Inflated inflate_all(std::string_view in, int window_bits, std::size_t cap, std::string& out) {
  std::unique_ptr<z_stream, InflateEnd> z(new z_stream{});
  if (inflateInit2(z.get(), window_bits) != Z_OK) return Inflated::Broken;
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    z->next_out = reinterpret_cast<Bytef*>(chunk.data());
    z->avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(z.get(), Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - z->avail_out;
    // The cap covers all gzip members together, and reaching it exactly is allowed: with a cap of
    // 100 and 60 bytes held, 40 more pass and 41 do not.
    if (out.size() + produced > cap) return Inflated::TooLarge;
    out.append(chunk.data(), produced);
    if (rc == Z_STREAM_END) {
      // Another gzip member may follow; anything else after the end is left.
      if (window_bits > 15 && z->avail_in >= 2 && z->next_in[0] == 0x1F && z->next_in[1] == 0x8B) {
        // inflateReset keeps the input position and the window setting, so the next member is read
        // on from here and appended to the same output.
        if (inflateReset(z.get()) != Z_OK) return Inflated::Broken;
        continue;
      }
      return Inflated::Done;
    }
    // Used-up input is not an error by itself, as zlib may still hold output that did not fit the
    // last chunk. Another round delivers it; Z_BUF_ERROR with no input left means nothing more can
    // come.
    if (rc == Z_BUF_ERROR && z->avail_in == 0) return Inflated::Broken;  // cut short
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Inflated::Broken;
  }
}

Result<std::string> from_inflated(Inflated how, std::string out) {
  if (how == Inflated::TooLarge) return std::unexpected(fetch_failed(kPageTooLarge));
  if (how == Inflated::Broken) return std::unexpected(fetch_failed(kPageCodingBroken));
  return out;
}

Result<std::string> undo_gzip(std::string_view in, std::size_t cap) {
  std::string out;
  const Inflated how = inflate_all(in, 15 + 16, cap, out);
  return from_inflated(how, std::move(out));
}

// Servers send both forms under this name: the zlib wrapper, and bare deflate.
Result<std::string> undo_deflate(std::string_view in, std::size_t cap) {
  std::string out;
  Inflated how = inflate_all(in, 15, cap, out);
  if (how == Inflated::Broken) {
    // The zlib attempt can append output before it fails, at a wrong checksum for instance, so the
    // raw attempt starts from an empty string and the full input. TooLarge is not retried.
    out.clear();
    how = inflate_all(in, -15, cap, out);
  }
  return from_inflated(how, std::move(out));
}

struct BrotliEnd {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

Result<std::string> undo_br(std::string_view in, std::size_t cap) {
  std::unique_ptr<BrotliDecoderState, BrotliEnd> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected(fetch_failed(kPageCodingBroken));
  std::string out;
  std::size_t available_in = in.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  std::array<std::uint8_t, 64 * 1024> chunk{};
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = chunk.size() - available_out;
    if (out.size() + produced > cap) return std::unexpected(fetch_failed(kPageTooLarge));
    out.append(reinterpret_cast<const char*>(chunk.data()), produced);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // The input was handed over whole in the first call, so more output room is the one thing left
    // to supply.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // An error, or the input ended before the stream did.
    return std::unexpected(fetch_failed(kPageCodingBroken));
  }
}

}  // namespace

Result<std::string> undo_content_codings(std::string body, const std::vector<http::Header>& headers,
                                         std::size_t cap) {
  std::vector<std::string> codings = declared_codings(headers);
  // Refused before any work when one of them cannot be undone.
  for (const std::string& c : codings) {
    if (c != "identity" && c != "gzip" && c != "x-gzip" && c != "deflate" && c != "br") {
      return std::unexpected(fetch_failed(fmt::format("网页使用了无法解开的内容编码（{}），无法保存", c)));
    }
  }
  // With "deflate, gzip" the gzip layer was put on last and comes off first. The cap applies to
  // the output of each layer separately.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    // An empty body (a 204, say) has nothing to undo.
    if (*it == "identity" || body.empty()) continue;
    // gzip and x-gzip share the last branch; the check above lets no other name get this far.
    Result<std::string> undone = *it == "br"        ? undo_br(body, cap)
                                 : *it == "deflate" ? undo_deflate(body, cap)
                                                    : undo_gzip(body, cap);
    if (!undone) return undone;
    body = std::move(*undone);
  }
  return body;
}

bool looks_binary(std::string_view body) {
  // Raw UTF-16 text also answers true, since its ASCII letters carry a zero byte.
  if (body.find('\0') != std::string_view::npos) return true;
  // "\xFD" is a literal of its own because the 7 after it is a hex digit and would be read into
  // the escape.
  static constexpr std::string_view kSignatures[] = {
      "%PDF-", "\x89PNG", "GIF8", "\xFF\xD8\xFF", "RIFF", "PK\x03\x04", "\x1F\x8B", "BZh", "7z\xBC\xAF",
      "\xFD" "7zXZ", "Rar!", "OggS", "ID3", "\x1A\x45\xDF\xA3", "wOFF", "wOF2"};
  for (std::string_view s : kSignatures) {
    if (body.starts_with(s)) return true;
  }
  return false;
}

bool is_page_text(std::string_view decoded) {
  if (decoded.find('\0') != std::string_view::npos) return false;
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts
  // characters.
  for (const char c : decoded) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  std::size_t replaced = 0;
  for (auto at = decoded.find("\xEF\xBF\xBD"); at != std::string_view::npos; at = decoded.find("\xEF\xBF\xBD", at + 3)) {
    ++replaced;
  }
  // Of 200 characters 2 may be replacements (200 <= 200) but not 3 (300 > 200), and a text under
  // 100 characters may have none. Empty text passes. A replacement character the page itself
  // contained counts too.
  return replaced * 100 <= chars;
}

}  // namespace mirl::reading
