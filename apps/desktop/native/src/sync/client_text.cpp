/*
 * Turns HTTP outcomes into the texts a user reads: a request that failed, a redirect chain given
 * up, a status from 400 to 599, or an answer past its size cap. Status texts share one phrase
 * table, and addresses go through url_for_text, except in the foreign-scheme text, which quotes
 * the address as given. The functions keep no state, so they can be called in any order.
 */
#include "sync/client_text.hpp"

#include <utility>

#include "mirl/url.hpp"

namespace mirl::desktop::sync {

namespace {

// Searched from the top by code, so the order of rows does not change a result. A code without a
// row, such as 306 or 599, gives an empty phrase, which callers replace with a placeholder.
constexpr std::pair<int, std::string_view> kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme the text begins with ("" when it begins with none), lower-cased.
std::string leading_scheme(std::string_view text) {
  if (text.empty() || !ascii_alpha(text[0])) return {};
  std::string scheme;
  for (char c : text) {
    if (c == ':') return scheme;
    const bool ok = ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return {};
    // ASCII capitals lie 32 below their small letters: 'F' is 70 and becomes 102, 'f'.
    scheme.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  }
  return {};
}

}  // namespace

std::string_view standard_reason_phrase(int status) {
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return {};
}

std::string status_text(int status) {
  const auto phrase = standard_reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

std::string url_for_text(std::string_view url) {
  if (auto parsed = url::parse_http_url(url)) return parsed->href();
  return std::string(url);
}

std::string answer_too_large_text(std::size_t cap) {
  if (cap == 0) return "服务器的回答过大，已停止读取";
  // Shifting by 20 divides by 1048576 and rounds down: 33554432 gives 32, while a cap below 1 MiB
  // would be shown as 0.
  return "服务器的回答过大（超过 " + std::to_string(cap >> 20) + " MiB），已停止读取";
}

std::string request_error_text(std::string_view url, const http::Error& error, std::size_t cap) {
  // Tested before after_head, so that an answer past the cap gets the size text and not the
  // general decoding text.
  if (error.kind == http::ErrorKind::BodyTooLarge) return answer_too_large_text(cap);
  // The head was in: what failed was the body (cut, stalled or too long).
  if (error.after_head) return std::string(kDecodeError);
  switch (error.kind) {
    case http::ErrorKind::InvalidRequest: {
      // The parser refuses every scheme but http and https, so a foreign one
      // is told apart here.
      const std::string scheme = leading_scheme(url);
      if (!url::parse_http_url(url) && !scheme.empty() && scheme != "http" && scheme != "https")
        return std::string(kBuilderError) + " for url (" + std::string(url) + ")";
      return std::string(kBuilderError);
    }
    case http::ErrorKind::BodyTooLarge: break;
    case http::ErrorKind::Timeout:
    case http::ErrorKind::Connect:
    case http::ErrorKind::AddressRefused:
    case http::ErrorKind::Cancelled:
    case http::ErrorKind::Transport: break;
  }
  return "error sending request for url (" + url_for_text(url) + ")";
}

std::string redirect_error_text(std::string_view url) {
  return "error following redirect for url (" + url_for_text(url) + ")";
}

std::string status_error_text(const http::Response& response, std::string_view url) {
  const int status = response.status;
  std::string_view kind;
  if (status >= 400 && status <= 499) {
    kind = "HTTP status client error";
  } else if (status >= 500 && status <= 599) {
    kind = "HTTP status server error";
  } else {
    // An empty text tells the caller that the status is no error, so 200 and 304 both end here.
    return {};
  }
  std::string phrase = response.reason;
  // The server's phrase comes first, then the table's, then the placeholder: 499 sent without a
  // phrase reads "499 <unknown status code>".
  if (phrase.empty()) phrase = std::string(standard_reason_phrase(status));
  if (phrase.empty()) phrase = "<unknown status code>";
  return std::string(kind) + " (" + std::to_string(status) + " " + phrase + ") for url (" + url_for_text(url) + ")";
}

}  // namespace mirl::desktop::sync
