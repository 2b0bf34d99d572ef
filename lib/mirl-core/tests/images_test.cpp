// The pure parts of image handling: proxy addresses, reference resolution,
// extension tables and server file names.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirl/reading/images.hpp"

namespace {

using mirl::reading::extension_for_first_bytes;
using mirl::reading::extension_for_media_type;
using mirl::reading::image_proxy_url;
using mirl::reading::is_usable_server_name;
using mirl::reading::resolve_image_url;

constexpr const char* kPrefix = "https://proxy.test/img?url=";

TEST(ImageProxyUrl, KeepsHostPathAndQueryOnly) {
  struct Case {
    const char* image;
    const char* prefix;
    std::optional<std::string> want;
  } cases[] = {
      {"https://u:p@CDN.Example.com:8443/a/b.png?w=1&h=2#frag", kPrefix,
       "https://proxy.test/img?url=cdn.example.com/a/b.png?w=1&h=2"},
      {"http://cdn.example.com/a.png?", kPrefix, "https://proxy.test/img?url=cdn.example.com/a.png?"},
      {"http://cdn.example.com", kPrefix, "https://proxy.test/img?url=cdn.example.com/"},
      {"http://[2001:db8::1]/a.png", kPrefix, "https://proxy.test/img?url=[2001:db8::1]/a.png"},
      {"http://cdn.example.com/a.png", " x ", " x cdn.example.com/a.png"},  // the prefix as passed
      {"http://cdn.example.com/a.png", "  \t", std::nullopt},
      {"http://cdn.example.com/a.png", "", std::nullopt},
      {"ftp://cdn.example.com/a.png", kPrefix, std::nullopt},
      {"http://192.168.1.4/a.png", kPrefix, std::nullopt},
      {"http://localhost/a.png", kPrefix, std::nullopt},
      {"not a url", kPrefix, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_proxy_url(c.image, c.prefix), c.want) << c.image << " / " << c.prefix;
  }
}

TEST(ResolveImageUrl, ResolvesPublicHttpReferencesOnly) {
  const char* page = "https://blog.test/posts/2024/entry.html";
  struct Case {
    const char* reference;
    std::optional<std::string> want;
  } cases[] = {
      {"//cdn.test/x", "https://cdn.test/x"},
      {"../a.png", "https://blog.test/posts/a.png"},
      {"/img/b.png", "https://blog.test/img/b.png"},
      {"c.png#top", "https://blog.test/posts/2024/c.png#top"},
      {"  d.png  ", "https://blog.test/posts/2024/d.png"},
      {"e.png?a=1&amp;b=2", "https://blog.test/posts/2024/e.png?a=1&b=2"},
      {"http://other.test/f.gif", "http://other.test/f.gif"},
      {"data:image/png;base64,AAAA", std::nullopt},
      {" data:image/png;base64,AAAA", std::nullopt},  // not http(s) once resolved
      {"ftp://cdn.test/x.png", std::nullopt},
      {"http://127.0.0.1/x.png", std::nullopt},
      {"http://10.0.0.2/x.png", std::nullopt},
      {"http://[::ffff:127.0.0.1]/x.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_image_url(page, c.reference), c.want) << c.reference;
  EXPECT_EQ(resolve_image_url("not a page", "a.png"), std::nullopt);
}

TEST(ProxyRequestTarget, FromTheCandidateAsBuilt) {
  using mirl::reading::proxy_request_target;
  EXPECT_EQ(proxy_request_target("https://p.test/img?url=cdn.test/a.png?x=1"), "/img?url=cdn.test/a.png?x=1");
  EXPECT_EQ(proxy_request_target("https://p.test"), "/");
  EXPECT_EQ(proxy_request_target("https://p.test?url=x"), "/");
  EXPECT_EQ(proxy_request_target("p.test/img?url=cdn.test/a.png"), "p.test/img?url=cdn.test/a.png");
}

TEST(ImageExtension, MediaTypeTableThenFirstBytes) {
  EXPECT_EQ(extension_for_media_type("image/jpeg"), "jpg");
  EXPECT_EQ(extension_for_media_type("image/jpg"), "jpg");
  EXPECT_EQ(extension_for_media_type("image/svg+xml"), "svg");
  EXPECT_EQ(extension_for_media_type("image/avif"), "avif");
  EXPECT_EQ(extension_for_media_type("image/bmp"), "bmp");
  EXPECT_EQ(extension_for_media_type("image/tiff"), std::nullopt);
  EXPECT_EQ(extension_for_media_type(""), std::nullopt);

  EXPECT_EQ(extension_for_first_bytes("\xFF\xD8\xFF"), "jpg");
  EXPECT_EQ(extension_for_first_bytes("\xFF\xD8"), std::nullopt);
  EXPECT_EQ(extension_for_first_bytes("\x89PNG"), "png");
  EXPECT_EQ(extension_for_first_bytes("GIF89a"), "gif");
  EXPECT_EQ(extension_for_first_bytes("RIFF1234WEBP"), std::nullopt);  // 12 bytes
  EXPECT_EQ(extension_for_first_bytes("RIFF1234WEBPx"), "webp");
  EXPECT_EQ(extension_for_first_bytes("RIFF1234WAVEx"), std::nullopt);
  EXPECT_EQ(extension_for_first_bytes("<html>"), std::nullopt);
}

TEST(ServerImageName, OnlyPlainFileNames) {
  for (const char* ok : {"a.png", "x y.jpg", "...png", "中文.gif"}) EXPECT_TRUE(is_usable_server_name(ok)) << ok;
  for (std::string bad : {"", ".", "..", "a/b.png", "a\\b.png", "c:d.png", "/etc"}) {
    EXPECT_FALSE(is_usable_server_name(bad)) << bad;
  }
  EXPECT_FALSE(is_usable_server_name(std::string("x\0y.png", 7)));
}

}  // namespace
