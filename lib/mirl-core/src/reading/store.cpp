/*
 * Gives the default store folder under the user's home, or an error without one, and returns a
 * store with its image proxy replaced.
 */
#include "mirl/reading/store.hpp"

#include "mirl/desktop.hpp"

namespace mirl::reading {

Result<std::filesystem::path> reading_store_default_dir() {
  auto home = desktop::home_folder();
  if (home.empty()) return std::unexpected(CoreError::simple(ErrorKind::NoHomeDirectory));
  return home / ".mirl" / "reading";
}

ReadingStore with_image_proxy(ReadingStore store, ImageProxyConfig proxy) {
  store.image_proxy = std::move(proxy);
  return store;
}

}  // namespace mirl::reading
