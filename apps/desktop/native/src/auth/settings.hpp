#pragma once
// The sign-in server's base and the image proxy's address: build settings,
// overridden at start by the environment variables of the same names.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace mirl::desktop::auth {

inline constexpr std::string_view kAuthBaseVariable = "MIRL_AUTH_BASE";
inline constexpr std::string_view kImageProxyVariable = "MIRL_IMAGE_PROXY_BASE";
inline constexpr std::string_view kNoAuthBase = "未配置登录服务地址";

struct AuthSettings {
  std::string auth_base;         // "" when not configured
  std::string image_proxy_base;  // "" when not configured
};

// An https origin ("https://host[:port]", no path, no trailing "/"), or
// http to 127.0.0.1 for tests.
bool acceptable_origin(std::string_view address);

// The built values, each replaced by its variable when the variable is set
// and acceptable; a refused one writes "sign-in address refused: {name}".
AuthSettings auth_settings(std::ostream& err);
// The same over given built values, for tests.
AuthSettings auth_settings(std::ostream& err, std::string built_auth_base, std::string built_proxy_base);

// The image proxy prefix: address + "/img?url=", or "" with no address.
std::string proxy_prefix(const AuthSettings& settings);

}  // namespace mirl::desktop::auth
