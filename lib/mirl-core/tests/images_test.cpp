// The pure parts of image handling: proxy addresses, reference resolution,
// extension tables and server file names.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirl/reading/images.hpp"

namespace {

using mirl::reading::extension_for_first_bytes;
using mirl::reading::extension_for_media_type;
using mirl::reading::image_proxy_url;
using mirl::reading::is_usable_server_name;
using mirl::reading::resolve_image_url;

// Ends exactly where the image address is appended, so an expected value is this text followed by
// the reduced address.
constexpr const char* kPrefix = "https://proxy.test/img?url=";

// The scheme, credentials, port and fragment are dropped and the host is lowercased. Path and
// query are appended without percent-encoding, so "&h=2" stays as written. A bare host gains "/",
// and an empty query keeps its "?". A blank prefix, a scheme other than http(s), a private or
// local host and unparsable text all give nullopt.
TEST(ImageProxyUrl, KeepsHostPathAndQueryOnly) {
  struct Case {
    const char* image;
    const char* prefix;
    std::optional<std::string> want;
  } cases[] = {
      {"https://u:p@CDN.Example.com:8443/a/b.png?w=1&h=2#frag", kPrefix,
       "https://proxy.test/img?url=cdn.example.com/a/b.png?w=1&h=2"},
      {"http://cdn.example.com/a.png?", kPrefix, "https://proxy.test/img?url=cdn.example.com/a.png?"},
      {"http://cdn.example.com", kPrefix, "https://proxy.test/img?url=cdn.example.com/"},
      {"http://[2001:db8::1]/a.png", kPrefix, "https://proxy.test/img?url=[2001:db8::1]/a.png"},
      {"http://cdn.example.com/a.png", " x ", " x cdn.example.com/a.png"},  // the prefix as passed
      {"http://cdn.example.com/a.png", "  \t", std::nullopt},
      {"http://cdn.example.com/a.png", "", std::nullopt},
      {"ftp://cdn.example.com/a.png", kPrefix, std::nullopt},
      {"http://192.168.1.4/a.png", kPrefix, std::nullopt},
      {"http://localhost/a.png", kPrefix, std::nullopt},
      {"not a url", kPrefix, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_proxy_url(c.image, c.prefix), c.want) << c.image << " / " << c.prefix;
  }
}

// References resolve against the page's directory, /posts/2024/, so "../a.png" lands in /posts/,
// while "//cdn.test/x" borrows the page's https. Surrounding spaces are trimmed and "&amp;" is
// decoded to "&". Unlike the proxy address, the result keeps its fragment. The address checks see
// through an IPv4 loopback written as a mapped IPv6 host.
TEST(ResolveImageUrl, ResolvesPublicHttpReferencesOnly) {
  const char* page = "https://blog.test/posts/2024/entry.html";
  struct Case {
    const char* reference;
    std::optional<std::string> want;
  } cases[] = {
      {"//cdn.test/x", "https://cdn.test/x"},
      {"../a.png", "https://blog.test/posts/a.png"},
      {"/img/b.png", "https://blog.test/img/b.png"},
      {"c.png#top", "https://blog.test/posts/2024/c.png#top"},
      {"  d.png  ", "https://blog.test/posts/2024/d.png"},
      {"e.png?a=1&amp;b=2", "https://blog.test/posts/2024/e.png?a=1&b=2"},
      {"http://other.test/f.gif", "http://other.test/f.gif"},
      {"data:image/png;base64,AAAA", std::nullopt},
      {" data:image/png;base64,AAAA", std::nullopt},  // not http(s) once resolved
      {"ftp://cdn.test/x.png", std::nullopt},
      {"http://127.0.0.1/x.png", std::nullopt},
      {"http://10.0.0.2/x.png", std::nullopt},
      {"http://[::ffff:127.0.0.1]/x.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_image_url(page, c.reference), c.want) << c.reference;
  // An unparsable page address gives nullopt, as a relative reference has nothing to resolve
  // against.
  EXPECT_EQ(resolve_image_url("not a page", "a.png"), std::nullopt);
}

// The target starts at the first slash after the host and runs to the end, so slashes and question
// marks inside the proxied address survive untouched.
TEST(ProxyRequestTarget, FromTheCandidateAsBuilt) {
  using mirl::reading::proxy_request_target;
  EXPECT_EQ(proxy_request_target("https://p.test/img?url=cdn.test/a.png?x=1"), "/img?url=cdn.test/a.png?x=1");
  // With no slash after the host, the target falls back to "/".
  EXPECT_EQ(proxy_request_target("https://p.test"), "/");
  EXPECT_EQ(proxy_request_target("https://p.test?url=x"), "/");
  // Text without a scheme comes back whole, although it contains a slash.
  EXPECT_EQ(proxy_request_target("p.test/img?url=cdn.test/a.png"), "p.test/img?url=cdn.test/a.png");
}

TEST(ImageExtension, MediaTypeTableThenFirstBytes) {
  EXPECT_EQ(extension_for_media_type("image/jpeg"), "jpg");
  EXPECT_EQ(extension_for_media_type("image/jpg"), "jpg");
  EXPECT_EQ(extension_for_media_type("image/svg+xml"), "svg");
  EXPECT_EQ(extension_for_media_type("image/avif"), "avif");
  EXPECT_EQ(extension_for_media_type("image/bmp"), "bmp");
  // A type outside the table gives nullopt, with no extension derived from the subtype's name.
  EXPECT_EQ(extension_for_media_type("image/tiff"), std::nullopt);
  EXPECT_EQ(extension_for_media_type(""), std::nullopt);

  EXPECT_EQ(extension_for_first_bytes("\xFF\xD8\xFF"), "jpg");
  // The JPEG check needs three bytes; two matching ones are not enough.
  EXPECT_EQ(extension_for_first_bytes("\xFF\xD8"), std::nullopt);
  EXPECT_EQ(extension_for_first_bytes("\x89PNG"), "png");
  EXPECT_EQ(extension_for_first_bytes("GIF89a"), "gif");
  EXPECT_EQ(extension_for_first_bytes("RIFF1234WEBP"), std::nullopt);  // 12 bytes
  // "RIFF", a four-byte size and "WEBP" fill 12 bytes, and a match needs at least one more. The
  // WAVE case shows that the container tag alone does not decide.
  EXPECT_EQ(extension_for_first_bytes("RIFF1234WEBPx"), "webp");
  EXPECT_EQ(extension_for_first_bytes("RIFF1234WAVEx"), std::nullopt);
  EXPECT_EQ(extension_for_first_bytes("<html>"), std::nullopt);
}

TEST(ServerImageName, OnlyPlainFileNames) {
  // Leading dots and non-ASCII letters are allowed; just the exact names "." and ".." are refused
  // below.
  for (const char* ok : {"a.png", "x y.jpg", "...png", "中文.gif"}) EXPECT_TRUE(is_usable_server_name(ok)) << ok;
  for (std::string bad : {"", ".", "..", "a/b.png", "a\\b.png", "c:d.png", "/etc"}) {
    EXPECT_FALSE(is_usable_server_name(bad)) << bad;
  }
  // The explicit length keeps the NUL inside the name. Built from the bare literal, the string
  // would stop at "x" and test nothing.
  EXPECT_FALSE(is_usable_server_name(std::string("x\0y.png", 7)));
}

}  // namespace

namespace image_size {

using mirl::reading::image_dimensions;
using mirl::reading::image_too_large;
using mirl::reading::ImageDimensions;

// Big-endian, as PNG and AVIF store sizes: be32(13) is the bytes 0, 0, 0, 13.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Higher bits are silently discarded, which le24 and le32 rely on when they pass the full value
// for the low half.
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le24(std::uint32_t v) { return le16(v) + static_cast<char>(v >> 16); }
std::string le32(std::uint32_t v) { return le16(v) + le16(v >> 16); }

std::string png(std::uint32_t w, std::uint32_t h) {
  // The length 13 covers two four-byte sides and five more bytes. The explicit counts keep NUL
  // bytes that a plain literal would cut off.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5);
}
// APP0, a quantisation table, then the frame header of `sof`.
std::string jpeg(std::uint32_t w, std::uint32_t h, char sof = '\xC0') {
  // The segment length 0x10 counts itself but not the two marker bytes, hence 18 bytes in all.
  const std::string app0 = std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
  const std::string dqt = std::string("\xFF\xDB\x00\x04\x00\x01", 6);
  // Height precedes width, each in 16 bits. The declared length is 17 but just 11 bytes follow the
  // marker, so the size has to be readable from an incomplete segment.
  const std::string frame = std::string("\xFF", 1) + sof + std::string("\x00\x11\x08", 3) +
                            static_cast<char>(h >> 8) + static_cast<char>(h) + static_cast<char>(w >> 8) +
                            static_cast<char>(w) + std::string("\x03\x01\x22\x00", 4);
  // The frame starts at offset 2 + 18 + 6 = 26, so a body cut to 24 bytes ends inside the table
  // before it.
  return std::string("\xFF\xD8", 2) + app0 + dqt + frame;
}
std::string gif(std::uint32_t w, std::uint32_t h) { return "GIF89a" + le16(w) + le16(h) + std::string("\xF7\0\0", 3); }
std::string webp(const std::string& chunk, const std::string& payload) {
  // The outer size counts "WEBP" (4), the chunk header (8) and the payload. The chunk name must be
  // four characters, hence the space in "VP8 ".
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + 8 + payload.size())) + "WEBP" + chunk +
         le32(static_cast<std::uint32_t>(payload.size())) + payload;
}
std::string vp8(std::uint32_t w, std::uint32_t h) {
  // The sides follow a three-byte frame tag and the start code 9D 01 2A. Each has 14 bits, so
  // 16383 is the largest.
  return webp("VP8 ", std::string("\x50\x03\x00\x9D\x01\x2A", 6) + le16(w) + le16(h) + std::string(8, '\0'));
}
std::string vp8l(std::uint32_t w, std::uint32_t h) {
  // Each side is stored less one in 14 bits, width lowest: 800 by 600 packs as 799 | 599 << 14, or
  // 9814815. Zero would wrap, so sides must run from 1 to 16384.
  return webp("VP8L", "\x2F" + le32((w - 1) | (h - 1) << 14) + std::string(8, '\0'));
}
std::string vp8x(std::uint32_t w, std::uint32_t h) {
  // Four bytes of flags and reserved space come first, then each side less one in 24 bits, which
  // allows canvases beyond the 14-bit formats.
  return webp("VP8X", std::string(4, '\0') + le24(w - 1) + le24(h - 1));
}
std::string bmp(std::int32_t w, std::int32_t h) {
  // Width sits at offset 18 and height at 22. A height of -50 is written as 0xFFFFFFCE, and the
  // reader must take it as signed and drop the sign.
  return "BM" + std::string(16, '\0') + le32(static_cast<std::uint32_t>(w)) + le32(static_cast<std::uint32_t>(h)) +
         std::string(8, '\0');
}
std::string avif(std::uint32_t w, std::uint32_t h) {
  // Box sizes include their own headers: 4 + 8 + 16 = 28 and five four-byte fields = 20. The ispe
  // box stands directly after ftyp instead of nested in other boxes.
  return be32(28) + "ftypavif" + std::string(16, '\0') + be32(20) + "ispe" + be32(0) + be32(w) + be32(h);
}

// SVG lengths become pixels at 96 per inch, so 2in by 10in gives 192 by 960, with names matched in
// either case. One missing side counts as 1. Percentages give no size, and "data-width" must not
// be mistaken for "width".
TEST(ImageDimensions, ReadFromEachFormatsHeader) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<ImageDimensions> want;
  } cases[] = {
      {"png", png(16000, 16000), ImageDimensions{16000, 16000}},
      {"png without IHDR first", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "tEXt" + be32(1) + be32(1),
       std::nullopt},
      {"baseline jpeg", jpeg(640, 480), ImageDimensions{640, 480}},
      {"progressive jpeg", jpeg(20000, 3000, '\xC2'), ImageDimensions{20000, 3000}},
      {"jpeg cut before its frame", jpeg(640, 480).substr(0, 24), std::nullopt},
      {"gif", gif(300, 200), ImageDimensions{300, 200}},
      {"lossy webp", vp8(16383, 16383), ImageDimensions{16383, 16383}},
      {"lossless webp", vp8l(800, 600), ImageDimensions{800, 600}},
      {"extended webp", vp8x(20000, 20000), ImageDimensions{20000, 20000}},
      {"top-down bmp", bmp(100, -50), ImageDimensions{100, 50}},
      {"avif", avif(9000, 9000), ImageDimensions{9000, 9000}},
      {"svg in px", R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="120px" height='80'>)",
       ImageDimensions{120, 80}},
      {"svg in inches", R"(<SVG Height="10in" WIDTH="2in" viewBox="0 0 1 1"/>)", ImageDimensions{192, 960}},
      {"svg of one side", R"(<svg width="100000" viewBox="0 0 1 1"></svg>)", ImageDimensions{100000, 1}},
      {"svg in percent", R"(<svg width="100%" height="100%"></svg>)", std::nullopt},
      {"svg without a size", R"(<svg viewBox="0 0 10 10" data-width="99999"></svg>)", std::nullopt},
      {"not an image", "plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_dimensions(c.body), c.want) << c.what;
}

// A side may reach 32768, and the area limit lies between 7071 squared (49,999,041) and 7072
// squared (50,013,184). Either limit alone refuses an image. A body whose size cannot be read is
// not reported as too large.
TEST(ImageDimensions, RefusedPastASideOrTheMegapixels) {
  struct Case {
    std::string body;
    bool too_large;
  } cases[] = {
      {png(16000, 16000), true},       // 256 megapixels
      {png(20000, 20000), true},
      {png(7071, 7071), false},        // just under 50 megapixels
      {png(7072, 7072), true},         // just over
      {png(32768, 1000), false},       // a long strip
      {png(32769, 10), true},          // a side too long
      {jpeg(8000, 7000), true},
      {jpeg(4000, 3000), false},
      {vp8x(16384, 16384), true},
      {vp8l(1000, 1000), false},
      {R"(<svg width="20000" height="20000"></svg>)", true},
      {R"(<svg width="2000" height="2000"></svg>)", false},
      {"a body that declares nothing", false},
  };
  // Cases are reported by index, counted from zero, because most bodies are binary and unreadable
  // in a failure message.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(image_too_large(cases[i].body), cases[i].too_large) << "case " << i;
}

}  // namespace image_size
