/*
 * Checks the decisions made around a page fetch without opening a connection: which links are X
 * posts or WeChat articles, which redirects may be followed, and which hosts bypass the proxy.
 * Most cases sit in tables, and each check prints its input so that a failing row can be found.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <optional>
#include <string>

#include "http/proxy.hpp"
#include "mirl/reading/fetch.hpp"
#include "mirl/url.hpp"

namespace {

using mirl::reading::tweet_id_from_url;

TEST(TweetId, FromPostLinks) {
  struct Case {
    const char* url;
    std::optional<std::string> id;
  };
  // The rows fix the whole shape: the listed hosts in any case and with any port, then one name,
  // "status" in lower case, and digits only. Doubled slashes and anything after the number are
  // ignored, whereas an extra segment in front, as in /i/web/status/123, is not accepted.
  const Case cases[] = {
      {"https://x.com/someone/status/123", "123"},
      {"https://WWW.X.COM/someone/status/123", "123"},
      {"https://mobile.x.com/someone/status/123", "123"},
      {"https://twitter.com/someone/status/123?s=20#frag", "123"},
      {"http://www.twitter.com:8080/someone/status/123", "123"},
      {"https://mobile.twitter.com/i/status/123", "123"},
      {"https://x.com/someone/status/123/photo/1", "123"},
      {"https://x.com//someone//status//123", "123"},
      {"https://x.com/someone/statuses/123", std::nullopt},
      {"https://x.com/someone/Status/123", std::nullopt},
      {"https://x.com/someone/status/12a3", std::nullopt},
      {"https://x.com/someone/status/", std::nullopt},
      {"https://x.com/i/web/status/123", std::nullopt},
      {"https://api.x.com/someone/status/123", std::nullopt},
      {"https://example.com/someone/status/123", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tweet_id_from_url(c.url), c.id) << c.url;
}

// A parent domain is not enough, letter case does not matter, and text that is no URL gives false
// instead of an error.
TEST(WeChatLink, HostMustMatchExactly) {
  EXPECT_TRUE(mirl::reading::is_wechat_article_url("https://mp.weixin.qq.com/s/abc"));
  EXPECT_TRUE(mirl::reading::is_wechat_article_url("https://MP.WEIXIN.QQ.COM/s/abc"));
  EXPECT_FALSE(mirl::reading::is_wechat_article_url("https://weixin.qq.com/s/abc"));
  EXPECT_FALSE(mirl::reading::is_wechat_article_url("::"));
}

TEST(PageRedirectPolicy, FourInARowAndNoLocalTargets) {
  using mirl::http::RedirectAction;
  const auto target = *mirl::url::parse("https://example.com/next");
  std::vector<mirl::url::Url> chain;
  // The chain holds the addresses already requested. With four in it the fourth redirect is still
  // followed; with five the answer is Stop.
  for (int i = 1; i <= 5; ++i) {
    chain.push_back(*mirl::url::parse("https://example.com/" + std::to_string(i)));
    EXPECT_EQ(mirl::reading::page_redirect_policy({target, chain}), i <= 4 ? RedirectAction::Follow : RedirectAction::Stop)
        << i;
  }
  // Back to a single entry, so that a Stop below can come only from the target's host and not from
  // the length of the chain.
  chain.resize(1);
  for (const char* local : {"http://localhost/", "http://10.1.2.3/", "http://[::1]/", "http://printer.local/"}) {
    EXPECT_EQ(mirl::reading::page_redirect_policy({*mirl::url::parse(local), chain}), RedirectAction::Stop) << local;
  }
}

TEST(NoProxy, CurlMatching) {
  using mirl::http::no_proxy_matches;
  struct Case {
    const char* list;
    const char* host;
    bool match;
  };
  // A plain name covers itself and its subdomains, but only at a dot, so badexample.com does not
  // match example.com. Address ranges compare numerically, and an IPv6 host matches although it
  // arrives in brackets.
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "www.example.com", true},
      {"example.com", "badexample.com", false},
      {"a.test, example.com", "EXAMPLE.com", true},
      {"", "example.com", false},
      {"10.0.0.0/8", "10.2.3.4", true},
      {"10.0.0.0/8", "11.2.3.4", false},
      {"192.168.1.5", "192.168.1.5", true},
      {"::1", "[::1]", true},
      {"example.com", "10.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(no_proxy_matches(c.list, c.host), c.match) << c.list << " / " << c.host;
}

}  // namespace
