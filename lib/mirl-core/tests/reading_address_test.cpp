/*
 * Checks which article links are accepted, what normal form they take, and which hosts and socket
 * addresses count as local or private. The first test feeds a table of links through
 * validate_article_url and compares either the resulting URL or the formatted refusal. The other
 * two call the range checks directly, one on sockaddr values and one on parsed URLs such as
 * redirect targets. The tests share no mutable state, so they can run in any order.
 */
#include "mirl/reading/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

namespace mirl::reading {
namespace {

// Compared with the whole output of fmt_core_error, so a change of wording in the refusal must be
// made here too.
constexpr const char* kLocal = "不能抓取本机或内网地址";
constexpr const char* kSpace = "链接里含有空格，可能是多条链接拼在了一起";

struct Case {
  std::string input;
  std::string expected;  // the normal form, or the refusal text
  // Selects the branch in the loop, and so whether expected is read as a URL or as a message.
  bool accepted;
};

Case ok(std::string in, std::string out) { return {std::move(in), std::move(out), true}; }
Case no(std::string in, std::string text) { return {std::move(in), std::move(text), false}; }

TEST(ArticleAddress, NormalFormOrTheReasonInChinese) {
  std::vector<Case> cases = {
      ok("  https://A.test:443/p?q=1#f \n", "https://a.test/p?q=1"),
      ok("https://a.test/#", "https://a.test/"),
      ok("http://a.test:80", "http://a.test/"),
      ok("\u3000http://a.test/x\u00a0", "http://a.test/x"),
      ok("https://a.test/?u=https://b.test", "https://a.test/?u=https://b.test"),
      ok("http://user:pw@a.test/p", "http://a.test/p"),
      ok("https://user@a.test:8443/p#f", "https://a.test:8443/p"),
      ok("http://:pw@a.test/", "http://a.test/"),
      ok("https://a.test/p?next=http://u:p@b.test/", "https://a.test/p?next=http://u:p@b.test/"),
      no("HTTPS://a.test", "只能添加 http/https 链接"),
      no("ftp://a.test/", "只能添加 http/https 链接"),
      no("a.test", "只能添加 http/https 链接"),
      no("http:/", "只能添加 http/https 链接"),
      no("https://a.test/a b", kSpace),
      no("https://a.test/a\u3000b", kSpace),
      no("https://a.test/a\u00a0b", kSpace),
      no("https://a.test/\thttps://b.test", kSpace),
      no("http://", "链接无效：empty host"),
      no("http://a.test:65536/", "链接无效：invalid port number"),
      no("http://a<b/", "链接无效：invalid domain character"),
      no("http://1.2.3.256/", "链接无效：invalid IPv4 address"),
      no("http://[1::2::3]/", "链接无效：invalid IPv6 address"),
      no("http://xn--a/", "链接无效：invalid international domain name"),
      no("https://a.test/https://b.test", "链接里含有多个地址，请分开添加"),
      no("https://a.test/x/http://b.test", "链接里含有多个地址，请分开添加"),
  };
  for (const char* host : {"localhost", "LOCALHOST", "a.localhost", "x.local", "127.0.0.1", "10.1.2.3", "172.16.0.1",
                           "172.31.255.255", "192.168.1.1", "169.254.1.1", "100.64.0.1", "100.127.255.255",
                           "0.0.0.0", "0", "2130706433", "0x7f.1", "[::1]", "[::]", "[fd00::1]", "[fc00::1]",
                           "[fe80::1]", "[febf::1]", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::ffff:10.0.0.1]",
                           "localhost.", "localhost..", "a.localhost.", "x.local."}) {
    cases.push_back(no(std::string("http://") + host + "/p", kLocal));
  }
  // Near misses that must pass: 172.15 and 172.32 lie on either side of the private block, fec0
  // follows febf, and "notlocalhost" merely ends in a reserved name.
  for (const char* host : {"172.32.0.1", "172.15.0.1", "192.169.0.1", "100.63.0.1", "100.128.0.1", "11.0.0.1",
                           "[2001:db8::1]", "[fec0::1]", "[fe00::1]", "localhost.test", "notlocalhost", "local",
                           "a.locals"}) {
    cases.push_back(ok(std::string("http://") + host + "/p", std::string("http://") + host + "/p"));
  }
  // Kept out of the loop above because the output differs from the input: 203.0 becomes cb00 and
  // 113.5 becomes 7105 in hex.
  cases.push_back(ok("http://[::ffff:203.0.113.5]/p", "http://[::ffff:cb00:7105]/p"));
  for (const auto& c : cases) {
    const auto got = validate_article_url(c.input);
    if (c.accepted) {
      // The assertion must come before *got is read, since a refused link holds an error and no
      // value; the other branch guards error() the same way.
      ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().text;
      EXPECT_EQ(*got, c.expected) << c.input;
    } else {
      ASSERT_FALSE(got.has_value()) << c.input << " accepted as " << *got;
      EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput) << c.input;
      EXPECT_EQ(fmt_core_error(got.error()), c.expected) << c.input;
    }
  }
}

struct Address {
  const char* text;
  bool local;
};

TEST(ArticleAddress, ConnectedAddressesUseTheSameRanges) {
  const Address cases[] = {
      {"127.0.0.2", true},     {"192.168.0.1", true},       {"10.0.0.1", true},      {"0.0.0.0", true},
      {"::1", true},           {"::", true},                {"fe80::1", true},       {"fd12::1", true},
      {"::ffff:127.0.0.1", true}, {"::ffff:192.168.3.4", true},
      {"203.0.113.5", false},  {"2001:db8::5", false},      {"::ffff:203.0.113.5", false},
      {"172.32.0.1", false},
  };
  for (const auto& c : cases) {
    sockaddr_storage storage{};
    // inet_pton returns 1 only for dotted IPv4 text here, so anything else falls through to the
    // IPv6 parse. The family is set afterwards to match whichever form was written.
    if (inet_pton(AF_INET, c.text, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
      storage.ss_family = AF_INET;
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, c.text, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr), 1) << c.text;
      storage.ss_family = AF_INET6;
    }
    EXPECT_EQ(is_local_or_private_address(reinterpret_cast<const sockaddr*>(&storage)), c.local) << c.text;
  }
  // With no IP address to examine, the answer is still true, so an unknown family or a null
  // pointer counts as local.
  sockaddr_storage unix_socket{};
  unix_socket.ss_family = AF_UNIX;
  EXPECT_TRUE(is_local_or_private_address(reinterpret_cast<const sockaddr*>(&unix_socket)));
  EXPECT_TRUE(is_local_or_private_address(nullptr));
}

TEST(ArticleAddress, HostTestOnAParsedRedirectTarget) {
  const auto page = url::parse("https://news.test/a/b");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(is_local_or_private_host(*url::parse("//127.1/x", *page)));
  EXPECT_TRUE(is_local_or_private_host(*url::parse("http://[::ffff:a00:1]/", *page)));
  EXPECT_FALSE(is_local_or_private_host(*url::parse("/next", *page)));
  url::Url hostless = *page;
  hostless.host.clear();
  EXPECT_TRUE(is_local_or_private_host(hostless));
}

}  // namespace
}  // namespace mirl::reading
