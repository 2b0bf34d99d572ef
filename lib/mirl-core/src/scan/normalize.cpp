#include <unicode/ucasemap.h>

#include <memory>

#include "mirl/scan.hpp"
#include "util/utf8_text.hpp"

namespace mirl::scan {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};

// Full lower-case mapping of the root locale, context included (final sigma).
std::string to_lower_full(std::string_view text) {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
  }();
  if (!map || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace

std::string normalize_scan_text(std::string_view text) {
  const std::string lower = to_lower_full(text);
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
