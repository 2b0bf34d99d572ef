/*
 * Fetches one web image and returns its bytes with a media type, which comes from the extension
 * that the fetcher reports and not from the address. No client or no image gives no value, without
 * a reason.
 */
#include "reading/web_image.hpp"

#include <array>
#include <utility>

#include "auth/proxy.hpp"
#include "mirl/reading/images.hpp"

namespace mirl::desktop::reading_images {

// The match is exact, so pass lower case without a dot: "png" is found, ".png" gets the general
// binary type.
std::string media_type_for_extension(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {"jpg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<WebImageBytes> fetch_web_image(const AuthState* auth, const std::string& url) {
  auto client = reading::build_image_client();
  if (!client) return std::nullopt;
  reading::ImageProxyConfig proxy;
  // Without an account, or without proxy settings for it, the default-made configuration is used.
  if (auth) {
    if (auto account = auth::image_proxy_settings(*auth)) proxy = std::move(*account);
  }
  // No referer: the reader's page is nobody's business.
  auto image = reading::fetch_image(*client, url, "", proxy);
  if (!image) return std::nullopt;
  return WebImageBytes{std::move(image->body), media_type_for_extension(image->extension)};
}

}  // namespace mirl::desktop::reading_images
