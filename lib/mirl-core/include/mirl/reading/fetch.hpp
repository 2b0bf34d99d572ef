#pragma once
// Downloading the page behind an article link: X post links first through
// the X post step, WeChat articles with WeChat's in-app identity, everything
// else as a desktop browser; failures as FetchFailed in the user's words.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/http.hpp"

namespace mirl::reading {

inline constexpr std::string_view DESKTOP_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
    "Safari/605.1.15";
inline constexpr std::string_view WECHAT_USER_AGENT =
    "Mozilla/5.0 (Linux; Android 14; Pixel 7 Build/UQ1A.240205.004) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Version/4.0 Chrome/122.0.6261.120 Mobile Safari/537.36 XWEB/1220117 MMWEBSDK/20240404 MMWEBID/1234 "
    "MicroMessenger/8.0.49.2600(0x28003133) WeChat/arm64 Weixin NetType/WIFI Language/zh_CN ABI/arm64";
inline constexpr std::string_view kPageAccept = "text/html,application/xhtml+xml,*/*;q=0.8";
inline constexpr std::string_view kPageAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8";
inline constexpr std::size_t kMaxPageBytes = 25'165'824;
inline constexpr std::chrono::milliseconds kPageTimeout{30'000};
inline constexpr std::size_t kMaxRedirects = 4;

struct FetchedPage {
  std::string html;       // decoded to UTF-8
  std::string final_url;  // serialised; for an X post the link as given
};

// Desktop User-Agent, 30 s for the whole request, page_redirect_policy, the
// page body cap, public addresses only.
Result<http::Client> build_page_client();

http::ClientOptions with_desktop_user_agent(http::ClientOptions options);

// Stop after four redirects in a row or at a local or private target host.
http::RedirectAction page_redirect_policy(const http::RedirectAttempt& attempt);

// The link's host is exactly the configured WeChat article host.
bool is_wechat_article_url(std::string_view url);

// Blocking; builds its own client at each call.
Result<FetchedPage> fetch_page(std::string_view url);

// The text FetchFailed carries for a request that got no response.
std::string fetch_error_message(std::string_view url, const http::Error& error);

// The status id of a post link on one of the configured X hosts.
std::optional<std::string> tweet_id_from_url(std::string_view url);

}  // namespace mirl::reading
