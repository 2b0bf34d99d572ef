#pragma once
// A web image of a saved page as the program's fetcher got it.

#include <functional>
#include <optional>
#include <string>

namespace mirl::desktop::platform {

// Its bytes and media type.
struct WebImage {
  std::string body;
  std::string media_type;
};
// Fetches a page's web image (an absolute address) with the program's own
// address checks; runs on a worker thread, nothing when refused or failed.
using ImageFetch = std::function<std::optional<WebImage>(const std::string& url)>;

}  // namespace mirl::desktop::platform
