/*
 * Keeps the reading settings of the process behind one mutex. Readers get a copy and writers
 * replace the whole value, so nobody sees half a change, and a copy taken earlier does not follow
 * later ones. The first access starts from the defaults, whose origins and proxy prefix come from
 * build macros.
 */
#include "mirl/reading/settings.hpp"

#include <mutex>
#include <utility>

#ifndef MIRL_X_POST_JSON_ORIGIN
#define MIRL_X_POST_JSON_ORIGIN ""
#endif
#ifndef MIRL_X_EMBED_ORIGIN
#define MIRL_X_EMBED_ORIGIN ""
#endif
#ifndef MIRL_PUBLIC_IMAGE_PROXY_PREFIX
#define MIRL_PUBLIC_IMAGE_PROXY_PREFIX ""
#endif

namespace mirl::reading {
namespace {

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

// Hands out a reference to the shared object, so the caller must hold settings_mutex while using
// it.
ReadingSettings& current() {
  static ReadingSettings s = default_reading_settings();
  return s;
}

}  // namespace

ReadingSettings default_reading_settings() {
  ReadingSettings s;
  s.wechat_article_host = "mp.weixin.qq.com";
  s.x_site_host = "x.com";
  s.x_post_hosts = {"x.com", "www.x.com", "mobile.x.com", "twitter.com", "www.twitter.com", "mobile.twitter.com"};
  s.x_post_json_origin = MIRL_X_POST_JSON_ORIGIN;
  s.x_embed_origin = MIRL_X_EMBED_ORIGIN;
  s.public_image_proxy_prefix = MIRL_PUBLIC_IMAGE_PROXY_PREFIX;
  return s;
}

ReadingSettings reading_settings() {
  std::lock_guard lock(settings_mutex());
  return current();
}

void replace_reading_settings(ReadingSettings settings) {
  std::lock_guard lock(settings_mutex());
  current() = std::move(settings);
}

}  // namespace mirl::reading
