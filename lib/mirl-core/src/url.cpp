/*
 * Parses http and https URLs, absolute or against a base, into a normalised Url and writes them
 * back as text. parse_impl cleans the input and reads the scheme, then hands over to
 * parse_authority_and_rest for a new host or to parse_relative for one taken from the base. Both
 * end in finish_path, which applies dot segments and percent-encodes path, query and fragment.
 * Hosts go through parse_host, which yields an IPv6, IPv4 or ASCII domain form. Failures travel up
 * as message strings in std::expected.
 */
#include "mirl/url.hpp"
#include "util/text.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace mirl::url {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kUnsupportedScheme = "unsupported scheme";

using Fail = std::unexpected<std::string>;
Fail fail(std::string_view msg) { return Fail(std::string(msg)); }

bool is_alpha(unsigned char c) { return text::is_ascii_alpha(static_cast<char>(c)); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first; other bytes give a meaningless number.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
using text::ascii_lower;

// ---- percent-encoding -------------------------------------------------------

enum class Set { Fragment, Query, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so escapes already in the input pass through unchanged: "a%20b"
// stays as it is and is not encoded twice.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7e) return true;  // C0 controls, DEL and non-ASCII bytes
  switch (set) {
    case Set::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query:
    case Set::SpecialQuery:
      if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
      return set == Set::SpecialQuery && c == '\'';
    case Set::Path:
    case Set::Userinfo:
      if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
          c == '{' || c == '}') {
        return true;
      }
      return set == Set::Userinfo && (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
                                      c == '\\' || c == ']' || c == '|');
  }
  return false;
}

void append_encoded(std::string& out, std::string_view s, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A "%" without two hex digits after it is kept as a literal character, so "%zz" and a
    // trailing "%4" survive decoding.
    if (c == '%' && i + 2 < s.size() && is_hex(static_cast<unsigned char>(s[i + 1])) &&
        is_hex(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(s[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- IPv4 -------------------------------------------------------------------

// One dotted part: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The hex prefix is tested before the octal one, since both begin with "0". A lone "0" fits
  // neither and stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" can be empty here, and it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (unsigned char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      d = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xffffffffULL * 256) v = 0xffffffffULL * 256;  // saturate: only "too big" matters
  }
  return v;
}

// Returns at least one part, even for empty input, so callers may use back() unchecked.
// Neighbouring separators give empty parts. The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots_by(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find(sep, start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

std::vector<std::string_view> split_dots(std::string_view s) { return split_dots_by(s, '.'); }

// Decides whether a host has to be an IPv4 address, by its last part alone and ignoring one
// trailing dot.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_digit(static_cast<unsigned char>(c)); })) {
    return true;
  }
  return ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Also keeps the shift below in range, as it relies on one to four parts.
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  // The last part fills all the bytes the earlier ones leave open. For "1.2.3" there are three
  // parts, so the limit is 1 << 16 and the 3 covers two bytes, giving 1.2.0.3.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalidIpv4);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialise_ipv4(std::uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  return buf;
}

// ---- IPv6 -------------------------------------------------------------------

std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  // piece is the next slot to fill and p the read position. compress is the slot after the one
  // "::" takes up, or -1 while no "::" has been seen.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Gives -1 past the end, so the look-aheads below need no bounds checks of their own.
  const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kInvalidIpv6);
    if (at(p) == ':') {
      // A second "::" would leave the length of both zero runs open.
      if (compress != -1) return fail(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail(kInvalidIpv6);
      // The digits just read as hex belong to the first decimal part of an embedded IPv4 address,
      // so step back and read them again.
      p -= static_cast<std::size_t>(length);
      // The embedded address needs two free 16-bit slots.
      if (piece > 6) return fail(kInvalidIpv6);
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return fail(kInvalidIpv6);
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<unsigned char>(at(p)))) return fail(kInvalidIpv6);
        while (at(p) != -1 && is_digit(static_cast<unsigned char>(at(p)))) {
          const int n = at(p) - '0';
          if (v4 == -1) {
            v4 = n;
          } else if (v4 == 0) {
            return fail(kInvalidIpv6);
          } else {
            v4 = v4 * 10 + n;
          }
          if (v4 > 255) return fail(kInvalidIpv6);
          ++p;
        }
        // Two decimal parts share a slot, the first ending up in the high byte: 1 then 2 gives
        // 0x0102. piece moves on after the second and fourth.
        a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail(kInvalidIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" must be followed by something; "1:" is an error while "1::" is not, as its
      // second colon is still there to read.
      if (at(p) == -1) return fail(kInvalidIpv6);
    } else if (at(p) != -1) {
      return fail(kInvalidIpv6);
    }
    a[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "1::2", compress
    // is 2 and piece is 3, so one swap takes the 2 from slot 2 to slot 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(piece)], a[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out.
    return fail(kInvalidIpv6);
  }
  return a;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    // Starting best_len at 1 leaves a lone zero piece uncompressed, and the strict comparison
    // keeps the earliest of equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A piece before the run has already written its own ":", so one more completes the "::". At
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[static_cast<std::size_t>(i)]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- domains ----------------------------------------------------------------

bool forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[':
    case '\\': case ']': case '^': case '|': case '%':
      return true;
    default:
      return false;
  }
}

struct IdnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// Maps a UTF-8 domain to its lower-case ASCII form through ICU. The handle is opened on the first
// call and shared by later ones.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Non-transitional, with the joiner and bidi checks; hyphen and DNS length
  // checks are off, as the URL rules ask.
  static const std::unique_ptr<UIDNA, IdnaDeleter> idna(uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
  if (!idna) return fail(kInvalidIdn);
  status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(std::max<std::size_t>(domain.size() * 4 + 16, 64), '\0');
  int32_t len = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so one retry with that size is enough. status
  // must be cleared first, because ICU calls do nothing when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len) + 1, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    len = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return fail(kInvalidIdn);
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Processing errors are reported in info.errors and not in status, so both have to be checked.
  if ((info.errors & ~kIgnored) != 0) return fail(kInvalidIdn);
  out.resize(static_cast<std::size_t>(len));
  // Input made up only of characters the mapping drops, such as soft hyphens, ends up empty here.
  if (out.empty()) return fail(kEmptyHost);
  return out;
}

// text is the serialised form that goes straight into a URL, with the brackets included for IPv6.
struct Host {
  std::string text;
  HostKind kind;
};

std::expected<Host, std::string> parse_host(std::string_view input) {
  if (input.empty()) return fail(kEmptyHost);
  if (input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(kInvalidIpv6);
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::unexpected(a.error());
    return Host{serialise_ipv6(*a), HostKind::Ipv6};
  }
  // Decoding comes before the IDNA mapping, so "ex%61mple.com" and "example.com" give the same
  // host.
  const std::string decoded = percent_decode(input);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::unexpected(ascii.error());
  // Checked on the mapped result, since decoding or mapping can bring in delimiters the raw text
  // did not show: "a%2Fb" decodes to "a/b" and is refused here.
  for (unsigned char c : *ascii) {
    if (forbidden_domain_byte(c)) return fail(kInvalidDomainChar);
  }
  // Also runs after the mapping, so full-width digits are recognised as an IPv4 address once they
  // have become ASCII.
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return Host{serialise_ipv4(*v4), HostKind::Ipv4};
  }
  return Host{*std::move(ascii), HostKind::Domain};
}

// ---- path -------------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  // The accepted spellings run from ".." to "%2e%2e", two to six characters, so longer segments
  // skip the lower-casing.
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l += ascii_lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path state over `in` (the text between the path start and "?" or "#"),
// appending to `segments`: "/" and "\\" separate, dot segments are applied.
void append_path(std::vector<std::string>& segments, std::string_view in) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < in.size() && in[end] != '/' && in[end] != '\\') ++end;
    const auto seg = in.substr(start, end - start);
    const bool last = end >= in.size();
    if (double_dot(seg)) {
      // ".." at the root has nothing to remove and is dropped, so a path cannot climb above "/".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string enc;
      append_encoded(enc, seg, Set::Path);
      segments.push_back(std::move(enc));
    }
    if (last) return;
    start = end + 1;
  }
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty()) return segments;
  path.remove_prefix(1);  // always "/"
  // The pieces come from a stored path and are not encoded again. "/" gives one empty segment, not
  // none.
  for (auto part : split_dots_by(path, '/')) segments.emplace_back(part);
  return segments;
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  if (out.empty()) out.push_back('/');
  return out;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// Query and fragment of `rest`, which starts at "?" or "#" or is empty.
void set_query_fragment(Url& url, std::string_view rest) {
  const auto hash = rest.find('#');
  if (!rest.empty() && rest.front() == '?') {
    url.query.emplace();
    // The count is hash - 1 because the leading "?" is skipped: in "?a=1#x" the hash is at 4, so
    // three characters are taken. A bare "?" gives a query that is present but empty.
    append_encoded(*url.query, rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                   Set::SpecialQuery);
  }
  if (hash != std::string_view::npos) {
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(hash + 1), Set::Fragment);
  }
}

// Path, query and fragment from `rest`: the path state's input with `segments`
// as the path so far.
void finish_path(Url& url, std::vector<std::string> segments, std::string_view rest) {
  const auto stop = rest.find_first_of("?#");
  append_path(segments, rest.substr(0, stop));
  url.path = join_path(segments);
  // url may be a copy of the base, whose query and fragment must not leak into the result.
  url.query.reset();
  url.fragment.reset();
  set_query_fragment(url, stop == std::string_view::npos ? std::string_view{} : rest.substr(stop));
}

// The authority (after any slashes) and everything after it.
std::expected<Url, std::string> parse_authority_and_rest(std::string scheme, std::string_view input) {
  Url url;
  url.scheme = std::move(scheme);
  std::size_t p = 0;
  while (p < input.size() && is_slash(input[p])) ++p;
  std::size_t end = p;
  while (end < input.size() && !is_slash(input[end]) && input[end] != '?' && input[end] != '#') ++end;
  std::string_view authority = input.substr(p, end - p);
  p = end;

  // The last "@" ends the user info. In "a@b@c" the host is "c" and the username is stored as
  // "a%40b".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const auto colon = info.find(':');
    // Only the first ":" splits name from password; later ones are encoded into the password, so
    // "u:p:q" gives "p%3Aq".
    append_encoded(url.username, info.substr(0, colon), Set::Userinfo);
    if (colon != std::string_view::npos) append_encoded(url.password, info.substr(colon + 1), Set::Userinfo);
    if (authority.empty()) return fail(kEmptyHost);
  }

  // The port starts at the first ':' outside brackets.
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      break;
    }
  }
  if (host_text.empty()) return fail(kEmptyHost);
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(host->text);
  url.host_kind = host->kind;

  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (unsigned char c : *port_text) {
      if (!is_digit(c)) return fail(kInvalidPort);
      port = port * 10 + (c - '0');
      // Checking after each digit keeps port from overflowing however long the text is, while
      // leading zeros stay harmless.
      if (port > 65535) return fail(kInvalidPort);
    }
    const std::uint32_t default_port = url.scheme == "http" ? 80 : 443;
    if (port != default_port) url.port = static_cast<std::uint16_t>(port);
  }

  // The path start takes one separator; the path state the rest.
  auto rest = input.substr(p);
  if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  finish_path(url, {}, rest);
  return url;
}

// The relative state: `input` (after any scheme) against `base`, whose scheme
// `url` already has.
std::expected<Url, std::string> parse_relative(std::string_view input, const Url& base) {
  if (!input.empty() && is_slash(input.front())) {
    // Two slashes name a new host, so only the scheme is kept from the base.
    if (input.size() > 1 && is_slash(input[1])) return parse_authority_and_rest(base.scheme, input);
    Url url = base;
    // One slash replaces the whole path but keeps the base's host, port and user info.
    finish_path(url, {}, input.substr(1));
    return url;
  }
  Url url = base;
  url.fragment.reset();
  if (input.empty()) return url;
  if (input.front() == '?' || input.front() == '#') {
    // "?" replaces the base's query, whereas a lone "#" part keeps it. The base's path stays in
    // both cases.
    if (input.front() == '?') url.query.reset();
    set_query_fragment(url, input);
    return url;
  }
  auto segments = split_path(base.path);
  // Drops the base's last segment, which the new path replaces: "c" against "/a/b" gives "/a/c",
  // and against "/a/b/" gives "/a/b/c".
  if (!segments.empty()) segments.pop_back();
  finish_path(url, std::move(segments), input);
  return url;
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + "://";
  // A password without a username still needs the user info part and comes out as ":pw@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) {
      out += ':';
      out += password;
    }
    out += '@';
  }
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  Url copy = *this;
  copy.fragment.reset();
  return copy.href();
}

namespace {

std::expected<Url, std::string> parse_impl(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  const std::string_view in(input);

  // A scheme is letters, digits, "+", "-" and "." after a letter, ended by ":".
  std::size_t p = 0;
  std::string scheme;
  if (!in.empty() && is_alpha(static_cast<unsigned char>(in[0]))) {
    while (p < in.size() && (is_alpha(static_cast<unsigned char>(in[p])) ||
                             is_digit(static_cast<unsigned char>(in[p])) || in[p] == '+' || in[p] == '-' ||
                             in[p] == '.')) {
      scheme += ascii_lower(in[p]);
      ++p;
    }
    // Without the ":" the letters were the start of a relative path, such as "page.html", and p is
    // not used again.
    if (p >= in.size() || in[p] != ':') scheme.clear();
  }
  if (scheme.empty()) {
    if (base == nullptr) return fail(kNoBase);
    return parse_relative(in, *base);
  }
  // "localhost:8080" ends here too, because "localhost" reads as a scheme.
  if (scheme != "http" && scheme != "https") return fail(kUnsupportedScheme);
  const auto after = in.substr(p + 1);
  // "http:x" against an http page is relative unless it starts with "//".
  if (base != nullptr && base->scheme == scheme &&
      !(after.size() >= 2 && after[0] == '/' && after[1] == '/')) {
    return parse_relative(after, *base);
  }
  // No slashes are required after the scheme, so "http:example.com" without a base still yields
  // the host "example.com".
  return parse_authority_and_rest(std::move(scheme), after);
}

}  // namespace

std::expected<Url, std::string> parse(std::string_view input) { return parse_impl(input, nullptr); }

std::expected<Url, std::string> parse(std::string_view input, const Url& base) { return parse_impl(input, &base); }

// Needs no scheme check of its own, since parse_impl already refuses schemes other than http and
// https.
std::expected<Url, std::string> parse_http_url(std::string_view input) { return parse(input); }

}  // namespace mirl::url
