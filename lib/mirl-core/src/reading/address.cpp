#include "mirl/reading/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "util/text.hpp"

namespace mirl::reading {
namespace {

constexpr std::string_view kOnlyHttp = "只能添加 http/https 链接";
constexpr std::string_view kWhiteSpace = "链接里含有空格，可能是多条链接拼在了一起";
constexpr std::string_view kInvalidPrefix = "链接无效：";
constexpr std::string_view kNoHost = "链接缺少主机名";
constexpr std::string_view kSeveral = "链接里含有多个地址，请分开添加";
constexpr std::string_view kLocal = "不能抓取本机或内网地址";

std::unexpected<CoreError> refuse(std::string_view text) {
  return std::unexpected(CoreError::with_text(ErrorKind::InvalidInput, text));
}

bool private_v4(std::uint32_t a) {
  const unsigned first = a >> 24;
  const unsigned second = (a >> 16) & 255;
  return a == 0 || first == 10 || first == 127 || (first == 169 && second == 254) ||
         (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168) ||
         (first == 100 && second >= 64 && second <= 127);
}

std::uint32_t v4_of(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

bool private_v6(const std::array<std::uint8_t, 16>& b) {
  // ::ffff:a.b.c.d reaches the IPv4 address itself, so it is judged as one.
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b.data(), kMapped, 12) == 0) return private_v4(v4_of(b.data() + 12));
  bool zero_head = true;
  for (std::size_t i = 0; i < 15; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  const unsigned group = (unsigned{b[0]} << 8) | b[1];
  return (group >= 0xfc00 && group <= 0xfdff) || (group >= 0xfe80 && group <= 0xfebf);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

using text::ascii_iequals;

}  // namespace

bool is_local_or_private_host(const url::Url& url) {
  std::string_view host = url.host;
  if (host.empty()) return true;
  switch (url.host_kind) {
    case url::HostKind::Ipv4: {
      in_addr a{};
      if (inet_pton(AF_INET, std::string(host).c_str(), &a) != 1) return true;
      return private_v4(ntohl(a.s_addr));
    }
    case url::HostKind::Ipv6: {
      while (!host.empty() && host.front() == '[') host.remove_prefix(1);
      while (!host.empty() && host.back() == ']') host.remove_suffix(1);
      std::array<std::uint8_t, 16> b{};
      if (inet_pton(AF_INET6, std::string(host).c_str(), b.data()) != 1) return true;
      return private_v6(b);
    }
    case url::HostKind::Domain:
      break;
  }
  // "localhost." names the same host as "localhost".
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (ascii_iequals(host, "localhost")) return true;
  if (host.size() > 9 && ends_with(host, ".localhost")) return true;
  return ends_with(host, ".local");
}

bool is_local_or_private_address(const sockaddr* address) {
  if (address == nullptr) return true;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return private_v4(ntohl(in.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in{};
    std::memcpy(&in, address, sizeof in);
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), &in.sin6_addr, 16);
    return private_v6(b);
  }
  return true;
}

Result<std::string> validate_article_url(std::string_view raw) {
  const auto text = text::trim_white_space(raw);
  if (!text.starts_with("http://") && !text.starts_with("https://")) return refuse(kOnlyHttp);
  if (text::contains_white_space(text)) return refuse(kWhiteSpace);
  auto url = url::parse(text);
  if (!url) return refuse(std::string(kInvalidPrefix) + url.error());
  if (url->host.empty()) return refuse(kNoHost);
  if (url->path.find("http://") != std::string::npos || url->path.find("https://") != std::string::npos) {
    return refuse(kSeveral);
  }
  if (is_local_or_private_host(*url)) return refuse(kLocal);
  // A user name and password in the address would be stored, shown and sent
  // on with every image of the page.
  url->username.clear();
  url->password.clear();
  return url->href_without_fragment();
}

}  // namespace mirl::reading
