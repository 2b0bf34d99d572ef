/*
 * Supplies the small, mostly stateless pieces the account code builds on: kernel randomness,
 * Base64, the device's display name and clock seconds. Random tokens are random bytes passed
 * through the URL-safe encoder. The device name takes the first usable source, trims it and falls
 * back to a plain label, so it has no error to report.
 */
#include "auth/helpers.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "mirl/json.hpp"

namespace mirl::desktop::auth {

void random_bytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // continues after the part already filled.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("random source unavailable\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string base64_encode(std::span<const unsigned char> bytes, Base64Alphabet alphabet) {
  const char* table = alphabet == Base64Alphabet::Standard
                          ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const bool pad = alphabet == Base64Alphabet::Standard;
  std::string out;
  // Room for the padded length: 91 bytes give 93 / 3 * 4 = 124. The unpadded form may use less.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become one 24-bit number, read as four 6-bit indexes from the top: "Man" becomes
    // "TWFu".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A remainder is filled up with zero bits: one byte needs two characters ("M" gives "TQ=="), two
  // bytes need three ("Ma" gives "TWE=").
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// `n` counts bytes, not characters: 32 bytes give 43 characters.
std::string random_token(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  random_bytes(bytes);
  return base64_encode(bytes, Base64Alphabet::UrlSafe);
}

namespace {

// Length of the White_Space character at the start of `s`, 0 if none.
std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (auto sp : kSpaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

// Length of the White_Space character that ends `s`, 0 if none.
std::size_t space_before_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    // The match must cover the whole suffix. For U+3000 (E3 80 80) the lengths 1 and 2 find only
    // continuation bytes, and 3 matches.
    if (space_at(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

// The result is a view into the argument's text, so that text must outlive it.
std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = space_at(s)) s.remove_prefix(n);
  while (std::size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

HostNameSources system_host_name_sources() {
  return HostNameSources{
      []() -> std::optional<std::string> {
        const char* v = std::getenv("HOSTNAME");
        if (!v) return std::nullopt;
        return std::string(v);
      },
      []() -> std::optional<std::string> {
        std::ifstream in("/etc/hostname", std::ios::binary);
        if (!in) return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return text;
      },
  };
}

std::string device_name(const HostNameSources& sources) {
  std::optional<std::string> name;
  // A HOSTNAME that is set but empty still wins, and the result is then just "Linux". Only an
  // unset or invalid UTF-8 value leads on to the file.
  if (auto v = sources.variable ? sources.variable() : std::nullopt; v && json::is_valid_utf8(*v)) {
    name = std::move(v);
  } else if (auto f = sources.file ? sources.file() : std::nullopt; f && json::is_valid_utf8(*f)) {
    name = std::move(f);
  }
  std::string out = "Linux";
  if (name) {
    const auto trimmed = trim_white_space(*name);
    // The limit is 64 bytes of UTF-8, not characters, and a longer name is left out rather than
    // cut, which could split a character. The newline ending "box\n" is already trimmed, giving
    // "Linux · box".
    if (!trimmed.empty() && trimmed.size() <= 64) {
      out += " \xC2\xB7 ";
      out += trimmed;
    }
  }
  return out;
}

std::string device_name() { return device_name(system_host_name_sources()); }

std::int64_t unix_seconds_of(std::chrono::system_clock::time_point t) {
  // Rounds down, so 1.9 s gives 1; half a second before the epoch gives -1, which becomes 0.
  const auto s = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

std::int64_t now_unix_seconds() { return unix_seconds_of(std::chrono::system_clock::now()); }

}  // namespace mirl::desktop::auth
