#pragma once
// The host's three URI schemes: the embedded files (mirl-app:), the library's
// assets (mirl-asset:) and saved pages' web images (mirl-image:), the last
// fetched on a pool of workers.

#include "mirl/desktop/config/app_context.hpp"
#include "platform/desktop_host.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirl::desktop::platform {

inline constexpr std::string_view kAppScheme = "mirl-app";
inline constexpr std::string_view kAssetScheme = "mirl-asset";
inline constexpr std::string_view kAppOrigin = "mirl-app://localhost";
inline constexpr std::string_view kAssetPrefix = "mirl-asset://localhost/";
// Web images of saved pages, fetched by the program: the page itself may
// load no http(s) image at all.
inline constexpr std::string_view kImageScheme = "mirl-image";
inline constexpr std::string_view kImagePrefix = "mirl-image://localhost/";

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// True for a URI on the embedded files' origin.
inline bool is_app_uri(std::string_view uri) {
  return starts_with(uri, kAppOrigin) && (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

class UriSchemes {
 public:
  // Tells whether a view may load the schemes (the bridged windows only).
  using ViewCheck = std::function<bool(WebKitWebView*)>;

  // `ctx` must outlive the schemes. `policy` goes with every embedded page.
  UriSchemes(const config::ApplicationContext& ctx, std::optional<std::filesystem::path> home, std::string policy,
             ImageFetch fetch_image, ViewCheck allowed);
  ~UriSchemes();
  UriSchemes(const UriSchemes&) = delete;
  UriSchemes& operator=(const UriSchemes&) = delete;

  // Registers the three schemes on the context, as secure and CORS-enabled.
  void register_on(WebKitWebContext* web);

  // The view's document is gone (another one committed, or the window
  // closed): its web images still to come are not wanted.
  void page_ended(WebKitWebView* view);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirl::desktop::platform
