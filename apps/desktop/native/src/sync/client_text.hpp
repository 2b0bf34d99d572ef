#pragma once
// The texts that the user sees for an HTTP outcome of the reading server and
// the sign-in server: one mapping, so every caller words a failure alike.

#include <cstddef>
#include <string>
#include <string_view>

#include "mirl/http.hpp"

namespace mirl::desktop::sync {

inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kDecodeError = "error decoding response body";

// The largest answers read from these servers, far above real ones: a list of
// tens of thousands of records, one article with its whole page, a sign-in
// answer of a few hundred bytes. Reading stops as soon as one is passed.
inline constexpr std::size_t kListAnswerCap = 32u << 20;
inline constexpr std::size_t kDetailAnswerCap = 16u << 20;
inline constexpr std::size_t kSignInAnswerCap = 1u << 20;

// "服务器的回答过大（超过 32 MiB），已停止读取"; without the size when `cap` is 0.
std::string answer_too_large_text(std::size_t cap);

// The standard reason phrase of a status code; "" for a code without one.
std::string_view standard_reason_phrase(int status);

// "409 Conflict"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

// The address as the text names it: the parsed form when `url` parses,
// else the text itself.
std::string url_for_text(std::string_view url);

// A request to `url` that failed with `error` before any answer:
// "builder error" for a request that cannot be built (a URL that does not
// parse, a header value with a control character), with " for url (…)"
// when the URL names a scheme other than http and https; "error sending
// request for url (…)" for anything that stopped it on the way; "error
// decoding response body" for a failure after the response head; the text of
// answer_too_large_text for an answer past the cap the request had.
std::string request_error_text(std::string_view url, const http::Error& error, std::size_t cap = 0);

// "error following redirect for url (…)": a redirect chain given up.
std::string redirect_error_text(std::string_view url);

// "HTTP status client error (401 Unauthorized) for url (…)" for 400 to 499,
// "HTTP status server error (…)" for 500 to 599; the server's own phrase when
// it sent one other than the standard one. "" for any other status.
std::string status_error_text(const http::Response& response, std::string_view url);

}  // namespace mirl::desktop::sync
