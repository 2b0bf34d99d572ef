/*
 * Feeds text to the URL parser and compares either the serialised href or the exact error text.
 * Tables of literals cover absolute URLs, references resolved against a base, and refusals, and
 * the last test replays a JSON fixture of recorded results. The parser hands back a std::expected,
 * so the table loops first assert which side is filled and only then read it.
 */
#include "mirl/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mirl/json.hpp"

namespace mirl::url {
namespace {

struct Good {
  const char* input;
  const char* href;
};

TEST(Url, SerialisesLikeTheUrlRules) {
  // In the IPv4 rows a last part fills the bytes that remain: 0x7f.1 is 127 followed by 1 spread
  // over three bytes, and 2130706433 is 127 * 2^24 + 1, so both give 127.0.0.1. In the IPv6 rows
  // the first of two equally long zero runs is the one shortened, and 192.168 becomes c0a8. With
  // two @ signs the last one ends the credentials and the earlier one turns into %40.
  const Good cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTPS://EXAMPLE.com:443/a", "https://example.com/a"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:8080/", "http://example.com:8080/"},
      {"http://example.com:/x", "http://example.com/x"},
      {"  http://a.b/ \n", "http://a.b/"},
      {"ht\ttp://a\n.b/c\r", "http://a.b/c"},
      {"http:\\\\a.b\\c\\d", "http://a.b/c/d"},
      {"http:a.b", "http://a.b/"},
      {"http:///x", "http://x/"},
      {"http:////a.b/x", "http://a.b/x"},
      {"http://a.b/c/./d/../e", "http://a.b/c/e"},
      {"http://a.b/c/%2e%2E/d", "http://a.b/d"},
      {"http://a.b/c/..", "http://a.b/"},
      {"http://a.b/c/.", "http://a.b/c/"},
      {"http://a.b/a b\"<>`{}^", "http://a.b/a%20b%22%3C%3E%60%7B%7D%5E"},
      {"http://a.b/?q= '\"<>#f g`", "http://a.b/?q=%20%27%22%3C%3E#f%20g%60"},
      {"http://a.b/路径?键=值", "http://a.b/%E8%B7%AF%E5%BE%84?%E9%94%AE=%E5%80%BC"},
      {"http://a.b/%41%zz", "http://a.b/%41%zz"},
      {"http://u:p@a.b/", "http://u:p@a.b/"},
      {"http://u@x:p@a.b/", "http://u%40x:p@a.b/"},
      {"http://:p@a.b/", "http://:p@a.b/"},
      {"http://192.168.0.1/", "http://192.168.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://EXAMPLE.%43om/", "http://example.com/"},
      {"http://例子.测试/", "http://xn--fsqu00a.xn--0zwm56d/"},
      {"https://faß.de/", "https://xn--fa-hia.de/"},
      {"http://Ｅｘａｍｐｌｅ.com/", "http://example.com/"},
      {"http://a.b./", "http://a.b./"},
      {"http://a.b/#", "http://a.b/#"},
      {"http://a.b/?", "http://a.b/?"},
  };
  for (const auto& c : cases) {
    const auto u = parse_http_url(c.input);
    // Has to be fatal, since u->href() on a refusal is undefined behaviour. The streamed part is
    // evaluated only when the assertion fails, which is why u.error() may stand there.
    ASSERT_TRUE(u.has_value()) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.input;
  }
}

TEST(Url, RecordsParts) {
  // The host keeps its brackets, while the query and fragment are stored without their ? and #.
  const auto u = parse_http_url("https://user:pw@[::1]:9/p/q?x=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "user");
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->host, "[::1]");
  EXPECT_EQ(u->host_kind, HostKind::Ipv6);
  EXPECT_EQ(u->port, 9);
  EXPECT_EQ(u->path, "/p/q");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_EQ(parse_http_url("http://10.0.0.1")->host_kind, HostKind::Ipv4);
  EXPECT_FALSE(parse_http_url("http://a.b/")->query.has_value());
}

struct Bad {
  const char* input;
  const char* error;
};

TEST(Url, RefusesWithShortTexts) {
  // Several rows sit one past a limit: port 65536 exceeds 65535, and both 4294967296 and
  // 0x100000000 are 2^32, one more than four bytes hold. foo.09 is refused as IPv4 because its
  // last label is all digits, which makes the whole host count as an address. a%25b shows that the
  // host is checked after percent-decoding, where %25 has become a bare %.
  const Bad cases[] = {
      {"http://", "empty host"},
      {"http://?x", "empty host"},
      {"http://#f", "empty host"},
      {"https://:443/", "empty host"},
      {"http://user@/", "empty host"},
      {"http://a.b:65536/", "invalid port number"},
      {"http://a.b:8o/", "invalid port number"},
      {"http://a.b:-1/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://foo.09/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://[:1]/", "invalid IPv6 address"},
      {"http://[::1.2.3]/", "invalid IPv6 address"},
      {"http://[g::]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"http://a^b/", "invalid domain character"},
      {"http://a%00b/", "invalid domain character"},
      {"http://xn--a.com/", "invalid international domain name"},
      {"http://a\u200Db.com/", "invalid international domain name"},
      {"ftp://a.b/", "unsupported scheme"},
      {"javascript:alert(1)", "unsupported scheme"},
      {"a.b/c", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"//a.b/", "relative URL without a base"},
  };
  for (const auto& c : cases) {
    const auto u = parse_http_url(c.input);
    ASSERT_FALSE(u.has_value()) << c.input << " parsed as " << u->href();
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
}

struct Resolved {
  const char* base;
  const char* input;
  const char* href;
};

TEST(Url, ResolvesReferencesAgainstABase) {
  constexpr const char* page = "http://h.test/b/c/d?x#y";
  // References start from the folder of the base path, /b/c/. Surplus .. segments stop at the
  // root, so ../../../../g gives /g. An empty reference keeps the query and drops the fragment.
  // http:e is relative because its scheme equals the base's, whereas https:e against the same page
  // starts afresh with e as host.
  const Resolved cases[] = {
      {page, "../a", "http://h.test/b/a"},
      {page, "?q", "http://h.test/b/c/d?q"},
      {page, "#f", "http://h.test/b/c/d?x#f"},
      {page, "", "http://h.test/b/c/d?x"},
      {page, "http:e", "http://h.test/b/c/e"},
      {page, "\\\\o.test\\p", "http://o.test/p"},
      {page, "/x/./y/../z", "http://h.test/x/z"},
      {page, "g/", "http://h.test/b/c/g/"},
      {page, "../../../../g", "http://h.test/g"},
      {page, "..", "http://h.test/b/"},
      {page, "https:e", "https://e/"},
      {page, " \t//o.test:8080/p?q#f\n", "http://o.test:8080/p?q#f"},
      {"https://u:p@s.test:8443/a/b", "/x", "https://u:p@s.test:8443/x"},
      {"https://s.test/a/b", "//cdn.test/x", "https://cdn.test/x"},
      {"https://s.test/a/b", "http:e", "http://e/"},
      {"https://s.test/", "a b?c d#e f", "https://s.test/a%20b?c%20d#e%20f"},
  };
  for (const auto& c : cases) {
    const auto base = parse(c.base);
    ASSERT_TRUE(base.has_value()) << c.base;
    const auto u = parse(c.input, *base);
    ASSERT_TRUE(u.has_value()) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.input << " against " << c.base;
  }
}

TEST(Url, RefusesOtherSchemesAndBadHostsAgainstABase) {
  const auto base = parse("https://s.test/a/b");
  ASSERT_TRUE(base.has_value());
  const Bad cases[] = {
      {"javascript:x", "unsupported scheme"},
      {"mailto:a@b", "unsupported scheme"},
      {"//a<b/", "invalid domain character"},
      {"//", "empty host"},
      {"https://a.b:70000/", "invalid port number"},
  };
  for (const auto& c : cases) {
    const auto u = parse(c.input, *base);
    ASSERT_FALSE(u.has_value()) << c.input << " resolved as " << u->href();
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
  // The same kind of path resolves once a base is given, so this refusal comes from the missing
  // base alone.
  EXPECT_EQ(parse("/a").error(), "relative URL without a base");
}

// Where Node 20 departs from the current Standard, the Standard's answers.
TEST(Url, FollowsTheStandardWhereNodeTwentyDoesNot) {
  // .x is an ordinary segment despite its dot, so the .. that follows removes it and leaves /c/e.
  EXPECT_EQ(parse("http://a.b/c/.x/../e")->href(), "http://a.b/c/e");
  EXPECT_EQ(parse("http://a.b/^")->href(), "http://a.b/%5E");
  // U+0663 is an Arabic-Indic digit, which the IDNA bidi rule does not allow in a label beginning
  // with a left-to-right letter.
  EXPECT_EQ(parse("http://a\u0663.test/").error(), "invalid international domain name");
}

TEST(Url, HrefWithoutFragmentDropsAnEmptyFragmentToo) {
  EXPECT_EQ(parse("http://a.b/p?q#f")->href_without_fragment(), "http://a.b/p?q");
  // An empty fragment still owns a # in the href, so that sign has to go too; the empty query's ?
  // in the next row stays.
  EXPECT_EQ(parse("http://a.b/#")->href_without_fragment(), "http://a.b/");
  EXPECT_EQ(parse("http://a.b/?")->href_without_fragment(), "http://a.b/?");
}

// Expectations written by Node's built-in URL (tests/tools/url_expectations.mjs).
TEST(Url, AgreesWithNodeOnEveryHttpResult) {
  std::ifstream in(MIRL_TEST_FIXTURES "/url/expectations.json", std::ios::binary);
  ASSERT_TRUE(in) << "missing fixture";
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = json::parse(text.str());
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // Guards against an emptied or cut-down fixture, over which the loop would pass while checking
  // little or nothing.
  ASSERT_GT(doc->as_array().size(), 1000U);
  for (const auto& c : doc->as_array()) {
    const std::string& input = c.find("input")->as_string();
    std::expected<Url, std::string> got;
    std::string label = input;
    if (const auto* b = c.find("base")) {
      const auto base = parse(b->as_string());
      ASSERT_TRUE(base.has_value()) << b->as_string();
      got = parse(input, *base);
      label += " against " + b->as_string();
    } else {
      got = parse(input);
    }
    // An entry takes one of three shapes: href must match exactly, other must fail as an
    // unsupported scheme, and with neither the parser must refuse but may word it freely.
    // Mismatches are non-fatal, so one run can list many of them.
    if (const auto* href = c.find("href")) {
      if (got) {
        EXPECT_EQ(got->href(), href->as_string()) << label;
      } else {
        ADD_FAILURE() << label << ": " << got.error();
      }
    } else if (c.find("other") != nullptr) {
      if (got) {
        ADD_FAILURE() << label << " parsed as " << got->href();
      } else {
        EXPECT_EQ(got.error(), "unsupported scheme") << label;
      }
    } else {
      if (got) ADD_FAILURE() << label << " parsed as " << got->href();
    }
  }
}

}  // namespace
}  // namespace mirl::url
