/*
 * Downloads a page and returns its text as UTF-8 together with its final address. An X post is
 * first asked for through its own route, and any other page, or a post that route could not
 * deliver, is fetched with an ordinary request. The response then passes status check, content
 * decoding and charset decoding, in that order, since each works on the result of the one before.
 * Failures of the request itself are turned into messages for the reader.
 */
#include "mirl/reading/fetch.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirl/reading/address.hpp"
#include "mirl/reading/charset.hpp"
#include "mirl/reading/settings.hpp"
#include "mirl/reading/x_post.hpp"
#include "mirl/url.hpp"
#include "reading/page_body.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::reading {
namespace {

CoreError fetch_failed(std::string_view text) { return CoreError::with_text(ErrorKind::FetchFailed, text); }

}  // namespace

http::ClientOptions with_desktop_user_agent(http::ClientOptions options) {
  options.user_agent = std::string(DESKTOP_USER_AGENT);
  return options;
}

// Asked for each redirect, so a public page cannot lead on to a local or private host by name. The
// client's PublicOnly rule covers the address actually connected to.
http::RedirectAction page_redirect_policy(const http::RedirectAttempt& attempt) {
  if (attempt.previous.size() > kMaxRedirects || is_local_or_private_host(attempt.target)) {
    return http::RedirectAction::Stop;
  }
  return http::RedirectAction::Follow;
}

Result<http::Client> build_page_client() {
  http::ClientOptions options;
  options.timeout = kPageTimeout;
  options.redirect_rule = &page_redirect_policy;
  options.body_cap = kMaxPageBytes;
  options.address_rule = http::AddressRule::PublicOnly;
  auto client = http::Client::create(with_desktop_user_agent(std::move(options)));
  // Keeps the text but gives the error the FetchFailed kind, like the other failures here.
  if (!client) return std::unexpected(fetch_failed(client.error().text));
  return std::move(*client);
}

bool is_wechat_article_url(std::string_view url) {
  const auto parsed = url::parse(url);
  return parsed && parsed->host == reading_settings().wechat_article_host;
}

// Wants a known host and a path of the form name, "status", digits: "/someone/status/123/photo/1"
// gives "123". Further pieces are ignored.
std::optional<std::string> tweet_id_from_url(std::string_view url) {
  const auto parsed = url::parse(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  const std::string host = text::ascii_lowered(parsed->host);
  const auto hosts = reading_settings().x_post_hosts;
  if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view path = parsed->path;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    // Empty pieces are dropped, so doubled slashes do not shift the positions checked below. It
    // also means the id is never empty when its digits are tested.
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (pieces.size() < 3 || pieces[1] != "status") return std::nullopt;
  const std::string_view id = pieces[2];
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(id);
}

std::string fetch_error_message(std::string_view url, const http::Error& error) {
  std::string message;
  switch (error.kind) {
    case http::ErrorKind::Timeout: message = "抓取超时"; break;
    case http::ErrorKind::Connect: message = "无法连接到该网站"; break;
    default: message = error.text; break;
  }
  // For an X post the plain message is wrapped in a hint about the network, whatever the kind of
  // error.
  if (tweet_id_from_url(url)) {
    message = fmt::format("解析 X（推特）链接失败：{}。{} 在部分网络下无法直连，请检查当前网络环境，例如开启全局代理后重试。",
                          message, reading_settings().x_site_host);
  }
  return message;
}

Result<FetchedPage> fetch_page(std::string_view url) {
  if (const auto id = tweet_id_from_url(url)) {
    MIRL_TRY(auto client, build_page_client());
    // A failure here is not reported: control falls through to the ordinary fetch of the same
    // address. On success the address given is returned as the final one.
    if (auto page = fetch_x_post_page(client, *id)) return FetchedPage{std::move(*page), std::string(url)};
  }
  MIRL_TRY(auto client, build_page_client());

  http::Request request;
  request.url = std::string(url);
  request.headers = {{"Accept", std::string(kPageAccept)}, {"Accept-Language", std::string(kPageAcceptLanguage)}};
  // WeChat pages are asked for with WeChat's own User-Agent and a Referer on its host, where the
  // client was built with the desktop one.
  if (is_wechat_article_url(url)) {
    request.headers.push_back({"User-Agent", std::string(WECHAT_USER_AGENT)});
    request.headers.push_back({"Referer", "https://" + reading_settings().wechat_article_host + "/"});
  }

  auto response = client.send(request);
  if (!response) {
    switch (response.error().kind) {
      case http::ErrorKind::BodyTooLarge: return std::unexpected(fetch_failed(kPageTooLarge));
      // The connected address was local or private although the name was not.
      case http::ErrorKind::AddressRefused: return std::unexpected(fetch_failed("不能抓取本机或内网地址"));
      default: return std::unexpected(fetch_failed(fetch_error_message(url, response.error())));
    }
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(fetch_failed(fmt::format("网页返回 HTTP {}", response->status)));
  }

  // The client asks for no coding and undoes none: what a server sends
  // anyway is undone here, or the page refused.
  MIRL_TRY(std::string body, undo_content_codings(std::move(response->body), response->headers, kMaxPageBytes));
  // A charset in the header wins over one found in the page itself.
  auto label = charset_label_from_content_type(response->header("Content-Type"));
  if (!label) label = sniff_charset_label(body);
  FetchedPage page;
  // Undeclared and not UTF-8: the bytes are kept for the detector.
  std::string undeclared;
  // The copy must be made before the body is moved into the decoder. It stays empty for a declared
  // charset or valid UTF-8, which tells the check below not to guess.
  if (!label && !util::is_valid_utf8(body)) undeclared = body;
  page.html = decode_page_body(std::move(body), label);
  // The detector runs only when the first decoding did not give text. Its guess has to pass the
  // same test, or the page is refused.
  if (!is_page_text(page.html)) {
    // An image, a PDF or an archive would be stored as an article of garbage.
    if (undeclared.empty() || looks_binary(undeclared)) return std::unexpected(fetch_failed(kPageNotText));
    const auto encoding = detect_encoding(undeclared);
    if (!encoding) return std::unexpected(fetch_failed(kPageCharsetUnknown));
    page.html = decode_with_encoding(undeclared, *encoding);
    if (!is_page_text(page.html)) return std::unexpected(fetch_failed(kPageCharsetUnknown));
  }
  page.final_url = std::move(response->url);
  return page;
}

}  // namespace mirl::reading
