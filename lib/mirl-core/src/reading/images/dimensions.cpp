// The pixel size an image declares in its header, read before anything
// decodes it: a few hundred kilobytes of PNG can ask for gigabytes of pixels.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/reading/images.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

// The cast keeps bytes from 0x80 up from turning negative where char is signed. None of these
// readers checks bounds, so the caller must have tested the size first.
std::uint32_t byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
// The shift binds tighter than the "|". Bytes 01 02 give 258 here and 513 in le16.
std::uint32_t be16(std::string_view b, std::size_t i) { return byte_at(b, i) << 8 | byte_at(b, i + 1); }
std::uint32_t le16(std::string_view b, std::size_t i) { return byte_at(b, i) | byte_at(b, i + 1) << 8; }
std::uint32_t le24(std::string_view b, std::size_t i) { return le16(b, i) | byte_at(b, i + 2) << 16; }
std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i) | le16(b, i + 2) << 16; }

// Needs 24 bytes: 8 of signature, 4 of length, 4 of type, then 4 each for width and height.
std::optional<ImageDimensions> png_size(std::string_view b) {
  // The signature, then IHDR first: length, type, width, height.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return ImageDimensions{be32(b, 16), be32(b, 20)};
}

// A whole logical screen descriptor, or nothing a decoder would show.
std::optional<ImageDimensions> gif_size(std::string_view b) {
  // 6 bytes of signature and 7 of descriptor; width and height are its first two fields.
  if (b.size() < 13) return std::nullopt;
  return ImageDimensions{le16(b, 6), le16(b, 8)};
}

std::optional<ImageDimensions> bmp_size(std::string_view b) {
  // The height ends at byte 25, so 26 bytes are enough for both fields.
  if (b.size() < 26) return std::nullopt;
  // A negative height marks a top-down bitmap.
  const auto h = static_cast<std::int32_t>(le32(b, 22));
  const auto w = static_cast<std::int32_t>(le32(b, 18));
  // Widened to 64 bits before abs, because the lowest 32-bit value has no positive counterpart in
  // 32 bits.
  return ImageDimensions{static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(w))),
                         static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(h)))};
}

// The frame header of the first start-of-frame marker.
std::optional<ImageDimensions> jpeg_size(std::string_view b) {
  // Starts behind the two signature bytes that image_dimensions has matched, then walks from
  // segment to segment. Each round needs four bytes: the marker and the length after it.
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (byte_at(b, i) != 0xFF) return std::nullopt;
    const std::uint32_t marker = byte_at(b, i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length of their own
      i += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // the scan came first
    const std::uint32_t length = be16(b, i + 2);
    // C4, C8 and CC lie inside the frame range but are not frame headers, so they are skipped by
    // length like other segments.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 9 > b.size()) return std::nullopt;
      // The frame stores height at offset 5 and width at 7, the reverse of the order
      // ImageDimensions takes.
      return ImageDimensions{be16(b, i + 7), be16(b, i + 5)};
    }
    // The length counts its own two bytes, so less than 2 is malformed. A segment at 2 with length
    // 16 puts the next marker at 2 + 2 + 16 = 20.
    if (length < 2) return std::nullopt;
    i += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageDimensions> webp_size(std::string_view b) {
  // 30 bytes cover the furthest field read by the branches below, so none of them checks the size
  // again.
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  // The extended header stores each side less one in 24 bits: a stored 799 means 800 pixels.
  if (chunk == "VP8X") return ImageDimensions{le24(b, 24) + 1u, le24(b, 27) + 1u};
  if (chunk == "VP8 ") {
    // Frame tag, start code, then 14-bit width and height.
    if (byte_at(b, 23) != 0x9D || byte_at(b, 24) != 0x01 || byte_at(b, 25) != 0x2A) return std::nullopt;
    // The mask drops the top two bits of each field, which hold a scaling hint and not size.
    return ImageDimensions{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    if (byte_at(b, 20) != 0x2F) return std::nullopt;
    // Both sides are packed less one, width in the low 14 bits and height in the next 14. 4899215
    // is 299 * 16384 + 399, so it means 400 by 300.
    const std::uint32_t bits = le32(b, 21);
    return ImageDimensions{(bits & 0x3FFF) + 1u, ((bits >> 14) & 0x3FFF) + 1u};
  }
  return std::nullopt;
}

// The largest image spatial extents box: what the decoder will make.
std::optional<ImageDimensions> avif_size(std::string_view b) {
  std::optional<ImageDimensions> out;
  // Looks for the box name as plain bytes in the first 64 KiB instead of walking the box tree; an
  // image whose box lies further in gives no size.
  const std::string_view head = b.substr(0, std::min<std::size_t>(b.size(), 64 * 1024));
  for (auto at = head.find("ispe"); at != std::string_view::npos; at = head.find("ispe", at + 4)) {
    // Counted from the name: 4 bytes of name, 4 of version and flags, then width at 8 and height
    // at 12.
    if (at + 16 > head.size()) break;
    const ImageDimensions d{be32(head, at + 8), be32(head, at + 12)};
    // A file can carry several of these boxes, so the largest area wins. Two 32-bit sides
    // multiplied still fit the 64-bit fields.
    if (!out || d.width * d.height > out->width * out->height) out = d;
  }
  return out;
}

// A length as SVG writes it, in CSS pixels; nothing for a percentage or
// anything unreadable (the page decides those).
std::optional<double> svg_length(std::string_view v) {
  v = text::trim_white_space(v);
  std::size_t n = 0;
  // A minus sign is not accepted, so "-5" stops at n == 0 and gives nothing.
  while (n < v.size() && ((v[n] >= '0' && v[n] <= '9') || v[n] == '.' || v[n] == 'e' || v[n] == 'E' || v[n] == '+'))
    ++n;
  if (n == 0) return std::nullopt;
  double number = 0;
  try {
    // stod throws when the run holds no number, as in ".", or one out of range; both count as
    // unreadable.
    number = std::stod(std::string(v.substr(0, n)));
  } catch (...) {
    return std::nullopt;
  }
  // What follows the number picks the scale: "72pt" is 72 * 96 / 72 = 96 pixels, as is "1in". A
  // "%" matches no unit and gives nothing.
  const std::string unit = text::ascii_lowered(text::trim_white_space(v.substr(n)));
  double scale = 1;
  if (unit.empty() || unit == "px") scale = 1;
  else if (unit == "pt") scale = 96.0 / 72.0;
  else if (unit == "pc") scale = 16;
  else if (unit == "in") scale = 96;
  else if (unit == "cm") scale = 96 / 2.54;
  else if (unit == "mm") scale = 96 / 25.4;
  else if (unit == "q") scale = 96 / 101.6;
  else if (unit == "em" || unit == "rem") scale = 16;
  else if (unit == "ex" || unit == "ch") scale = 8;
  else return std::nullopt;
  const double px = number * scale;
  // The scale can push a huge number to infinity, which must not reach the conversion to an
  // integer in svg_size.
  if (!std::isfinite(px) || px < 0) return std::nullopt;
  return px;
}

// The value of an attribute inside the root element's start tag.
std::optional<std::string_view> svg_attribute(std::string_view tag, std::string_view name) {
  // The name may also turn up inside another attribute. In 'stroke-width="2" width="40"' the first
  // hit follows a "-" and is passed over, so the answer is 40.
  for (std::size_t at = 0; (at = tag.find(name, at)) != std::string_view::npos; at += name.size()) {
    const bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n' ||
                                   tag[at - 1] == '\r');
    std::size_t i = at + name.size();
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
    if (!starts || i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
    if (i >= tag.size()) return std::nullopt;
    const char quote = tag[i];
    if (quote != '"' && quote != '\'') return std::nullopt;
    const auto end = tag.find(quote, i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(i + 1, end - i - 1);
  }
  return std::nullopt;
}

std::optional<ImageDimensions> svg_size(std::string_view b) {
  // Lowered so that tag, attribute and unit names match in either case. tag, w and h are views
  // into this copy and must not outlive it.
  const std::string lowered = text::ascii_lowered(b.substr(0, std::min<std::size_t>(b.size(), 64 * 1024)));
  const auto open = lowered.find("<svg");
  if (open == std::string::npos) return std::nullopt;
  const auto close = lowered.find('>', open);
  if (close == std::string::npos) return std::nullopt;
  const std::string_view tag = std::string_view(lowered).substr(open, close - open);
  const auto w = svg_attribute(tag, "width");
  const auto h = svg_attribute(tag, "height");
  const auto wpx = w ? svg_length(*w) : std::nullopt;
  const auto hpx = h ? svg_length(*h) : std::nullopt;
  // One side declared: the other follows the view box, so judge the one.
  if (!wpx && !hpx) return std::nullopt;
  // An undeclared side counts as 1, so width="100.2" alone gives 101 by 1. The limit of 1e12 comes
  // before the cast, since a double beyond the integer's range has no defined conversion.
  return ImageDimensions{static_cast<std::uint64_t>(std::ceil(std::min(wpx.value_or(1), 1e12))),
                         static_cast<std::uint64_t>(std::ceil(std::min(hpx.value_or(1), 1e12)))};
}

}  // namespace

// The leading bytes choose the reader, whatever type the server claimed. SVG comes last because it
// has no signature and must be searched for as text.
std::optional<ImageDimensions> image_dimensions(std::string_view body) {
  if (body.starts_with("\x89PNG\r\n\x1a\n")) return png_size(body);
  if (body.starts_with("\xFF\xD8")) return jpeg_size(body);
  if (body.starts_with("GIF87a") || body.starts_with("GIF89a")) return gif_size(body);
  if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return webp_size(body);
  if (body.starts_with("BM")) return bmp_size(body);
  if (body.size() >= 12 && body.substr(4, 4) == "ftyp") return avif_size(body);
  return svg_size(body);
}

// An unreadable size is not a refusal: the answer is false and the caller's other checks decide.
// The sides are tested first, so the product is formed only when neither exceeds kMaxImageSide.
bool image_too_large(std::string_view body) {
  const auto d = image_dimensions(body);
  if (!d) return false;
  return d->width > kMaxImageSide || d->height > kMaxImageSide || d->width * d->height > kMaxImagePixels;
}

}  // namespace mirl::reading
