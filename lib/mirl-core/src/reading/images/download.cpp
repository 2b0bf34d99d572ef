// One image: its own address, then the configured proxy, then the public
// proxy; the first 2xx answer decides.

#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "mirl/io.hpp"
#include "mirl/reading/address.hpp"
#include "mirl/reading/fetch.hpp"
#include "mirl/reading/images.hpp"
#include "mirl/reading/settings.hpp"
#include "mirl/url.hpp"
#include "reading/images/test_hooks.hpp"
#include "util/text.hpp"

namespace mirl::reading {
namespace {

// One address to ask and how often. fetch_image puts these in order of preference and stops at the
// first 2xx answer.
struct Candidate {
  std::string url;
  int attempts = 1;
  std::string exempt_origin;  // the configured proxy's, on its first hop
};

// Visible ASCII and tabs only, cut at ";", trimmed, lower case.
std::string media_type_of(const http::Response& response) {
  const auto value = response.header("Content-Type");
  if (!value) return {};
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    // One byte outside the range discards the whole value, and accept_image then goes by the first
    // bytes of the body.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  // With no ";" the find gives npos and substr keeps the whole value. " Image/PNG; q=1" ends up as
  // "image/png".
  std::string_view v = value->substr(0, value->find(';'));
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return text::ascii_lowered(v);
}

}  // namespace

// Gives the path and query, the part of the address that attempt_headers signs. The search for "/"
// starts 3 characters on, past the "://", and an address that ends with its host gives "/".
std::string proxy_request_target(std::string_view candidate) {
  const auto scheme_end = candidate.find("://");
  if (scheme_end == std::string_view::npos) return std::string(candidate);
  const auto slash = candidate.find('/', scheme_end + 3);
  if (slash == std::string_view::npos) return "/";
  return std::string(candidate.substr(slash));
}

namespace {

std::vector<http::Header> attempt_headers(const Candidate& candidate, std::string_view referer,
                                          std::string_view base, std::string_view token,
                                          const ImageProxyConfig& proxy) {
  std::vector<http::Header> headers{{"Referer", std::string(referer)}, {"Accept", std::string(kImageAccept)}};
  // The token goes out only with an address that begins with the configured base. Requests
  // elsewhere carry just Referer and Accept.
  if (base.empty() || token.empty() || !candidate.url.starts_with(base)) return headers;
  // A plain bearer token leaves here, so the signature belongs to the token_header form alone.
  if (!proxy.token_header) {
    headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
    return headers;
  }
  headers.push_back({"X-Bresk-Token", std::string(token)});
  if (proxy.signer) {
    // Signs the method and target of this very request. Headers are built anew for each attempt,
    // so a retry asks the signer again. If it gives nothing, the request still goes out with the
    // token.
    if (auto sig = proxy.signer->sign("GET\n" + proxy_request_target(candidate.url))) {
      headers.push_back({"X-Bresk-Ts", std::to_string(sig->timestamp)});
      headers.push_back({"X-Bresk-Nonce", std::move(sig->nonce)});
      headers.push_back({"X-Bresk-Sig", std::move(sig->signature)});
    }
  }
  return headers;
}

std::optional<FetchedImage> accept_image(http::Response&& response) {
  // Repeats the client's cap on the body, and treats an empty 2xx answer as no image.
  if (response.body.empty() || response.body.size() > kMaxImageBytes) return std::nullopt;
  // Refused before anything decodes it, whether it is to be saved or shown.
  if (image_too_large(response.body)) return std::nullopt;
  // The declared type wins; the bytes are asked only when it is absent or not in the table. A
  // "GIF8" body sent as application/octet-stream is still saved as gif.
  auto ext = extension_for_media_type(media_type_of(response));
  if (!ext) ext = extension_for_first_bytes(response.body);
  if (!ext) return std::nullopt;
  return FetchedImage{std::move(response.body), std::string(*ext)};
}

std::optional<std::string> save_image(const FetchedImage& image, const std::filesystem::path& folder,
                                      std::string_view stem) {
  const std::string& body = image.body;
  const std::string_view ext = image.extension;
  std::error_code ec;
  // A folder that already exists is no error here, so each image of an article can call this.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  // Stem and extension make names such as "3.png" or "cover.jpg". The name is returned without the
  // folder, and the caller adds any prefix it needs.
  std::string name = fmt::format("{}.{}", stem, ext);
  // A failed write leaves no partial image under the final name.
  if (!io::write_atomic(folder / name, body, io::Replace::Always)) return std::nullopt;
  return name;
}

}  // namespace

Result<http::Client> build_image_client() {
  http::ClientOptions options;
  options.timeout = kImageTimeout;
  options.redirect_rule = &page_redirect_policy;
  options.body_cap = kMaxImageBytes;
  // Addresses come from web pages here, unlike those of build_server_image_client. The configured
  // proxy is named separately, through exempt_origin on the request.
  options.address_rule = http::AddressRule::PublicOnly;
  auto client = http::Client::create(with_desktop_user_agent(std::move(options)));
  if (!client) {
    return std::unexpected(
        CoreError::with_text(ErrorKind::FetchFailed, fmt::format("抓取失败: {}", client.error().text)));
  }
  return std::move(*client);
}

// Compares exactly, so the type must be lower case and without parameters, as media_type_of
// returns it. The result points at string literals and stays valid.
std::optional<std::string_view> extension_for_media_type(std::string_view media_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTable{{
      {"image/jpeg", "jpg"},
      {"image/jpg", "jpg"},
      {"image/png", "png"},
      {"image/gif", "gif"},
      {"image/webp", "webp"},
      {"image/avif", "avif"},
      {"image/bmp", "bmp"},
      {"image/svg+xml", "svg"},
  }};
  for (const auto& [type, ext] : kTable) {
    if (type == media_type) return ext;
  }
  return std::nullopt;
}

// Covers fewer formats than the table: AVIF, BMP and SVG are accepted only with a matching media
// type.
std::optional<std::string_view> extension_for_first_bytes(std::string_view body) {
  if (body.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (body.starts_with("\x89PNG")) return "png";
  if (body.starts_with("GIF8")) return "gif";
  if (body.size() >= 13 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

// Joins the image's host, path and query straight onto the prefix, leaving the scheme out. No
// separator is added, so the prefix must bring its own.
std::optional<std::string> image_proxy_url(std::string_view image_url, std::string_view prefix) {
  const auto parsed = url::parse(image_url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  if (is_local_or_private_host(*parsed)) return std::nullopt;
  // A blank prefix means no such proxy, so fetch_image adds no candidate for it.
  if (text::trim_white_space(prefix).empty()) return std::nullopt;
  std::string out(prefix);
  out += parsed->host;
  out += parsed->path.empty() ? "/" : parsed->path;
  if (parsed->query) {
    out += '?';
    out += *parsed->query;
  }
  return out;
}

// Nothing comes back if either the fetch or the save fails; the two are not told apart.
std::optional<std::string> download_image(const http::Client& client, std::string_view image_url,
                                          std::string_view referer, const std::filesystem::path& folder,
                                          std::string_view stem, const ImageProxyConfig& proxy) {
  auto image = fetch_image(client, image_url, referer, proxy);
  if (!image) return std::nullopt;
  return save_image(*image, folder, stem);
}

std::optional<FetchedImage> fetch_image(const http::Client& client, std::string_view image_url,
                                        std::string_view referer, const ImageProxyConfig& proxy) {
  // Stored and page addresses alike: nothing local is ever asked, not even
  // the image's own address.
  auto own = url::parse(image_url);
  if (!own || (own->scheme != "http" && own->scheme != "https") || is_local_or_private_host(*own)) {
    return std::nullopt;
  }
  // A user name and password are sent neither to the image's host nor, in
  // the Referer, to anyone.
  std::string bare_image;
  // bare_image is declared outside this block because image_url is a view and points into it from
  // here on.
  if (!own->username.empty() || !own->password.empty()) {
    own->username.clear();
    own->password.clear();
    bare_image = own->href();
    image_url = bare_image;
  }
  // Outlives its block for the same reason: referer is read again for every attempt below.
  std::string bare_referer;
  auto page = url::parse(referer);
  // An imported file's own address means nothing to the image's host.
  if (!page) referer = {};
  if (page && (!page->username.empty() || !page->password.empty())) {
    page->username.clear();
    page->password.clear();
    bare_referer = page->href();
    referer = bare_referer;
  }

  const std::string_view base = text::trim_white_space(proxy.base);
  const std::string_view token = text::trim_white_space(proxy.token);
  std::vector<Candidate> candidates;
  // The order here is the order of asking. The image's own address gets a single try, and only the
  // proxies are retried.
  if (!image_url.empty()) candidates.push_back({std::string(image_url), 1, {}});
  if (auto via = image_proxy_url(image_url, base)) {
    // The user chose this proxy, wherever it lives; its redirects are judged.
    std::string exempt;
    // A base that does not parse leaves the origin empty, the same value the other candidates
    // carry.
    if (const auto parsed_base = url::parse(base)) exempt = http::origin_of(*parsed_base);
    candidates.push_back({std::move(*via), kProxyAttempts, std::move(exempt)});
  }
  if (auto via = image_proxy_url(image_url, reading_settings().public_image_proxy_prefix)) {
    candidates.push_back({std::move(*via), kProxyAttempts, {}});
  }

  // A transport error or a status outside 2xx uses up one attempt, and the next candidate follows
  // when they are spent. At worst that is 1 + 2 * kProxyAttempts requests.
  for (const auto& candidate : candidates) {
    for (int attempt = 0; attempt < candidate.attempts; ++attempt) {
      // Waits only between tries at one address, not when moving on to the next candidate.
      if (attempt > 0) image_test_hooks::pause(kImageRetryPause);
      http::Request request;
      request.url = candidate.url;
      request.headers = attempt_headers(candidate, referer, base, token, proxy);
      request.exempt_origin = candidate.exempt_origin;
      auto response = client.send(request);
      if (!response) {
        // The cap cut the transfer: the answer was had, and it is too large.
        if (response.error().kind == http::ErrorKind::BodyTooLarge) return std::nullopt;
        continue;
      }
      if (response->status < 200 || response->status > 299) continue;
      // Ends the search even when accept_image refuses the body; a proxy is not asked for a second
      // opinion.
      return accept_image(std::move(*response));
    }
  }
  return std::nullopt;
}

}  // namespace mirl::reading
