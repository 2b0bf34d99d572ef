/*
 * Splits a version text into three numbers and two optional tags. parse_semver cuts the build tag
 * and then the pre-release tag off the end, checking each with valid_identifiers, and passes the
 * three remaining pieces to parse_number. One bad piece fails the whole parse, with an error that
 * quotes the full text.
 */
#include "mirl/desktop/config/semver.hpp"

#include <charconv>

namespace mirl::desktop::config {
namespace {

// "0" passes but "01" does not. from_chars reports overflow, so 99999999999999999999 fails instead
// of wrapping.
bool parse_number(std::string_view part, std::uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc{} && ptr == part.data() + part.size();
}

// Empty pieces are refused, so "a..b" and "a." both fail.
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    for (char c : id) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto fail = [&] { return std::unexpected("invalid version: " + std::string(text)); };
  SemVer v;
  std::string_view core = text;
  // '+' is cut before '-' is sought, because a build tag may hold hyphens: "1.2.3+a-b" has build
  // "a-b" and no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return fail();
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return fail();
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return fail();
  const auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return fail();
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch)) {
    return fail();
  }
  return v;
}

}  // namespace mirl::desktop::config
