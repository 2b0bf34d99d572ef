#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mirl::desktop::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the leading '-'
  std::string build;  // without the leading '+'

  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace mirl::desktop::config
