// Image downloads against loopback servers acting as the site, the
// configured proxy and the public proxy, reached by name through the resolve
// seam. Pauses advance a fake clock; nothing here sleeps.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/test_hooks.hpp"
#include "mirl/reading/images.hpp"
#include "mirl/reading/settings.hpp"
#include "reading/images/test_hooks.hpp"
#include "support/loopback_server.hpp"
#include "support/recording_signer.hpp"
#include "support/temp_dir.hpp"

namespace images_itest {
namespace {

namespace fs = std::filesystem;
namespace hooks = mirl::http::test_hooks;
namespace image_hooks = mirl::reading::image_test_hooks;
using mirl::reading::ImageProxyConfig;
using mirl::testing::LoopbackServer;
using mirl::testing::RecordingSigner;
using mirl::testing::TempDir;
using namespace std::chrono_literals;

// Cleared before each test and put back afterwards, so a proxy set on the developer's machine
// cannot redirect the requests.
constexpr const char* kProxyVars[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
// The PNG signature and four more bytes, not a decodable picture. That is enough here, as the
// downloader looks at the type and the first bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "body";

// Atomic because the test's pause hook advances it while server threads read it to stamp arriving
// requests.
std::atomic<long> g_fake_ms{0};

struct Seen {
  std::string target;  // path and query as sent
  httplib::Headers headers;
  long at_ms = 0;  // the fake clock when it arrived

  // A missing header reads as "(none)", which keeps it apart from one sent with an empty value and
  // shows up clearly in a failed comparison.
  std::string header(const char* name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string("(none)") : it->second;
  }
  bool has(const char* name) const { return headers.count(name) != 0; }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

void serve_png(const httplib::Request&, httplib::Response& res) { res.set_content(kPng, "image/png"); }
void serve_404(const httplib::Request&, httplib::Response& res) { res.status = 404; }
// Used for proxies that should go through their full three attempts; the image's own address is
// asked once per download.
void serve_503(const httplib::Request&, httplib::Response& res) { res.status = 503; }

// A loopback server that records every request and answers with `handler`.
class Recorder {
 public:
  explicit Recorder(Handler handler)
      : handler_(std::move(handler)), server_([this](httplib::Server& s) {
          s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
              // The lock covers the record and not the handler. Otherwise a handler that waits, as
              // in the worker test, would block the requests it is waiting for.
              const std::lock_guard lock(mutex_);
              seen_.push_back({req.target, req.headers, g_fake_ms.load()});
            }
            handler_(req, res);
          });
        }) {}

  int port() const { return server_.port(); }
  // Returns a copy taken under the lock, so a test can walk through it while further requests
  // arrive.
  std::vector<Seen> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count() const { return seen().size(); }

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  // Declared last: requests can come in as soon as it runs, and by then the handler, mutex and
  // list must exist.
  LoopbackServer server_;
};

// Shared set-up for the download tests: a clean environment, a fake clock at zero and one client.
// The hooks, environment and reading settings are global to the process, so TearDown has to undo
// each of them for the next test.
class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVars) {
      if (const char* old = std::getenv(v)) saved_env_[v] = old;
      ::unsetenv(v);
    }
    g_fake_ms = 0;
    // Replaces the wait between attempts: the length is noted and the fake clock moves on by it,
    // so retry timing can be checked exactly and costs no real time.
    image_hooks::set_pause([this](std::chrono::milliseconds d) {
      pauses_.push_back(d.count());
      g_fake_ms += static_cast<long>(d.count());
    });
    auto client = mirl::reading::build_image_client();
    ASSERT_TRUE(client.has_value());
    // Held through a pointer because building can fail and takes place here, after the fixture
    // itself was constructed.
    client_ = std::make_unique<mirl::http::Client>(std::move(*client));
  }
  void TearDown() override {
    hooks::reset();
    image_hooks::reset();
    mirl::reading::replace_reading_settings(mirl::reading::default_reading_settings());
    // Unset first, then restored: a variable that a test introduced but that was not there before
    // would otherwise stay behind.
    for (const char* v : kProxyVars) ::unsetenv(v);
    for (const auto& [k, v] : saved_env_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  // "http://host:port" for a server under a name; its port let through unless told.
  std::string name(const Recorder& s, const std::string& host, bool let_through = true) {
    resolve_.push_back(host + ":" + std::to_string(s.port()) + ":127.0.0.1");
    hooks::set_resolve_overrides(resolve_);
    // Without this the name still resolves, but the check on the connected address refuses it.
    // Tests of that check pass false.
    if (let_through) hooks::allow_loopback_port(static_cast<std::uint16_t>(s.port()));
    return "http://" + host + ":" + std::to_string(s.port());
  }

  void set_public_prefix(const std::string& prefix) {
    // Starts from the defaults, because the settings are replaced as a whole and not field by
    // field.
    auto settings = mirl::reading::default_reading_settings();
    settings.public_image_proxy_prefix = prefix;
    mirl::reading::replace_reading_settings(settings);
  }

  // Returns the file name, such as "1.png", or nothing. The extension comes from the answer; the
  // stem is the caller's, and files land in the "img" folder, which does not exist until something
  // is saved.
  std::optional<std::string> download(const std::string& url, const ImageProxyConfig& proxy = {},
                                      const std::string& stem = "1") {
    return mirl::reading::download_image(*client_, url, "https://page.test/post", dir_.path() / "img", stem, proxy);
  }

  static std::vector<long> times(const std::vector<Seen>& seen) {
    std::vector<long> out;
    for (const auto& s : seen) out.push_back(s.at_ms);
    return out;
  }

  TempDir dir_{"mirl-images"};
  std::unique_ptr<mirl::http::Client> client_;
  std::vector<long> pauses_;
  std::vector<std::string> resolve_;
  std::map<std::string, std::string> saved_env_;
};

// ---- Candidates

TEST_F(ImagesTest, OwnAddressThenConfiguredProxyThenPublicProxyWithPauses) {
  // Traces the order and the timing. The site is asked once at 0 ms and fails, the proxy follows
  // at 0, 1000 and 2000, then the public proxy at 2000, 3000 and 4000. Pauses lie between attempts
  // at the same candidate and not between candidates, which makes two per proxy and four in total.
  Recorder site(serve_404), proxy(serve_503), pub(serve_503);
  const std::string image = name(site, "site.test") + "/a.png";
  set_public_prefix(name(pub, "public.test") + "/?url=");
  ImageProxyConfig config{name(proxy, "proxy.test") + "/img?url=", "T", nullptr, false};

  EXPECT_EQ(download(image, config), std::nullopt);
  ASSERT_EQ(site.count(), 1U);
  EXPECT_EQ(site.seen()[0].header("Referer"), "https://page.test/post");
  EXPECT_EQ(site.seen()[0].header("Accept"), "image/avif,image/webp,image/apng,image/*,*/*;q=0.8");
  EXPECT_EQ(times(proxy.seen()), (std::vector<long>{0, 1000, 2000}));
  EXPECT_EQ(times(pub.seen()), (std::vector<long>{2000, 3000, 4000}));
  // The proxy gets host and path; the scheme and the port of the image address are left out.
  EXPECT_EQ(proxy.seen()[0].target, "/img?url=site.test/a.png");
  EXPECT_EQ(pub.seen()[0].target, "/?url=site.test/a.png");
  EXPECT_EQ(pauses_, (std::vector<long>{1000, 1000, 1000, 1000}));
  // Credentials only for the configured proxy.
  EXPECT_FALSE(site.seen()[0].has("Authorization"));
  // The last attempt is looked at, so the token must be sent on retries and not just the first
  // time.
  EXPECT_EQ(proxy.seen()[2].header("Authorization"), "Bearer T");
  EXPECT_FALSE(pub.seen()[0].has("Authorization"));
  EXPECT_FALSE(fs::exists(dir_.path() / "img"));  // nothing created before an image is accepted
}

// Which candidates are tried follows from the settings alone: an empty base or an empty public
// prefix removes that candidate and leaves the others as they were. A proxy in use that answers
// 503 is asked three times.
TEST_F(ImagesTest, ProxyChoicesDecideTheCandidates) {
  struct Case {
    const char* what;
    bool with_base;
    const char* pad;
    const char* token;
    bool with_public;
    std::size_t want_proxy, want_public;
  } cases[] = {
      {"empty base: own and public", false, "", "T", true, 0, 3},
      {"empty public prefix: own and configured", true, "", "T", false, 3, 0},
      {"blank-padded base works trimmed", true, " \t\xE3\x80\x80", " T ", true, 3, 3},
      {"blank token: no credential", true, "", "  ", true, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New servers for each row keep the counts separate. The names are reused, but each server has
    // its own port, so the older entries in the resolve list do not get in the way.
    Recorder site(serve_404), proxy(serve_503), pub(serve_503);
    const std::string image = name(site, "site.test") + "/a.png";
    set_public_prefix(c.with_public ? name(pub, "public.test") + "/?url=" : "");
    ImageProxyConfig config;
    // The padding goes on both ends and includes a multi-byte blank, so trimming plain ASCII
    // spaces would not be enough.
    if (c.with_base) config.base = c.pad + name(proxy, "proxy.test") + "/img?url=" + c.pad;
    config.token = c.token;
    EXPECT_EQ(download(image, config), std::nullopt);
    EXPECT_EQ(site.count(), 1U);
    EXPECT_EQ(proxy.count(), c.want_proxy);
    EXPECT_EQ(pub.count(), c.want_public);
    for (const auto& s : proxy.seen()) {
      EXPECT_EQ(s.target, "/img?url=site.test/a.png");
      // " T " must arrive trimmed as "Bearer T"; a token of blanks counts as no token, and then
      // neither kind of credential header is sent.
      if (std::string(c.token) == "T" || std::string(c.token) == " T ") {
        EXPECT_EQ(s.header("Authorization"), "Bearer T");
      } else {
        EXPECT_FALSE(s.has("Authorization"));
        EXPECT_FALSE(s.has("X-Bresk-Token"));
      }
    }
    for (const auto& s : pub.seen()) EXPECT_FALSE(s.has("Authorization"));
  }
}

// Unlike a 404, an HTML page in place of an image ends the whole download. Both proxies would have
// served a picture, so their zero counts show that they were not asked.
TEST_F(ImagesTest, AnHtmlAnswerEndsTheDownload) {
  Recorder site([](const httplib::Request&, httplib::Response& res) { res.set_content("<html></html>", "text/html"); });
  Recorder proxy(serve_png), pub(serve_png);
  const std::string image = name(site, "site.test") + "/a.png";
  set_public_prefix(name(pub, "public.test") + "/?url=");
  EXPECT_EQ(download(image, {name(proxy, "proxy.test") + "/img?url=", "T", nullptr, false}), std::nullopt);
  EXPECT_EQ(proxy.count(), 0U);
  EXPECT_EQ(pub.count(), 0U);
  EXPECT_FALSE(fs::exists(dir_.path() / "img"));
}

TEST_F(ImagesTest, ARedirectToAPrivateHostEndsOnlyThatAttempt) {
  Recorder inner(serve_png);
  const std::string inner_url = "http://127.0.0.1:" + std::to_string(inner.port()) + "/x.png";
  hooks::allow_loopback_port(static_cast<std::uint16_t>(inner.port()));  // the rule, not the socket check, stops it
  std::atomic<int> calls{0};
  // The first request is redirected to a private address and the second gets the picture. The
  // refusal therefore costs one attempt and one pause, after which the same proxy is asked again.
  Recorder proxy([&](const httplib::Request&, httplib::Response& res) {
    if (calls++ == 0) {
      res.status = 302;
      res.set_header("Location", inner_url);
    } else {
      serve_png({}, res);
    }
  });
  Recorder site(serve_404);
  EXPECT_EQ(download(name(site, "site.test") + "/a.png", {name(proxy, "proxy.test") + "/img?url=", "", nullptr, false}),
            "1.png");
  EXPECT_EQ(proxy.count(), 2U);
  // Its port had been let through, so a followed redirect would have shown up in this count.
  EXPECT_EQ(inner.count(), 0U);
  EXPECT_EQ(pauses_, (std::vector<long>{1000}));
}

// ---- Proxy headers

TEST_F(ImagesTest, TokenHeadersAndFreshSignatures) {
  Recorder site(serve_404), proxy(serve_503);
  // No query of its own: the loopback server refuses a second "?" in a target.
  const std::string image = name(site, "site.test") + "/b/a.png";
  const std::string base = name(proxy, "proxy.test") + "/img?url=";

  auto bearer_signer = std::make_shared<RecordingSigner>();
  // The last field of the config chooses the header style. With false the token goes out as a
  // Bearer credential and the signer stays unused even though one is given.
  EXPECT_EQ(download(image, {base, "T", bearer_signer, false}), std::nullopt);
  EXPECT_TRUE(bearer_signer->texts().empty());
  ASSERT_EQ(proxy.count(), 3U);
  EXPECT_EQ(proxy.seen()[0].header("Authorization"), "Bearer T");
  EXPECT_FALSE(proxy.seen()[0].has("X-Bresk-Token"));

  auto signer = std::make_shared<RecordingSigner>();
  EXPECT_EQ(download(image, {base, "T", signer, true}), std::nullopt);
  const auto seen = proxy.seen();
  // The proxy's list keeps growing over the downloads: three requests from the Bearer run and
  // three signed ones, which is why the loop below starts at index 3.
  ASSERT_EQ(seen.size(), 6U);
  // The signed text is the method, a newline and the request target. It is the same for each
  // attempt, but it is signed anew each time.
  EXPECT_EQ(signer->texts(), std::vector<std::string>(3, "GET\n/img?url=site.test/b/a.png"));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& s = seen[3 + i];
    const auto n = std::to_string(i + 1);
    EXPECT_EQ(s.header("X-Bresk-Token"), "T");
    // The recording signer counts its calls, so time, nonce and signature rise together: the first
    // attempt carries 1'700'000'001, "nonce-1" and "sig-1". A repeated number would mean that a
    // signature was reused on a retry.
    EXPECT_EQ(s.header("X-Bresk-Ts"), std::to_string(1'700'000'000ULL + i + 1));
    EXPECT_EQ(s.header("X-Bresk-Nonce"), "nonce-" + n);
    EXPECT_EQ(s.header("X-Bresk-Sig"), "sig-" + n);
    EXPECT_FALSE(s.has("Authorization"));
  }

  // A signer that produces no signature. The requests are still sent, with the token header but
  // without the three signature headers.
  auto silent = std::make_shared<RecordingSigner>(false);
  EXPECT_EQ(download(image, {base, "T", silent, true}), std::nullopt);
  EXPECT_EQ(silent->texts().size(), 3U);
  const auto last = proxy.seen().back();
  EXPECT_EQ(last.header("X-Bresk-Token"), "T");
  EXPECT_FALSE(last.has("X-Bresk-Ts"));
  EXPECT_FALSE(last.has("X-Bresk-Nonce"));
  EXPECT_FALSE(last.has("X-Bresk-Sig"));
}

TEST_F(ImagesTest, SignedTargetsOfOddCandidates) {
  Recorder site(serve_404), proxy(serve_503);
  const std::string image = name(site, "site.test") + "/a.png";
  const std::string host = name(proxy, "proxy.test");

  // No "/" after the host in the prefix: the target starts at the first "/"
  // of the candidate as built, inside the image address.
  auto signer = std::make_shared<RecordingSigner>();
  EXPECT_EQ(download(image, {host + "?url=", "T", signer, true}), std::nullopt);
  // The candidate is the host followed by "?url=site.test/a.png", and its first "/" after the host
  // is the one before "a.png".
  EXPECT_EQ(signer->texts(), std::vector<std::string>(3, "GET\n/a.png"));
  EXPECT_EQ(proxy.count(), 3U);

  // No "://": signed whole, never requested, yet its attempts and pauses are spent.
  const std::string schemeless = host.substr(7) + "/img?url=";
  auto signer2 = std::make_shared<RecordingSigner>();
  // The first download left its two pauses here; cleared so that the count below belongs to the
  // second one.
  pauses_.clear();
  EXPECT_EQ(download(image, {schemeless, "T", signer2, true}), std::nullopt);
  EXPECT_EQ(signer2->texts(), std::vector<std::string>(3, "GET\n" + schemeless + "site.test/a.png"));
  // Still the three requests from the first download.
  EXPECT_EQ(proxy.count(), 3U);
  EXPECT_EQ(pauses_.size(), 2U);
}

TEST_F(ImagesTest, CredentialsStayWithTheProxyOrigin) {
  Recorder elsewhere(serve_404);
  const std::string target = name(elsewhere, "other.test") + "/img";
  // The target host is let through, so the redirects are followed and the headers that arrive
  // there can be inspected.
  Recorder proxy([&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", target);
  });
  Recorder site(serve_404);
  const std::string image = name(site, "site.test") + "/a.png";
  const std::string base = name(proxy, "proxy.test") + "/img?url=";
  EXPECT_EQ(download(image, {base, "T", nullptr, false}), std::nullopt);
  EXPECT_EQ(download(image, {base, "T", std::make_shared<RecordingSigner>(), true}), std::nullopt);
  // Two downloads, one Bearer and one signed, with three proxy attempts each; each attempt follows
  // the redirect once.
  ASSERT_EQ(elsewhere.count(), 6U);
  for (const auto& s : elsewhere.seen()) {
    for (const char* h : {"Authorization", "X-Bresk-Token", "X-Bresk-Ts", "X-Bresk-Nonce", "X-Bresk-Sig"}) {
      EXPECT_FALSE(s.has(h)) << h;
    }
  }
}

// ---- Local addresses

TEST_F(ImagesTest, LocalOrOddImageAddressesAreNeverAsked) {
  Recorder local(serve_png), proxy(serve_png);
  // With the port let through, a request could reach the server. Zero requests then mean that the
  // address itself was refused before any connection.
  hooks::allow_loopback_port(static_cast<std::uint16_t>(local.port()));
  const std::string port = std::to_string(local.port());
  const ImageProxyConfig config{name(proxy, "proxy.test") + "/img?url=", "T", nullptr, false};
  // The same server stands behind both the configured and the public proxy, so one count covers
  // both.
  set_public_prefix(name(proxy, "public.test") + "/?url=");
  for (const std::string& url : {"http://127.0.0.1:" + port + "/a.png", "http://[::ffff:127.0.0.1]:" + port + "/a.png",
                                std::string("http://[::ffff:127.0.0.1]/a.png"), std::string("file:///etc/passwd"),
                                std::string("http://localhost:") + port + "/a.png"}) {
    EXPECT_EQ(download(url, config), std::nullopt) << url;
  }
  EXPECT_EQ(local.count(), 0U);
  // A refused image address is not passed on to the proxies either, so they are not told about
  // local addresses and cannot fetch them on the client's behalf.
  EXPECT_EQ(proxy.count(), 0U);
}

TEST_F(ImagesTest, ConnectedAddressIsJudgedButTheConfiguredProxyIsExempt) {
  Recorder site(serve_png), proxy(serve_png);
  const std::string image = name(site, "sneaky.test", /*let_through=*/false) + "/a.png";
  EXPECT_EQ(download(image), std::nullopt);
  EXPECT_EQ(site.count(), 0U);

  // A public prefix on the same loopback name is judged like the image itself.
  set_public_prefix(name(proxy, "pub.test", false) + "/?url=");
  EXPECT_EQ(download(image), std::nullopt);
  EXPECT_EQ(proxy.count(), 0U);

  // The configured proxy is the user's own choice and may be a loopback address, even with a port
  // that was not let through.
  const std::string base = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/img?url=";
  EXPECT_EQ(download(image, {base, "", nullptr, false}), "1.png");
  ASSERT_EQ(proxy.count(), 1U);
  EXPECT_EQ(proxy.seen()[0].target, "/img?url=sneaky.test/a.png");
}

// fetch_image follows the same rules as download_image but gives back the bytes and the extension
// instead of writing a file.
TEST_F(ImagesTest, FetchedInMemoryOverTheSameRefusalsAndProxies) {
  Recorder local(serve_png), proxy(serve_png), site(serve_404);
  hooks::allow_loopback_port(static_cast<std::uint16_t>(local.port()));
  const std::string port = std::to_string(local.port());
  const ImageProxyConfig config{"http://127.0.0.1:" + std::to_string(proxy.port()) + "/img?url=", "T", nullptr, false};
  // Besides loopback, the list holds a private range, an address with a user name and password in
  // front of the host, and a scheme other than http.
  for (const std::string& url : {"http://127.0.0.1:" + port + "/a.png", "http://localhost:" + port + "/a.png",
                                "http://10.1.2.3:" + port + "/a.png", "http://u:p@127.0.0.1:" + port + "/a.png",
                                std::string("mirl-asset://localhost/x.png")}) {
    EXPECT_EQ(mirl::reading::fetch_image(*client_, url, "", config), std::nullopt) << url;
  }
  EXPECT_EQ(local.count(), 0U);
  EXPECT_EQ(proxy.count(), 0U);

  // A public address whose host does not answer with an image: the
  // configured proxy's copy, held in memory, and no file anywhere.
  auto image = mirl::reading::fetch_image(*client_, name(site, "site.test") + "/a.png", "", config);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->body, kPng);
  EXPECT_EQ(image->extension, "png");
  // The image's own address is tried first here too; the proxy's copy is taken after the 404.
  EXPECT_EQ(site.count(), 1U);
  ASSERT_EQ(proxy.count(), 1U);
  EXPECT_EQ(proxy.seen()[0].target, "/img?url=site.test/a.png");
  EXPECT_EQ(proxy.seen()[0].header("Authorization"), "Bearer T");
  EXPECT_FALSE(fs::exists(dir_.path() / "img"));
}

// ---- Bodies and files

TEST_F(ImagesTest, ExtensionsFromMediaTypeOrFirstBytes) {
  // An image media type decides the extension even when the bytes disagree, as in "/c", where JPEG
  // bytes are saved as png. The first bytes are used when the type is missing or generic.
  // "RIFF1234WEBP" has 12 bytes and is refused; one more byte makes it a webp.
  struct Case {
    const char* path;
    const char* content_type;
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {"/a", "Image/PNG; charset=x", "whatever", "1.png"},
      {"/b", "application/octet-stream", "GIF89a....", "1.gif"},
      {"/c", "image/png", "\xFF\xD8\xFF\xE0", "1.png"},
      {"/d", "", "\xFF\xD8\xFF\xE0", "1.jpg"},
      {"/e", "application/octet-stream", "RIFF1234WEBP", std::nullopt},
      {"/f", "application/octet-stream", "RIFF1234WEBPx", "1.webp"},
      {"/g", " image/SVG+xml ", "<svg/>", "1.svg"},
      {"/h", "image/png\x01", "plain", std::nullopt},  // a control character: no media type
      {"/i", "text/plain", "plain", std::nullopt},
  };
  // Points into `cases`, which is declared before the server and so is still there while requests
  // are answered.
  std::map<std::string, const Case*> by_path;
  for (const auto& c : cases) by_path[c.path] = &c;
  Recorder site([&](const httplib::Request& req, httplib::Response& res) {
    const Case* c = by_path.at(req.path);
    res.body = c->body;
    // An empty string in the table stands for an answer without the header, not for one with an
    // empty value.
    if (*c->content_type != '\0') res.set_header("Content-Type", c->content_type);
  });
  const std::string host = name(site, "site.test");
  for (const auto& c : cases) {
    // Starts each row without the folder, so a file left by the previous row cannot pass for this
    // row's result.
    fs::remove_all(dir_.path() / "img");
    EXPECT_EQ(download(host + c.path), c.want) << c.path;
    if (c.want) {
      std::ifstream in(dir_.path() / "img" / *c.want, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.body) << c.path;
    } else {
      EXPECT_FALSE(fs::exists(dir_.path() / "img")) << c.path;
    }
  }
}

// The limit is inclusive: exactly kCap bytes are saved, one more is refused, and so is an empty
// body. "/huge" adds that an oversized transfer is broken off while it is still running.
TEST_F(ImagesTest, SizeLimitsAndReplacement) {
  constexpr std::size_t kCap = mirl::reading::kMaxImageBytes;
  std::atomic<bool> big_finished{false};
  Recorder site([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/exact") res.set_content(std::string(kCap, 'x'), "image/png");
    if (req.path == "/over") res.set_content(std::string(kCap + 1, 'x'), "image/png");
    if (req.path == "/empty") res.set_content("", "image/png");
    if (req.path == "/small") res.set_content("new", "image/gif");
    if (req.path == "/huge") {
      // Far more than any socket buffer holds: a cut shows as a failed write.
      res.set_content_provider(kCap * 3, "image/png", [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const std::string chunk(std::min<std::size_t>(length, 1 << 16), 'x');
        // The write fails once the client has closed the connection, and returning false ends the
        // answer.
        if (!sink.write(chunk.data(), chunk.size())) return false;
        // Reached with the final chunk alone, so the flag stays false if the client stopped
        // reading at its limit.
        if (offset + chunk.size() >= kCap * 3) big_finished = true;
        return true;
      });
    }
  });
  const std::string host = name(site, "site.test");
  EXPECT_EQ(download(host + "/exact"), "1.png");
  EXPECT_EQ(fs::file_size(dir_.path() / "img" / "1.png"), kCap);
  EXPECT_EQ(download(host + "/over", {}, "2"), std::nullopt);
  EXPECT_EQ(download(host + "/empty", {}, "3"), std::nullopt);
  EXPECT_EQ(download(host + "/huge", {}, "4"), std::nullopt);
  EXPECT_FALSE(big_finished.load());
  EXPECT_FALSE(fs::exists(dir_.path() / "img" / "2.png"));
  EXPECT_FALSE(fs::exists(dir_.path() / "img" / "3.png"));
  EXPECT_FALSE(fs::exists(dir_.path() / "img" / "4.png"));

  { std::ofstream(dir_.path() / "img" / "5.gif") << "an older and longer file"; }
  // The old file is longer than the new body, so leftovers at its end would show if it were
  // overwritten in place without being cut.
  EXPECT_EQ(download(host + "/small", {}, "5"), "5.gif");
  std::ifstream in(dir_.path() / "img" / "5.gif");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

// A small file can declare huge dimensions, so the declared size is checked before anything is
// stored. 16000 x 16000 is 256 million pixels and refused; 4000 x 3000 is 12 million and accepted.
// The SVG has just 400,000, so there it is the width of 40000 that counts and not the area.
TEST_F(ImagesTest, ImagesDeclaringTooManyPixelsAreNeitherSavedNorHeld) {
  // Only the header: what a decoder would allocate for is in its first bytes.
  auto png = [](std::uint32_t w, std::uint32_t h) {
    // The length is given because the literal contains zero bytes, which would otherwise end the
    // string early. The 16 bytes are the signature, the chunk length of 13 and the chunk name.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // Width and height follow with the highest byte first: 4000 is 0x0FA0 and becomes 00 00 0F A0.
    for (std::uint32_t v : {w, h})
      for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>(v >> shift);
    return b + std::string("\x08\x06\0\0\0", 5);
  };
  Recorder site([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/huge.png") res.set_content(png(16000, 16000), "image/png");
    if (req.path == "/fine.png") res.set_content(png(4000, 3000), "image/png");
    // Sent as an SVG: the bytes decide how it is read.
    if (req.path == "/disguised") res.set_content(png(20000, 20000), "image/svg+xml");
    if (req.path == "/wide.svg") res.set_content(R"(<svg width="40000" height="10"/>)", "image/svg+xml");
  });
  const std::string host = name(site, "site.test");
  for (const char* path : {"/huge.png", "/disguised", "/wide.svg"}) {
    EXPECT_EQ(download(host + path), std::nullopt) << path;
    // Asked a second time through the in-memory path, since each of the two has to enforce the
    // limit.
    EXPECT_EQ(mirl::reading::fetch_image(*client_, host + path, "", {}), std::nullopt) << path;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "img"));
  EXPECT_EQ(download(host + "/fine.png"), "1.png");
  auto held = mirl::reading::fetch_image(*client_, host + "/fine.png", "", {});
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->body, png(4000, 3000));
}

// Behind a proxy the socket connects to the proxy, so looking at the connected address says
// nothing about the target. The names must be resolved and judged before the request is handed on.
// The variable is set after SetUp built the client, so it has to be picked up at request time.
TEST_F(ImagesTest, ThroughAnEnvironmentProxyLocalNamesAreNeverAsked) {
  Recorder proxy(serve_png);
  const std::string p = std::to_string(proxy.port());
  // Set directly instead of through name(), because one entry needs an IPv6 form of the loopback
  // address and another an address at which nothing is reached.
  hooks::set_resolve_overrides({"rebind.test:" + p + ":127.0.0.1", "mapped6.test:" + p + ":::ffff:127.0.0.1",
                                "public.test:80:203.0.113.9"});
  ::setenv("http_proxy", ("http://127.0.0.1:" + p).c_str(), 1);
  for (const std::string& url : {"http://rebind.test:" + p + "/img/a.png", "http://mapped6.test:" + p + "/img/a.png"}) {
    EXPECT_EQ(mirl::reading::fetch_image(*client_, url, "", {}), std::nullopt) << url;
    EXPECT_EQ(download(url), std::nullopt) << url;
  }
  EXPECT_EQ(proxy.count(), 0U);
  auto image = mirl::reading::fetch_image(*client_, "http://public.test/img/a.png", "", {});
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->body, kPng);
  ASSERT_EQ(proxy.count(), 1U);
  // A proxy receives the full address as its target, which shows that the request went through it
  // and not to the host.
  EXPECT_EQ(proxy.seen()[0].target, "http://public.test/img/a.png");
}

// ---- Article images

std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so the comparison fails instead of the
  // helper.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Equal references share one download and one number, but equality is judged on the text as
// written: "&amp;" and "&" lead to the same target and are still fetched twice, as images 2 and 3.
// Data addresses, single-quoted and unquoted forms and the private address are left untouched.
TEST_F(ImagesTest, ArticleReferencesAreDownloadedOnceAndRewritten) {
  Recorder site(serve_png);
  const std::string host = name(site, "site.test");
  const std::string page = host + "/post/1";
  const std::string html =
      "<p><img src=\"/a.png\"><IMG alt=x SRC = \"/a.png\"><img src=\"/a.png\"></p>"
      "<img src=\"/q.png?x=1&amp;y=2\"><img src=\"/q.png?x=1&y=2\">"
      "<img src=\"data:image/png;base64,AAAA\"><img src=\" data:image/png;base64,AAAA\">"
      "<img src='/single.png'><img src=/bare.png><img src=\"http://10.1.2.3/p.png\">";
  const auto out = mirl::reading::localize_article_images(html, page, dir_.path() / "img", {});
  std::vector<std::string> targets;
  for (const auto& s : site.seen()) targets.push_back(s.target);
  // Three requests for the whole page, in document order.
  EXPECT_EQ(targets, (std::vector<std::string>{"/a.png", "/q.png?x=1&y=2", "/q.png?x=1&y=2"}));
  for (const auto& s : site.seen()) EXPECT_EQ(s.header("Referer"), page);
  // Only src="<reference>" is rewritten; the upper-case SRC = form keeps its address.
  EXPECT_EQ(out,
            "<p><img src=\"images/1.png\"><IMG alt=x SRC = \"/a.png\"><img src=\"images/1.png\"></p>"
            "<img src=\"images/2.png\"><img src=\"images/3.png\">"
            "<img src=\"data:image/png;base64,AAAA\"><img src=\" data:image/png;base64,AAAA\">"
            "<img src='/single.png'><img src=/bare.png><img src=\"http://10.1.2.3/p.png\">");
}

// Failures use up neither a number nor a place among the sixty. Images 1 to 10 fail, 11 becomes
// images/1.png and 70 becomes images/60.png; 71 and later keep their address.
TEST_F(ImagesTest, SixtyImagesAtMostNumberedWithoutGaps) {
  Recorder site([](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.path.substr(1));
    if (n <= 10) {
      res.status = 404;
    } else {
      res.set_content(kPng, "image/png");
    }
  });
  const std::string host = name(site, "site.test");
  std::string html;
  for (int i = 1; i <= 100; ++i) html += "<img src=\"/" + std::to_string(i) + "\">";
  const auto out = mirl::reading::localize_article_images(html, host + "/", dir_.path() / "img", {});
  std::string want;
  for (int i = 1; i <= 100; ++i) {
    if (i <= 10 || i > 70) {
      want += "<img src=\"/" + std::to_string(i) + "\">";
    } else {
      want += "<img src=\"images/" + std::to_string(i - 10) + ".png\">";
    }
  }
  EXPECT_EQ(out, want);
  // Ten failed and sixty saved; after the sixtieth nothing more is asked.
  EXPECT_EQ(site.count(), 70U);
  EXPECT_TRUE(fs::exists(dir_.path() / "img" / "60.png"));
  EXPECT_FALSE(fs::exists(dir_.path() / "img" / "61.png"));
}

std::string replace_all_text(std::string s, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, as an empty string is found at each position.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

TEST_F(ImagesTest, SanitisedArticleMatchesItsGolden) {
  Recorder site([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with(".jpg")) {
      res.set_content("\xFF\xD8\xFF\xE0 jpeg", "image/jpeg");
    } else if (req.path.ends_with(".gif")) {
      // Sent with a generic type, so the "gif" extension has to come from the first bytes.
      res.set_content("GIF89a gif", "application/octet-stream");
    } else {
      res.set_content(kPng, "image/png");
    }
  });
  const std::string site_host = name(site, "blog.test").substr(7);
  const std::string cdn_host = name(site, "cdn.test").substr(7);
  const fs::path fixtures = fs::path(MIRL_TEST_FIXTURES) / "images";
  const std::string input = replace_all_text(
      replace_all_text(read_file(fixtures / "article.html"), "@SITE@", site_host), "@CDN@", cdn_host);
  const auto out = mirl::reading::localize_article_images(input, "http://" + site_host + "/2024/03/post.html",
                                                          dir_.path() / "img", {});
  const std::string golden = replace_all_text(
      replace_all_text(read_file(fixtures / "article.golden.html"), "@SITE@", site_host), "@CDN@", cdn_host);
  EXPECT_EQ(out, golden);
  EXPECT_EQ(site.count(), 10U);
  // The extension depends on which image got the number, so one of the three is enough; what is
  // checked is that the numbers 1 to 10 have no gap.
  for (int i = 1; i <= 10; ++i) {
    bool found = false;
    for (const char* ext : {"png", "jpg", "gif"}) found |= fs::exists(dir_.path() / "img" / (std::to_string(i) + "." + ext));
    EXPECT_TRUE(found) << i;
  }
}

TEST_F(ImagesTest, CoverImage) {
  Recorder site(serve_png);
  const std::string host = name(site, "site.test");
  // The reference is resolved against the page: "/a/b" lies in "/a/", and "../" leads from there
  // to "/c.png". The stem is always "cover" here.
  EXPECT_EQ(mirl::reading::download_cover_image("../c.png", host + "/a/b", dir_.path() / "img", {}), "cover.png");
  EXPECT_EQ(site.seen().at(0).target, "/c.png");
  EXPECT_EQ(mirl::reading::download_cover_image("http://192.168.0.9/c.png", host + "/a/b", dir_.path() / "x", {}),
            std::nullopt);
  // The private address was refused without a request, so the count is still that of the first
  // cover.
  EXPECT_EQ(site.count(), 1U);
}

// ---- Server images

class ServerImagesTest : public ImagesTest {
 protected:
  // Puts a file in place as if an earlier run had saved it. Its content differs from what the
  // servers send, so an overwritten file can be recognised.
  void plant(const std::string& file, const std::string& body = "local") {
    fs::create_directories(folder());
    std::ofstream(folder() / file, std::ios::binary) << body;
  }
  fs::path folder() const { return dir_.path() / "img"; }
};

TEST_F(ServerImagesTest, AllPresentAsksNothing) {
  Recorder server(serve_png);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  plant("a.png");
  plant("b.png");
  const std::string html = "<img src=\"images/a.png\"><img src=\"images/b.png\"><img src=\"images/a.png\">";
  // Files already present need no request and the HTML comes back unchanged, the repeated a.png
  // included.
  EXPECT_EQ(mirl::reading::download_server_images(html, base, "S1", folder()), html);
  EXPECT_EQ(server.count(), 0U);
}

TEST_F(ServerImagesTest, MissingFilesAreCopiedAndTheRestPointAtTheServer) {
  Recorder server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/images/S1/gone.png") {
      res.status = 404;
    } else {
      // The body names its own path, so a file can be matched to the request it came from. The
      // generic type does not keep it from being saved.
      res.set_content("server:" + req.path, "application/octet-stream");
    }
  });
  // The reading server is the user's own: a loopback address not in the seam's list.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  plant("have.png");
  // The length of 7 keeps the zero byte in the middle of the name.
  const std::string nul_name = std::string("x\0y.png", 7);
  // Three kinds of name are mixed: one present, ones to be fetched, and ones that are not used as
  // local file names because of "..", a separator, a colon or a zero byte. new.png occurs twice
  // and must be fetched once.
  const std::string html = "<img src=\"images/have.png\"><img src=\"images/new.png\"><img src=\"images/gone.png\">"
                           "<img src=\"images/../up.png\"><img src=\"images/a\\b.png\"><img src=\"images/c:d.png\">"
                           "<img src=\"images/..\"><img src=\"images/" + nul_name + "\"><img src=\"images/new.png\">";
  const auto out = mirl::reading::download_server_images(html, base, "S1", folder());
  // What could not be stored points at the server instead, with the name as it was written. That
  // holds for the 404 as well as for the refused names.
  const std::string at = "src=\"" + base + "/images/S1/";
  EXPECT_EQ(out, "<img src=\"images/have.png\"><img src=\"images/new.png\"><img " + at + "gone.png\">"
                 "<img " + at + "../up.png\"><img " + at + "a\\b.png\"><img " + at + "c:d.png\">"
                 "<img " + at + "..\"><img " + at + nul_name + "\"><img src=\"images/new.png\">");
  std::vector<std::string> targets;
  for (const auto& s : server.seen()) targets.push_back(s.target);
  // Sorted because the files may be requested in parallel and can arrive in either order.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/images/S1/gone.png", "/images/S1/new.png"}));
  EXPECT_FALSE(server.seen().at(0).has("User-Agent"));
  EXPECT_EQ(read_file(folder() / "new.png"), "server:/images/S1/new.png");
  EXPECT_EQ(read_file(folder() / "have.png"), "local");
  std::vector<std::string> files;
  // Lists the whole temporary folder and not just "img", so a file written one level up by
  // "../up.png" would be found, as would an empty one left by the 404.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"have.png", "img", "new.png"}));
}

// Seven valid names for six workers. The first six requests wait for each other, which proves that
// six run at once, and the highest count seen proves that a seventh did not join them.
TEST_F(ServerImagesTest, WorkersNeverExceedSixAndEveryNameArrives) {
  std::mutex m;
  std::condition_variable cv;
  int in_flight = 0, most = 0, arrived = 0;
  Recorder server([&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(m);
    ++in_flight;
    ++arrived;
    most = std::max(most, in_flight);
    cv.notify_all();
    // Hold the first six until all six are in flight.
    cv.wait_for(lock, 20s, [&] { return arrived >= 6; });
    // Counted out before the answer is sent, so a worker's next request cannot overlap with its
    // previous one in the count.
    --in_flight;
    res.set_content("img" + req.path, "image/png");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  std::vector<std::string> names;
  for (int i = 1; i <= 7; ++i) names.push_back(std::to_string(i) + ".png");
  // Neither ".." nor the empty name may lead to a request, which is why the server sees 7 and not
  // 9.
  names.push_back("..");
  names.push_back("");
  auto client = mirl::reading::build_server_image_client();
  ASSERT_TRUE(client.has_value());
  mirl::reading::run_server_image_workers(*client, base, "S2", folder(), names);
  EXPECT_EQ(most, 6);
  EXPECT_EQ(server.count(), 7U);
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(read_file(folder() / (std::to_string(i) + ".png")), "img/images/S2/" + std::to_string(i) + ".png");
  }
}

// The last part of the path becomes the file name: "covers/there.jpg" gives "there.jpg", "a/b/"
// gives "b" with the slash at the end ignored, and a backslash separates just as a slash does. A
// cover already in the folder is not asked for again.
TEST_F(ServerImagesTest, Cover) {
  Recorder server(serve_png);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  plant("there.jpg");
  EXPECT_EQ(mirl::reading::download_server_cover("S3", "covers/there.jpg", base, folder()), "there.jpg");
  EXPECT_EQ(server.count(), 0U);
  EXPECT_EQ(mirl::reading::download_server_cover("S3", "a/b/", base, folder()), "b");
  ASSERT_EQ(server.count(), 1U);
  EXPECT_EQ(server.seen()[0].target, "/images/S3/b");
  EXPECT_EQ(mirl::reading::download_server_cover("S3", "x\\c.png", base, folder()), "c.png");
  // Names that end up empty, as a dot or two dots, with a zero byte or with bytes that are not
  // UTF-8 give no cover.
  for (const std::string& bad : {std::string(".."), std::string("a/.."), std::string("a/."), std::string("/"),
                                std::string(""), std::string("a/x\0", 4), std::string("a/\xFF.png")}) {
    EXPECT_EQ(mirl::reading::download_server_cover("S3", bad, base, folder()), std::nullopt);
  }
  EXPECT_EQ(mirl::reading::download_server_cover("S3", std::nullopt, base, folder()), std::nullopt);
  // The two requests are those for "b" and "c.png"; the refused names and the absent cover added
  // none.
  EXPECT_EQ(server.count(), 2U);
}

}  // namespace
}  // namespace images_itest
