#pragma once
// The handle of the reading library for one operation: its folder and the
// image-proxy settings its article fetches use.

#include <filesystem>
#include <string>

#include "mirl/error.hpp"
#include "mirl/reading/request_signer.hpp"

namespace mirl::reading {

// The configured image proxy; the empty record means none. `base` and
// `token` are used trimmed.
struct ImageProxyConfig {
  std::string base;   // prefix that the image's host and path complete
  std::string token;  // may be empty
  SharedRequestSigner signer;  // may be null
  bool token_header = false;   // true: X-Bresk-Token and signature; false: bearer
};

struct ReadingStore {
  std::filesystem::path root;
  ImageProxyConfig image_proxy;
};

// ~/.mirl/reading; NoHomeDirectory without a home folder.
Result<std::filesystem::path> reading_store_default_dir();

ReadingStore with_image_proxy(ReadingStore store, ImageProxyConfig proxy);

}  // namespace mirl::reading
