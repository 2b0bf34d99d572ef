// The encoding of bytes that declare none, as ICU's detector judges it.

#include <unicode/ucsdet.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/reading/charset.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::reading {
namespace {

// Below this the detector is guessing: random bytes and compressed data
// score 10 for every candidate.
constexpr int kSureEnough = 30;

struct DetectorClose {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

bool has_bom(std::string_view b) {
  return b.starts_with("\xEF\xBB\xBF") || b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF");
}

}  // namespace

std::optional<std::string_view> detect_encoding(std::string_view body) {
  // What the detector reads is plenty to tell by, and bounded.
  const std::string_view sample = body.substr(0, std::min<std::size_t>(body.size(), 256 * 1024));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorClose> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return std::nullopt;
  // Tags and their attributes say nothing of the text's encoding.
  ucsdet_enableInputFilter(detector.get(), true);
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
  if (U_FAILURE(status) || match == nullptr) return std::nullopt;
  const int32_t confidence = ucsdet_getConfidence(match, &status);
  const char* name = ucsdet_getName(match, &status);
  if (U_FAILURE(status) || name == nullptr || confidence < kSureEnough) return std::nullopt;
  // Without a byte-order mark UTF-16 is never what a page or a file is.
  const std::string lowered = text::ascii_lowered(name);
  if (lowered.starts_with("utf-16") || lowered.starts_with("utf-32")) return std::nullopt;
  return encoding_for_label(name);
}

std::string decode_file_text(std::string_view bytes) {
  if (has_bom(bytes)) return decode_page_body(bytes, std::nullopt);
  if (util::is_valid_utf8(bytes)) return std::string(bytes);
  if (auto label = sniff_charset_label(bytes); label && encoding_for_label(*label))
    return decode_page_body(bytes, label);
  if (auto encoding = detect_encoding(bytes)) return decode_with_encoding(bytes, *encoding);
  return util::utf8_lossy(bytes);
}

}  // namespace mirl::reading
