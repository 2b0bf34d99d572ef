#pragma once
// Small helpers of the account: random URL-safe text, this computer's name as
// the sign-in server sees it, the wall-clock time in seconds, and Base64.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirl::desktop::auth {

// Fills `out` from the kernel's random generator (getrandom(2)); aborts the
// process if the kernel cannot give random bytes, as nothing safe remains.
void random_bytes(std::span<unsigned char> out);

// `n` random bytes in the URL-safe Base64 alphabet without padding.
std::string random_token(std::size_t n);

// Where the host name comes from; replaceable in tests.
struct HostNameSources {
  // HOSTNAME when set (even empty); none when unset.
  std::function<std::optional<std::string>()> variable;
  // The text of /etc/hostname; none when it cannot be read.
  std::function<std::optional<std::string>()> file;
};
HostNameSources system_host_name_sources();

// "Linux · {name}", or "Linux" when there is no usable name.
std::string device_name();
std::string device_name(const HostNameSources& sources);

// Whole seconds since 1970-01-01 UTC; 0 for any earlier time.
std::int64_t now_unix_seconds();
std::int64_t unix_seconds_of(std::chrono::system_clock::time_point t);

// Unicode White_Space trimmed from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view s);

enum class Base64Alphabet : std::uint8_t { Standard, UrlSafe };
// Standard: "=" padding; URL-safe: none.
std::string base64_encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet = Base64Alphabet::Standard);

}  // namespace mirl::desktop::auth
