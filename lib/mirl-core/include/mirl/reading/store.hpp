#pragma once
// The handle of the reading library for one operation: its folder and the
// image-proxy settings its article fetches use.

#include <filesystem>
#include <functional>
#include <string>

#include "mirl/error.hpp"

namespace mirl::reading {

struct ImageProxyConfig {
  std::string base;
  std::string token;
  // Signs one proxied request (the sign-in's device key); empty for none.
  std::function<std::string(std::string_view request)> signer;
  bool signed_header = false;  // false: the token goes as a bearer header
};

struct ReadingStore {
  std::filesystem::path root;
  ImageProxyConfig image_proxy;
};

// ~/.mirl/reading; NoHomeDirectory without a home folder.
Result<std::filesystem::path> reading_store_default_dir();

ReadingStore with_image_proxy(ReadingStore store, ImageProxyConfig proxy);

}  // namespace mirl::reading
