#include "mirl/scan.hpp"
#include "util/utf8_text.hpp"

namespace mirl::scan {

std::string normalize_scan_text(std::string_view text) {
  const std::string lower = util::to_lower_full(text);
  std::string out;
  out.reserve(lower.size());
  bool gap = false;
  std::size_t i = 0;
  while (i < lower.size()) {
    std::size_t len = 0;
    const auto cp = util::decode_utf8(lower, i, len);
    if (util::is_unicode_alnum(cp)) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(lower, i, len);
    } else {
      gap = true;
    }
    i += len;
  }
  return out;
}

}  // namespace mirl::scan
