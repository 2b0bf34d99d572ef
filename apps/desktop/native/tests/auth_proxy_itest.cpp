// The account's proxy credentials through the image fetcher: a fake proxy on
// a raw socket sees the token and signature headers, and checks them.

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "auth/device_key.hpp"
#include "auth/helpers.hpp"
#include "auth/state.hpp"
#include "http/test_hooks.hpp"
#include "lib/startup.hpp"
#include "mirl/reading/images.hpp"
#include "support/raw_http_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/signature_check.hpp"

namespace authproxy_itest {

namespace hooks = mirl::http::test_hooks;
using namespace mirl::desktop;
using mirl::desktop::testing::RawHttpServer;
using mirl::desktop::testing::ScratchDir;

// Downloads an image through a proxy played by a raw socket server, then reads the request head
// that proxy received. reading_fetch_settings turns the sign-in state, or a base and token given
// by the caller, into a proxy configuration, and fetch hands that to the image downloader. name
// must run for a server before the download, since it makes the invented host resolve to loopback
// and lets the port through. SetUp keeps the public key so that a test can verify the signature
// made with the device key.
constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "body";

std::string png_answer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(kPngBytes.size()) +
         "\r\nConnection: close\r\n\r\n" + kPngBytes;
}
// The image's own site answers only this, so a fetch that yields 1.png must have gone through the
// proxy.
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Header values of a request head by name (names as sent).
std::map<std::string, std::string> header_map(const std::string& head) {
  std::map<std::string, std::string> out;
  // Each match starts at the line break before a name, which leaves out the request line; a name
  // sent twice keeps its last value.
  const std::regex line(R"(\r\n([^:\r\n]+): ([^\r\n]*))");
  for (auto it = std::sregex_iterator(head.begin(), head.end(), line); it != std::sregex_iterator(); ++it)
    out[(*it)[1].str()] = (*it)[2].str();
  return out;
}

class AuthProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVariables) {
      // The value is copied into the map before unsetenv, which may invalidate the pointer getenv
      // returned.
      if (const char* old = std::getenv(v)) saved_env_[v] = old;
      ::unsetenv(v);
    }
    auth_.set_key_store(auth::device_key_store(std::nullopt, std::make_shared<auth::MemorySecretStore>()));
    public_key_ = auth::ensure_device_key(auth_).value();
    auto held = auth::lock_auth(auth_);
    // The padding must be gone in the header, where the test expects plain T; a line break there
    // would end the field early.
    held->token = "  T \n";
    held->token_expires_at = auth::now_unix_seconds() + 3600;
  }
  void TearDown() override {
    hooks::reset();
    for (const char* v : kProxyVariables) ::unsetenv(v);
    for (const auto& [k, v] : saved_env_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  // "http://{host}:{port}" resolving to the server.
  std::string name(const RawHttpServer& s, const std::string& host) {
    // The list grows with each call and is passed whole, so mapping the proxy host keeps the
    // site's entry.
    resolve_.push_back(host + ":" + std::to_string(s.port()) + ":127.0.0.1");
    hooks::set_resolve_overrides(resolve_);
    hooks::allow_loopback_port(static_cast<std::uint16_t>(s.port()));
    return "http://" + host + ":" + std::to_string(s.port());
  }
  std::optional<std::string> fetch(const std::string& image, const mirl::reading::ImageProxyConfig& proxy) {
    auto client = mirl::reading::build_image_client();
    EXPECT_TRUE(client.has_value());
    return mirl::reading::download_image(*client, image, "https://page.test/p", dir_ / "img", "1", proxy);
  }

  AuthState auth_;
  std::string public_key_;
  ScratchDir dir_;
  std::vector<std::string> resolve_;
  std::map<std::string, std::string> saved_env_;
};

TEST_F(AuthProxyTest, SignedHeadersReachTheProxyAndVerify) {
  RawHttpServer site(kNotFound), proxy(png_answer());
  const std::string image = name(site, "h.test") + "/a/b.png?x=1";
  auth_.proxy_base = name(proxy, "proxy.test") + "/img?url=";
  ReadingState reading{mirl::reading::ReadingStore{dir_.path(), {}}};
  auto store = reading_fetch_settings(reading, std::nullopt, std::nullopt, auth_);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(fetch(image, store->image_proxy), "1.png");

  const std::string head = proxy.head();
  // The target is the base's path with the image address appended: the scheme and the port are
  // dropped, the query stays as it was.
  ASSERT_TRUE(head.starts_with("GET /img?url=h.test/a/b.png?x=1 HTTP/1.1\r\n")) << head;
  auto h = header_map(head);
  EXPECT_EQ(h["X-Bresk-Token"], "T");
  EXPECT_EQ(h.count("Authorization"), 0U);
  // Presence is checked with count first, since reading through operator[] would add a missing
  // name with an empty value.
  ASSERT_EQ(h.count("X-Bresk-Ts"), 1U);
  ASSERT_EQ(h.count("X-Bresk-Nonce"), 1U);
  const std::string message = "GET\n/img?url=h.test/a/b.png?x=1\n" + h["X-Bresk-Ts"] + "\n" + h["X-Bresk-Nonce"];
  EXPECT_TRUE(mirl::desktop::testing::signature_verifies(public_key_, message, h["X-Bresk-Sig"])) << head;
}

TEST_F(AuthProxyTest, ACallersOwnBaseSendsABearerTokenAndNoSignature) {
  RawHttpServer site(kNotFound), proxy(png_answer());
  const std::string image = name(site, "h.test") + "/a/b.png";
  // The account has a base too, so the caller's must win for the request to reach the local proxy.
  auth_.proxy_base = "https://account-proxy.test/img?url=";
  ReadingState reading{mirl::reading::ReadingStore{dir_.path(), {}}};
  auto store = reading_fetch_settings(reading, name(proxy, "proxy.test") + "/img?url=", "ui-token", auth_);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(fetch(image, store->image_proxy), "1.png");
  auto h = header_map(proxy.head());
  EXPECT_EQ(h["Authorization"], "Bearer ui-token");
  for (const char* name : {"X-Bresk-Token", "X-Bresk-Ts", "X-Bresk-Nonce", "X-Bresk-Sig"})
    EXPECT_EQ(h.count(name), 0U) << name;
}

}  // namespace authproxy_itest
