// Page fetching against loopback servers; names reach them through the
// resolve seam, and only the ports a test lets through may be connected.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/test_hooks.hpp"
#include "mirl/http.hpp"
#include "mirl/reading/fetch.hpp"
#include "mirl/reading/settings.hpp"
#include "reading/page_body.hpp"
#include "support/fixture_file.hpp"
#include "support/loopback_server.hpp"

namespace {

namespace hooks = mirl::http::test_hooks;
using mirl::fmt_core_error;
using mirl::reading::fetch_page;
using mirl::testing::LoopbackServer;
using namespace std::chrono_literals;

// SetUp clears these and TearDown restores them. A proxy configured on the developer's machine
// would otherwise take the requests meant for the loopback servers.
constexpr const char* kProxyVars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// One byte every 50 ms, 400 of them at most.
bool trickle(std::size_t offset, httplib::DataSink& sink) {
  // The offset is the number of bytes sent so far, so the stream ends by itself after 400 × 50 ms,
  // about 20 seconds, even if the client never hangs up.
  if (offset >= 400) {
    sink.done();
    return true;
  }
  std::this_thread::sleep_for(50ms);
  // A failed write means the client has gone, and returning false then ends the stream.
  return sink.write("a", 1);
}

// The hooks, the reading settings and the environment belong to the whole process, so the fixture
// puts all three back after each test. Whatever a test changes through them needs no cleanup of
// its own.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVars) {
      // The value is copied into a string before the variable is removed, because the pointer from
      // getenv need not stay valid after that.
      if (const char* old = std::getenv(v)) saved_env_[v] = old;
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    hooks::reset();
    mirl::reading::replace_reading_settings(mirl::reading::default_reading_settings());
    // All are cleared before the saved ones return: a variable set by a test but absent beforehand
    // has no saved value and would otherwise survive into the next test.
    for (const char* v : kProxyVars) ::unsetenv(v);
    for (const auto& [k, v] : saved_env_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  // "http://host:port" for a server; the port is let through unless told.
  std::string name(const LoopbackServer& s, const std::string& host = "site.test", bool let_through = true) {
    // Entries pile up in resolve_ and the whole list is handed over each time, so naming a second
    // server does not lose the first.
    resolve_.push_back(host + ":" + std::to_string(s.port()) + ":127.0.0.1");
    hooks::set_resolve_overrides(resolve_);
    // Without this the server runs and its name resolves, yet connecting to it is refused. That is
    // what the tests passing false are after.
    if (let_through) hooks::allow_loopback_port(static_cast<std::uint16_t>(s.port()));
    return "http://" + host + ":" + std::to_string(s.port());
  }

  // Gives the error as the user would see it. An unexpected success turns into a fixed text that
  // matches no error, so a plain comparison fails with a readable message.
  static std::string fetch_error(const std::string& url) {
    auto page = fetch_page(url);
    if (page) return "(fetched)";
    return fmt_core_error(page.error());
  }

  std::vector<std::string> resolve_;
  // Holds only the variables that were set before the test; one that was unset stays unset
  // afterwards.
  std::map<std::string, std::string> saved_env_;
};

TEST_F(FetchTest, FourRedirectsAreFollowedAndAFifthIsNot) {
  // The port is known only once the server runs, so the handlers capture this string by reference
  // and it is filled in afterwards, before the first request. Being declared first, it also
  // outlives the server.
  std::string base;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n < 5) {
        res.status = 302;
        res.set_header("Location", base + "/r/" + std::to_string(n + 1));
      } else {
        res.set_content("<p>end</p>", "text/html");
      }
    });
  });
  base = name(server);
  auto page = fetch_page(base + "/r/1");
  ASSERT_TRUE(page) << fmt_core_error(page.error());
  // From /r/1 it takes four redirects to reach /r/5, which is just within the limit.
  EXPECT_EQ(page->final_url, base + "/r/5");
  EXPECT_EQ(page->html, "<p>end</p>");
  // From /r/0 the fourth redirect ends at /r/4. Its own 302 is not followed, so that status
  // becomes the error.
  EXPECT_EQ(fetch_error(base + "/r/0"), "抓取失败: 网页返回 HTTP 302");
}

TEST_F(FetchTest, RedirectsToLocalHostsAndOtherSchemesAreNotFollowed) {
  // Atomic because the handlers run on the server's threads while the test reads the counter from
  // its own.
  std::atomic<int> ok_hits{0};
  std::vector<std::string> targets;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/to/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", targets[static_cast<std::size_t>(std::stoi(req.matches[1]))]);
    });
    s.Get("/ok", [&](const httplib::Request&, httplib::Response& res) {
      ++ok_hits;
      res.set_content("ok", "text/plain");
    });
  });
  // The port is let through here, so a connection to the loopback targets would succeed. If they
  // are not reached, it is the redirect rule that stopped them.
  const std::string base = name(server);
  const std::string port = std::to_string(server.port());
  // Two spellings of the loopback address, the second an IPv4 address mapped into IPv6, and three
  // schemes that are not HTTP. The handler picks a target by the index in the path.
  targets = {"http://127.0.0.1:" + port + "/ok", "http://[::ffff:127.0.0.1]:" + port + "/ok", "file:///etc/passwd",
             "gopher://site.test/", "javascript:x"};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The refused redirect is not an error of its own: the 302 is handed back as the final answer
    // and reported as its status.
    EXPECT_EQ(fetch_error(base + "/to/" + std::to_string(i)), "抓取失败: 网页返回 HTTP 302") << targets[i];
  }
  // The error alone would not show whether the target had been contacted; the counter does.
  EXPECT_EQ(ok_hits.load(), 0);
}

TEST_F(FetchTest, ANameOnALoopbackPortNotLetThroughIsRefused) {
  std::atomic<int> hits{0};
  LoopbackServer hidden([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("secret", "text/plain");
    });
  });
  // The name looks public, so judging the host by its spelling would pass it. Only the address it
  // resolves to gives it away.
  const std::string hidden_url = name(hidden, "inside.test", false);
  LoopbackServer front([&](httplib::Server& s) {
    s.Get("/go", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", hidden_url + "/");
    });
  });
  const std::string base = name(front);
  // Asked for directly, the name is refused at the connection, hence a different message from the
  // unfollowed 302 of a redirect to a local host.
  EXPECT_EQ(fetch_error(hidden_url + "/"), "抓取失败: 不能抓取本机或内网地址");
  // Every hop is judged, not only the first.
  EXPECT_EQ(fetch_error(base + "/go"), "抓取失败: 不能抓取本机或内网地址");
  // Neither attempt may get as far as sending a request, so the hidden server must have seen none.
  EXPECT_EQ(hits.load(), 0);
}

TEST_F(FetchTest, BodyCapHoldsWhateverContentLengthSays) {
  constexpr std::size_t kCap = mirl::reading::kMaxPageBytes;
  // This is 64 × 1,048,576 = 67,108,864 bytes, large enough that a client reading to the end can
  // be told from one that hangs up early.
  constexpr std::size_t kHuge = 64u << 20;
  std::atomic<std::size_t> huge_sent{0};
  std::atomic<bool> huge_done{false};
  // The content providers use this by reference from the server's threads. It is declared ahead of
  // the server and so destroyed after it.
  const std::string chunk(64 * 1024, 'a');
  auto chunked = [&](std::size_t total) {
    // total is copied because it is a parameter of the outer lambda and gone once that returns,
    // while the provider runs later, during the request. The rest may be held by reference.
    return [&, total](std::size_t offset, httplib::DataSink& sink) {
      // The last piece is shortened to what is left, so the body is exactly total bytes long.
      const std::size_t n = std::min(chunk.size(), total - offset);
      if (!sink.write(chunk.data(), n)) return false;
      if (offset + n == total) sink.done();
      return true;
    };
  };
  LoopbackServer server([&](httplib::Server& s) {
    // The cap itself is still allowed; the two pages below are one byte longer.
    s.Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kCap, 'a'), "text/html");
    });
    s.Get("/over-length", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kCap + 1, 'a'), "text/html");
    });
    // Chunked transfer announces no length, so the excess shows only while the body is being read.
    s.Get("/over-chunked", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", chunked(kCap + 1));
    });
    s.Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          kHuge, "text/html",
          [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const std::size_t n = std::min(chunk.size(), length);
            // Writing fails once the client has closed the connection, which is the ending this
            // test hopes for.
            if (!sink.write(chunk.data(), n)) {
              huge_done = true;
              return false;
            }
            // Records how far the body got, so that the test can compare it with the full size.
            huge_sent = offset + n;
            if (offset + n == kHuge) huge_done = true;
            return true;
          },
          [&](bool) { huge_done = true; });
    });
  });
  const std::string base = name(server);
  auto page = fetch_page(base + "/exact");
  ASSERT_TRUE(page) << fmt_core_error(page.error());
  EXPECT_EQ(page->html.size(), kCap);
  EXPECT_EQ(fetch_error(base + "/over-length"), "抓取失败: 网页过大，无法保存");
  EXPECT_EQ(fetch_error(base + "/over-chunked"), "抓取失败: 网页过大，无法保存");
  EXPECT_EQ(fetch_error(base + "/huge"), "抓取失败: 网页过大，无法保存");
  // The client returns its error before the server has necessarily noticed the closed connection,
  // so the test waits for the handler to finish, but no longer than 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!huge_done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(huge_done.load());
  // Less than the whole body went out, so the transfer was really broken off and not read to the
  // end and then rejected.
  EXPECT_LT(huge_sent.load(), kHuge);
}

TEST_F(FetchTest, OneDeadlineCoversTheBodyAndTheWholeChain) {
  std::string base;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", trickle);
    });
    s.Get(R"(/slow/(\d))", [&](const httplib::Request& req, httplib::Response& res) {
      // No hop alone exceeds the limit of 300 ms, but three of them take 450 ms. A timer that
      // started afresh at each redirect would let this chain finish.
      std::this_thread::sleep_for(150ms);
      const int n = std::stoi(req.matches[1]);
      if (n < 3) {
        res.status = 302;
        res.set_header("Location", base + "/slow/" + std::to_string(n + 1));
      } else {
        res.set_content("late", "text/html");
      }
    });
  });
  base = name(server);
  // Set after the server is up and before any fetch; TearDown takes it away again.
  hooks::set_time_limit(300ms);
  for (const char* path : {"/trickle", "/slow/1"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_error(base + path), "抓取失败: 抓取超时") << path;
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound, with 10 ms of slack, shows that the limit was really waited for. The upper
    // one stays below the 20 seconds the trickling page needs, so reading that page to its end
    // would fail the test.
    EXPECT_GE(took, 290ms) << path;
    EXPECT_LT(took, 15s) << path;
  }
}

TEST_F(FetchTest, ADeadlinePassedBetweenHopsEndsTheChain) {
  std::atomic<int> second_hop{0};
  std::string base;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/a", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", base + "/b");
    });
    s.Get("/b", [&](const httplib::Request&, httplib::Response& res) {
      ++second_hop;
      res.set_content("b", "text/html");
    });
  });
  base = name(server);
  // Every reading of the clock is a minute later than the one before.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  const auto origin = std::chrono::steady_clock::now();
  // The hook owns a share of the counter, so the clock stays valid for as long as the hook is
  // installed, whatever happens to the test's own variables.
  hooks::set_steady_clock([ticks, origin] { return origin + std::chrono::minutes(ticks->fetch_add(1)); });
  // If the first reading sets the deadline at 1:30, one at 1:00 is still in time and one at 2:00
  // is late. The chain therefore runs out of time without any real waiting.
  hooks::set_time_limit(90s);
  EXPECT_EQ(fetch_error(base + "/a"), "抓取失败: 抓取超时");
  // The first answer did arrive, but the next request must not be sent once the time is up.
  EXPECT_EQ(second_hop.load(), 0);
}

TEST_F(FetchTest, ClosedPortAndUnknownNameCannotConnect) {
  std::string url;
  {
    // The server lives only inside this block. Afterwards the name still resolves and its port is
    // still let through, but nobody listens there any more.
    LoopbackServer gone([](httplib::Server&) {});
    url = name(gone, "closed.test") + "/";
  }
  EXPECT_EQ(fetch_error(url), "抓取失败: 无法连接到该网站");
  // No override exists for this name, and the .test domain is reserved, so it has no public
  // address. A failed lookup and a refused connection read the same to the user.
  EXPECT_EQ(fetch_error("http://unknown-name.test/"), "抓取失败: 无法连接到该网站");
}

// Keeps the request headers by path. Server threads write while the test reads, hence the lock
// around both.
struct Seen {
  std::mutex mutex;
  std::map<std::string, httplib::Headers> by_path;
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    // A second request for the same path replaces the first, so a test that wants both has to use
    // different paths.
    by_path[req.path] = req.headers;
  }
  // Returns nullopt for a missing header and also for a path that was never requested, so a check
  // for absence proves something only if the request is known to have arrived. Looking up an
  // unknown path adds an empty entry to the map.
  std::optional<std::string> header(const std::string& path, const std::string& name) {
    std::lock_guard lock(mutex);
    auto& h = by_path[path];
    const auto it = h.find(name);
    if (it == h.end()) return std::nullopt;
    // The value is copied out while the lock is still held.
    return it->second;
  }
};

TEST_F(FetchTest, PageHeadersForOrdinaryAndWeChatLinks) {
  Seen seen;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      seen.record(req);
      res.set_content("x", "text/html");
    });
  });
  auto settings = mirl::reading::default_reading_settings();
  // The loopback name takes the place of the real WeChat host, so the special headers can be
  // observed locally. TearDown puts the default settings back.
  settings.wechat_article_host = "wx.test";
  mirl::reading::replace_reading_settings(settings);
  ASSERT_TRUE(fetch_page(name(server) + "/plain"));
  ASSERT_TRUE(fetch_page(name(server, "wx.test") + "/wx"));

  EXPECT_EQ(seen.header("/plain", "Accept"), "text/html,application/xhtml+xml,*/*;q=0.8");
  EXPECT_EQ(seen.header("/plain", "Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
  EXPECT_EQ(seen.header("/plain", "User-Agent"), std::string(mirl::reading::DESKTOP_USER_AGENT));
  EXPECT_EQ(seen.header("/plain", "Referer"), std::nullopt);
  // No compression is asked for. Servers may send it regardless, which
  // CodedAndBinaryBodiesAreUndoneOrRefused covers.
  EXPECT_EQ(seen.header("/plain", "Accept-Encoding"), std::nullopt);

  EXPECT_EQ(seen.header("/wx", "User-Agent"), std::string(mirl::reading::WECHAT_USER_AGENT));
  // The referrer is built from the configured host with https, although the page itself was
  // fetched over plain http.
  EXPECT_EQ(seen.header("/wx", "Referer"), "https://wx.test/");
  EXPECT_EQ(seen.header("/wx", "Accept"), "text/html,application/xhtml+xml,*/*;q=0.8");
}

TEST_F(FetchTest, CredentialsStayWithTheirOrigin) {
  Seen seen;
  // Each server redirects to the other, so neither address can be known when the handlers are
  // written. They capture these strings and read them when a request comes in.
  std::string a, b;
  LoopbackServer other([&](httplib::Server& s) {
    s.Get("/away", [&](const httplib::Request& req, httplib::Response& res) {
      seen.record(req);
      res.status = 302;
      res.set_header("Location", a + "/back");
    });
  });
  LoopbackServer home([&](httplib::Server& s) {
    s.Get("/same", [&](const httplib::Request&, httplib::Response& res) {
      // A relative target on the same server, so the origin stays the same and the credentials may
      // go along.
      res.status = 307;
      res.set_header("Location", "/echo");
    });
    s.Get("/leave", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", b + "/away");
    });
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      seen.record(req);
      res.set_content("x", "text/plain");
    });
  });
  a = name(home);
  b = name(other);  // same name, another port: another origin
  mirl::http::ClientOptions options;
  options.timeout = 10s;
  // Built by hand instead of through fetch_page, because the test has to set request headers
  // itself; the redirect rule is the one pages use.
  options.redirect_rule = &mirl::reading::page_redirect_policy;
  auto client = mirl::http::Client::create(mirl::reading::with_desktop_user_agent(options));
  ASSERT_TRUE(client);
  mirl::http::Request request;
  // Each header the client treats as a credential gets the same dummy value, so a name added to
  // that list is tested without a change here.
  for (std::string_view h : mirl::http::kCredentialHeaders) request.headers.push_back({std::string(h), "v"});

  request.url = a + "/same";
  ASSERT_TRUE(client->send(request));
  request.url = a + "/leave";
  auto left = client->send(request);
  ASSERT_TRUE(left);
  // The full trip is /leave, then /away on the other port, then /back. Reaching the end shows that
  // the missing headers below were dropped and not merely never asked for.
  EXPECT_EQ(left->url, a + "/back");
  for (std::string_view h : mirl::http::kCredentialHeaders) {
    const std::string name_(h);
    EXPECT_EQ(seen.header("/echo", name_), "v") << h;
    EXPECT_EQ(seen.header("/away", name_), std::nullopt) << h;
    // Not even back on the first origin.
    EXPECT_EQ(seen.header("/back", name_), std::nullopt) << h;
  }

  // Taken after the lookups above, since those may add entries of their own. From here on only a
  // recorded request can change the size.
  std::size_t before = 0;
  {
    std::lock_guard lock(seen.mutex);
    before = seen.by_path.size();
  }
  request.url = a + "/echo-crlf";
  // A line break inside a value would start a second header line on the wire, so the client has to
  // refuse it before sending anything.
  request.headers = {{"Authorization", "Bearer x\r\nInjected: 1"}};
  auto refused = client->send(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, mirl::http::ErrorKind::InvalidRequest);
  EXPECT_EQ(refused.error().text, "invalid header value for `Authorization`");
  // Held to the end of the test. seen.header takes the same mutex and would block forever if
  // called below this line.
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.by_path.size(), before);
}

TEST_F(FetchTest, AnExemptOriginPassesTheAddressRuleOnTheFirstHopOnly) {
  std::string base;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/first", [](const httplib::Request&, httplib::Response& res) { res.set_content("first", "text/plain"); });
    s.Get("/again", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", base + "/first");
    });
  });
  // The port is deliberately not let through, so only the exemption can explain a successful
  // connection.
  base = name(server, "proxy.test", false);
  mirl::http::ClientOptions options;
  options.redirect_rule = &mirl::reading::page_redirect_policy;
  auto client = mirl::http::Client::create(options);
  ASSERT_TRUE(client);
  mirl::http::Request request;
  request.url = base + "/first";
  // The exemption is an origin, scheme, host and port, and not a single address; it works for
  // whichever path is asked for there.
  request.exempt_origin = base;
  auto first = client->send(request);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->body, "first");
  // The redirect leads back to the very origin that is exempt and is refused even so, because the
  // exemption ends with the first hop.
  request.url = base + "/again";
  auto again = client->send(request);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, mirl::http::ErrorKind::AddressRefused);
  // The control case: without the exemption the page that worked at first is refused too.
  request.exempt_origin.clear();
  request.url = base + "/first";
  ASSERT_FALSE(client->send(request));
}

TEST_F(FetchTest, PagesDecodeByTheFirstContentTypeOrTheSniffedLabel) {
  // The last two bytes are 你 in GBK, the encoding in which pages labelled gb2312 are read. As
  // UTF-8 they would be invalid.
  const std::string gbk_body = "<meta charset=\"gb2312\">\xC4\xE3";
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/first-counts", [&](const httplib::Request&, httplib::Response& res) {
      // The headers go straight into the map, so both are sent, in this order. Setting body
      // directly, without set_content, keeps httplib from adding a Content-Type of its own.
      res.headers.emplace("Content-Type", "text/html; charset=big5");
      res.headers.emplace("Content-Type", "text/html; charset=utf-8");
      res.body = "\xA4\xA4";  // 中 in Big5
    });
    s.Get("/opaque-header", [&](const httplib::Request&, httplib::Response& res) {
      // The stray byte at the end makes the value unreadable as text, so the header is passed over
      // as a whole, its utf-8 included, and the label inside the page decides.
      res.headers.emplace("Content-Type", "text/html; charset=utf-8\x80");
      res.body = gbk_body;
    });
    s.Get("/no-header", [&](const httplib::Request&, httplib::Response& res) { res.body = gbk_body; });
  });
  const std::string base = name(server);
  for (const auto& [path, html] : std::vector<std::pair<std::string, std::string>>{
           {"/first-counts", "中"},
           {"/opaque-header", "<meta charset=\"gb2312\">你"},
           {"/no-header", "<meta charset=\"gb2312\">你"}}) {
    auto page = fetch_page(base + path);
    ASSERT_TRUE(page) << fmt_core_error(page.error());
    EXPECT_EQ(page->html, html) << path;
  }
}

// `window_bits` as deflateInit2 takes them: 15 zlib, 31 gzip, -15 bare.
std::string deflated(std::string_view in, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the most room the output can need, so a single deflate call with Z_FINISH
  // is sure to complete the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  // zlib declares the input pointer without const, though deflate does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer to the bytes actually produced; the count has to be read before deflateEnd is
  // done with the stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli(std::string_view in) {
  // Goes in as the capacity of the buffer and comes back from the encoder as the length written,
  // hence the resize below.
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Bodies a server sends without being asked to compress, and bodies that
// are no text: the codings are undone, anything else refused.
TEST_F(FetchTest, CodedAndBinaryBodiesAreUndoneOrRefused) {
  const std::string html = "<html><body><p>潮水比往年早到了一个小时。The tide came in early.</p></body></html>";
  const std::string gzip = deflated(html, 31);
  // The length of 29 has to be given because the header contains zero bytes. Without it the string
  // would end after the first eight.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29) + "\x1f\xf3\xff\x61";
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj << /Filter /FlateDecode /Length 400 >> stream\n";
  // The values run from 0x80 to 0xFE, so the 400 bytes announced by /Length contain no ASCII at
  // all and the file can't pass for text.
  for (int i = 0; i < 400; ++i) pdf.push_back(static_cast<char>(0x80 + (i * 37) % 0x7F));
  pdf += "\nendstream endobj\n%%EOF\n";
  // Starts with the little-endian byte order mark, and a zero follows each letter. The page is
  // full of zero bytes and must still be read as text, unlike the /nul case.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("<p>plain text</p>")) utf16 += std::string{c, '\0'};
  std::string stray = html + html + html;
  // Position 6 is right behind "<html>", and the expected page has one replacement character in
  // the same place. A single bad byte in a long text must not make the page count as binary.
  stray.insert(6, "\xFF");  // one bad byte in a page of text
  // Codings are listed in the order they were applied and undone from the last: "gzip, br" is gzip
  // wrapped in brotli, and several headers are read as one list. Two gzip streams in a row decode
  // to both texts. The size cap holds for the decoded page, so the /bomb body is refused although
  // it is small on the wire.
  struct Case {
    const char* path;
    std::vector<std::string> codings;  // Content-Encoding headers, in order
    std::string body;
    std::string want;  // the page, or the displayed error
    bool ok;
  } cases[] = {
      {"/gzip", {"gzip"}, gzip, html, true},
      {"/x-gzip", {"X-GZip"}, gzip, html, true},
      {"/gzip-twice", {"gzip"}, gzip + gzip, html + html, true},
      {"/deflate-zlib", {"deflate"}, deflated(html, 15), html, true},
      {"/deflate-bare", {"deflate"}, deflated(html, -15), html, true},
      {"/br", {"br"}, brotli(html), html, true},
      {"/gzip-then-br", {"gzip, br"}, brotli(gzip), html, true},
      {"/two-headers", {"gzip", "identity", "br"}, brotli(gzip), html, true},
      {"/identity", {"identity"}, html, html, true},
      {"/utf-16", {}, utf16, "<p>plain text</p>", true},
      {"/one-stray-byte", {}, stray, std::string(stray).replace(6, 1, "\xEF\xBF\xBD"), true},
      {"/zstd", {"zstd"}, html, "抓取失败: 网页使用了无法解开的内容编码（zstd），无法保存", false},
      {"/gzip-then-compress", {"gzip, compress"}, gzip, "抓取失败: 网页使用了无法解开的内容编码（compress），无法保存", false},
      {"/broken-gzip", {"gzip"}, "\x1f\x8b\x08\0garbage", std::string("抓取失败: ") + std::string(mirl::reading::kPageCodingBroken), false},
      {"/cut-gzip", {"gzip"}, gzip.substr(0, gzip.size() / 2), std::string("抓取失败: ") + std::string(mirl::reading::kPageCodingBroken), false},
      {"/broken-br", {"br"}, "not brotli at all", std::string("抓取失败: ") + std::string(mirl::reading::kPageCodingBroken), false},
      {"/gzip-not-sent", {}, gzip, std::string("抓取失败: ") + std::string(mirl::reading::kPageNotText), false},
      {"/png", {}, png, std::string("抓取失败: ") + std::string(mirl::reading::kPageNotText), false},
      {"/pdf", {}, pdf, std::string("抓取失败: ") + std::string(mirl::reading::kPageNotText), false},
      {"/nul", {}, std::string("<p>text\0more</p>", 16), std::string("抓取失败: ") + std::string(mirl::reading::kPageNotText), false},
      {"/bomb", {"gzip"}, deflated(std::string(mirl::reading::kMaxPageBytes + 1, 'a'), 31), "抓取失败: 网页过大，无法保存", false},
  };
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      for (const Case& c : cases) {
        if (req.path != c.path) continue;
        // One header for each entry, which is how /two-headers sends its three codings separately.
        for (const std::string& coding : c.codings) res.headers.emplace("Content-Encoding", coding);
        res.headers.emplace("Content-Type", "text/html");
        res.body = c.body;
        return;
      }
      res.status = 404;
    });
  });
  const std::string base = name(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto page = fetch_page(base + c.path);
    if (c.ok) {
      ASSERT_TRUE(page) << fmt_core_error(page.error());
      EXPECT_EQ(page->html, c.want);
    } else {
      // Prints the size and not the page, which may be binary or very large.
      ASSERT_FALSE(page) << page->html.size();
      EXPECT_EQ(page.error().kind, mirl::ErrorKind::FetchFailed);
      EXPECT_EQ(fmt_core_error(page.error()), c.want);
    }
  }
}

TEST_F(FetchTest, NoContentGivesAnEmptyPageAtTheSerialisedAddress) {
  LoopbackServer server([](httplib::Server& s) {
    // A 204 has no body, and that counts as an empty page instead of a failure.
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  });
  const std::string base = name(server);
  const std::string port = std::to_string(server.port());
  auto page = fetch_page("http://SITE.test:" + port + "/a/../p");
  ASSERT_TRUE(page) << fmt_core_error(page.error());
  EXPECT_EQ(page->html, "");
  // The address comes back in normal form: the host in lower case and /a/../p resolved to /p, even
  // though there was no redirect.
  EXPECT_EQ(page->final_url, base + "/p");
}

TEST_F(FetchTest, AnXLinkWithoutAnXPageIsFetchedAsAPage) {
  Seen seen;
  LoopbackServer server([&](httplib::Server& s) {
    // Registered ahead of the catch-all below, because httplib tries its handlers in the order
    // they were added.
    s.Get("/slow/status/2", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", trickle);
    });
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      seen.record(req);
      res.set_content("<p>post</p>", "text/html");
    });
  });
  auto settings = mirl::reading::default_reading_settings();
  // The loopback name becomes a post host, so the address below counts as a post link while the
  // local server still answers it.
  settings.x_post_hosts = {"xpost.test"};
  mirl::reading::replace_reading_settings(settings);
  const std::string base = name(server, "xpost.test");
  auto page = fetch_page(base + "/someone/status/123");
  ASSERT_TRUE(page) << fmt_core_error(page.error());
  EXPECT_EQ(page->html, "<p>post</p>");
  // The headers are the ordinary page's, which shows that the link was in the end fetched like any
  // other page.
  EXPECT_EQ(seen.header("/someone/status/123", "User-Agent"), std::string(mirl::reading::DESKTOP_USER_AGENT));
  EXPECT_EQ(seen.header("/someone/status/123", "Accept"), "text/html,application/xhtml+xml,*/*;q=0.8");

  hooks::set_time_limit(300ms);
  // A post link that times out gets a longer message with advice about the network, wrapped around
  // the same reason an ordinary page reports.
  EXPECT_EQ(fetch_error(base + "/slow/status/2"),
            "抓取失败: 解析 X（推特）链接失败：抓取超时。x.com "
            "在部分网络下无法直连，请检查当前网络环境，例如开启全局代理后重试。");
}

TEST_F(FetchTest, EnvironmentProxyCarriesThePageUnlessNoProxyNamesTheHost) {
  std::atomic<int> proxied{0};
  LoopbackServer proxy([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      ++proxied;
      // Echoing the Host header proves which site the proxy was asked for, not just that it was
      // reached.
      res.set_content("via proxy " + req.get_header_value("Host"), "text/html");
    });
  });
  LoopbackServer direct([](httplib::Server& s) {
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/html"); });
  });
  const std::string direct_url = name(direct);
  // The proxy's own loopback port is not let through: its socket is exempt.
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ::setenv("no_proxy", "example.org, .site.test", 1);

  // The name has no override and nothing listens on port 9, so an answer can come only by way of
  // the proxy.
  auto page = fetch_page("http://far.test:9/x");
  ASSERT_TRUE(page) << fmt_core_error(page.error());
  EXPECT_EQ(page->html, "via proxy far.test:9");
  // The host is site.test itself, while the list has .site.test: the leading dot does not limit
  // the entry to subdomains.
  page = fetch_page(direct_url + "/y");
  ASSERT_TRUE(page) << fmt_core_error(page.error());
  EXPECT_EQ(page->html, "direct");
  // Only the first page went through the proxy; the second would have raised the count to two.
  EXPECT_EQ(proxied.load(), 1);
}

// Pages in the encodings people meet, declared nowhere (or past the first
// 4,096 bytes): the detector tells them, and only bytes it cannot place are
// refused, in words that say why.
TEST_F(FetchTest, UndeclaredCharsetsAreDetected) {
  struct Page {
    std::string path, body, text;
  };
  std::vector<Page> pages;
  for (const char* name : {"gbk", "big5", "shift_jis", "windows-1251"}) {
    const std::string body = mirl::testing::fixture_text(std::string("charset/undeclared/") + name + ".html");
    const std::string text = mirl::testing::fixture_text(std::string("charset/undeclared/") + name + ".txt");
    pages.push_back({std::string("/") + name, body, text});
    // The same page with its declaration too late to count.
    std::string late = body;
    // The padding alone is 4,096 bytes, so the declaration always lies beyond the part that is
    // searched for one. If a fixture had no closing head tag, insert would throw.
    late.insert(late.find("</head>"), "<!--" + std::string(4096, ' ') + "--><meta charset=\"" + name + "\">");
    pages.push_back({std::string("/late-") + name, late, text});
  }
  std::string noise;
  // A fixed formula, so the noise is the same on every run. All bytes lie from 0x80 to 0xFF, which
  // leaves the detector no ASCII to hold on to.
  for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<char>(0x80 + (i * 7919 + i / 13) % 0x80));
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      for (const Page& p : pages) {
        if (req.path == p.path) return res.set_content(p.body, "text/html");
      }
      if (req.path == "/noise") return res.set_content(noise, "text/html");
      res.status = 404;
    });
  });
  const std::string base = name(server);
  for (const Page& p : pages) {
    auto page = fetch_page(base + p.path);
    ASSERT_TRUE(page) << p.path << ": " << fmt_core_error(page.error());
    // The text file holds an excerpt that must appear in the decoded page, so a wrong but similar
    // charset fails here even if it decodes without errors.
    EXPECT_NE(page->html.find(p.text), std::string::npos) << p.path << "\n" << page->html;
    // No replacement character anywhere: the charset found has to fit the entire page and not just
    // the excerpt.
    EXPECT_EQ(page->html.find("\xEF\xBF\xBD"), std::string::npos) << p.path;
  }
  EXPECT_EQ(fetch_error(base + "/noise"), std::string("抓取失败: ") + std::string(mirl::reading::kPageCharsetUnknown));
}

TEST_F(FetchTest, NamesAProxyWouldBeAskedForAreJudgedFirst) {
  std::atomic<int> proxied{0};
  LoopbackServer proxy([&](httplib::Server& s) {
    s.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      ++proxied;
      res.set_content("via proxy " + req.get_header_value("Host"), "text/html");
    });
  });
  const std::string p = std::to_string(proxy.port());
  // What the names answer here; the proxy would look them up the same way.
  hooks::set_resolve_overrides({"rebind.test:" + p + ":127.0.0.1", "six.test:" + p + ":::1",
                                "mapped6.test:" + p + ":::ffff:127.0.0.1", "dual.test:" + p + ":203.0.113.9,10.0.0.7",
                                "lan.test:80:192.168.1.4", "public.test:80:203.0.113.9"});
  ::setenv("http_proxy", ("http://127.0.0.1:" + p).c_str(), 1);
  // The answers cover loopback in IPv4, in IPv6 and mapped, plus a private network. dual.test has
  // one public and one private address, and the private one is enough to refuse it.
  for (const std::string& host : {"rebind.test:" + p, "six.test:" + p, "mapped6.test:" + p, "dual.test:" + p,
                                 std::string("lan.test")}) {
    EXPECT_EQ(fetch_error("http://" + host + "/img/a"), "抓取失败: 不能抓取本机或内网地址") << host;
  }
  // The refusal must come before the proxy hears of the name, since it would make the connection
  // on the client's behalf.
  EXPECT_EQ(proxied.load(), 0);
  // A public answer, or none here (far.test), goes to the proxy as before.
  for (const char* host : {"public.test", "far.test"}) {
    auto page = fetch_page(std::string("http://") + host + "/x");
    ASSERT_TRUE(page) << host << ": " << fmt_core_error(page.error());
    // Port 80 is the default for http and so does not appear in the Host header, unlike the :9 in
    // the test above.
    EXPECT_EQ(page->html, std::string("via proxy ") + host);
  }
  // One request for each of the two hosts, which also shows that the refused names were not sent
  // late.
  EXPECT_EQ(proxied.load(), 2);
}

}  // namespace
