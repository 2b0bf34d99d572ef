#pragma once
// Images of saved articles: each fetched from its own address, then through
// the configured image proxy, then through the public one, and saved under a
// numbered name; a pulled article's files copied from the reading server.
// Nothing here reports a failure: an image that cannot be had gives no file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/http.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::reading {

inline constexpr std::size_t kMaxImageBytes = 12'582'912;
inline constexpr std::chrono::milliseconds kImageTimeout{10'000};
inline constexpr std::chrono::milliseconds kImageRetryPause{1'000};
inline constexpr int kProxyAttempts = 3;
inline constexpr std::string_view kImageAccept = "image/avif,image/webp,image/apng,image/*,*/*;q=0.8";
inline constexpr std::size_t kMaxArticleImages = 60;
inline constexpr std::size_t kMaxServerImageWorkers = 6;
// The largest image kept or shown: 32,768 px a side and 50 megapixels
// (about 200 MB once decoded).
inline constexpr std::uint64_t kMaxImageSide = 32'768;
inline constexpr std::uint64_t kMaxImagePixels = 50'000'000;

struct ImageDimensions {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const ImageDimensions&) const = default;
};

// The size the image's header declares (PNG, JPEG, GIF, WebP, BMP, AVIF, and
// an SVG's width and height in CSS pixels), judged by its bytes, not by any
// media type; nothing when the bytes declare none.
std::optional<ImageDimensions> image_dimensions(std::string_view body);

// True when the declared size passes kMaxImageSide or kMaxImagePixels.
bool image_too_large(std::string_view body);

// Desktop User-Agent, 10 s, page_redirect_policy, the image cap, public
// addresses only. FetchFailed "抓取失败: {}" when it cannot be built.
Result<http::Client> build_image_client();

// The reading server's client: 10 s and the image cap, no User-Agent, no
// redirects, any address (the server is often on the user's own network).
Result<http::Client> build_server_image_client();

// The prefix followed by the image's host, path and query (scheme, user,
// password, port and fragment dropped); nothing for a non-http(s) or local
// image or a blank prefix.
std::optional<std::string> image_proxy_url(std::string_view image_url, std::string_view prefix);

// What a proxy request signs after "GET\n": the candidate from the first "/"
// after "://" on, "/" when none follows, the whole text without "://".
std::string proxy_request_target(std::string_view candidate);

// "jpg", "png", … for a normalised media type, or from the first bytes.
std::optional<std::string_view> extension_for_media_type(std::string_view media_type);
std::optional<std::string_view> extension_for_first_bytes(std::string_view body);

// An image as its first accepted answer gave it: the bytes and the extension
// of its type (jpg, png, gif, webp, avif, bmp or svg).
struct FetchedImage {
  std::string body;
  std::string extension;
};

// The image in memory, over the same addresses, refusals and limits as
// download_image; nothing when it cannot be had.
std::optional<FetchedImage> fetch_image(const http::Client& client, std::string_view image_url,
                                        std::string_view referer, const ImageProxyConfig& proxy);

// The saved file's name ("<stem>.<ext>"), or nothing. An address that is not
// http(s) or names a local or private host is not tried at all.
std::optional<std::string> download_image(const http::Client& client, std::string_view image_url,
                                          std::string_view referer, const std::filesystem::path& folder,
                                          std::string_view stem, const ImageProxyConfig& proxy);

// An absolute public http(s) address for an image reference on a page.
std::optional<std::string> resolve_image_url(std::string_view page_url, std::string_view reference);

// Up to 60 images downloaded as 1.<ext>, 2.<ext>, … and their src rewritten
// to "images/<file>".
std::string localize_article_images(std::string_view html, std::string_view page_url,
                                    const std::filesystem::path& folder, const ImageProxyConfig& proxy);

// cover.<ext>, or nothing.
std::optional<std::string> download_cover_image(std::string_view cover_url, std::string_view page_url,
                                                const std::filesystem::path& folder,
                                                const ImageProxyConfig& proxy);

// The server's files named by src="images/<name>" copied when missing; any
// still missing then points at "<base>/images/<server id>/<name>".
std::string download_server_images(std::string_view html, std::string_view base, std::string_view server_id,
                                   const std::filesystem::path& folder);

// The cover file (the last component of the server's cover path), copied
// when missing; its name when the folder holds it afterwards.
std::optional<std::string> download_server_cover(std::string_view server_id,
                                                 const std::optional<std::string>& cover_path,
                                                 std::string_view base, const std::filesystem::path& folder);

// Each name fetched once from "<base>/images/<server id>/<name>" by
// min(n, 6) workers; returns after all have ended.
void run_server_image_workers(const http::Client& client, std::string_view base, std::string_view server_id,
                              const std::filesystem::path& folder, const std::vector<std::string>& names);

// A plain file name: not "", "." or "..", and no "/", "\", ":" or NUL.
bool is_usable_server_name(std::string_view name);

}  // namespace mirl::reading
