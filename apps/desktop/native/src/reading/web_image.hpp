#pragma once
// The web images that the reader shows without a copy in the library: the
// program fetches them, with the checks and image proxies of saved
// articles, so the page never asks a local or private host for anything.

#include <optional>
#include <string>

#include "lib/states.hpp"

namespace mirl::desktop::reading_images {

struct WebImageBytes {
  std::string body;
  std::string media_type;
};

// The image behind an absolute http(s) address, through the signed-in
// account's image proxy when there is one; nothing when refused or failed.
std::optional<WebImageBytes> fetch_web_image(const AuthState* auth, const std::string& url);

// "image/png" and so on for the extensions the fetcher names.
std::string media_type_for_extension(std::string_view extension);

}  // namespace mirl::desktop::reading_images
