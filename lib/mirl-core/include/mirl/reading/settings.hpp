#pragma once
// The host names of outside services that article fetching recognises or
// calls. The first three only recognise links and pick headers, so they ship
// with the public sites' names; the service origins and the public image
// proxy come from the build (CMake cache variables, empty unless configured)
// and an empty one means that service is not used.

#include <string>
#include <vector>

namespace mirl::reading {

struct ReadingSettings {
  std::string wechat_article_host;          // WeChat official-account articles
  std::string x_site_host;                  // the X site
  std::vector<std::string> x_post_hosts;    // hosts of X post links, lower case
  std::string x_post_json_origin;           // post JSON service, "scheme://host"
  std::string x_embed_origin;               // embedding service, "scheme://host"
  std::string public_image_proxy_prefix;    // ends in "/?url="
};

// The built-in values.
ReadingSettings default_reading_settings();

// The values in force (a copy; safe from any thread).
ReadingSettings reading_settings();

// Tests put their own hosts in place; pass default_reading_settings() to undo.
void replace_reading_settings(ReadingSettings settings);

}  // namespace mirl::reading
