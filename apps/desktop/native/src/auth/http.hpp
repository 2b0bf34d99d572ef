#pragma once
// What activation and refresh share of talking to the sign-in server: its
// client and the wording of an answer other than 200.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/http.hpp"
#include "mirl/json.hpp"

namespace mirl::desktop::auth {

inline constexpr std::string_view kConnectFailed = "连接授权服务失败：";

// 25 s for the whole request; any address, as the base is our own setting;
// answers of at most kSignInAnswerCap bytes.
std::expected<http::Client, std::string> auth_http_client();

// The body of a non-200 answer: a code and a text for the user, each ""
// when absent.
struct ErrorBody {
  std::string error;
  std::string message;
};
// None when the body is not such an object (empty, not JSON, a non-string
// value, a key twice).
std::optional<ErrorBody> parse_error_body(std::string_view body);

// The text for a non-200 answer of the sign-in server.
std::string auth_failure_message(int status, std::string_view body);

// Posts the value as JSON to base + path. Failure: "连接授权服务失败：" and the
// client's text; "授权服务的回答过大（超过 1 MiB），已停止读取" for an answer past the cap.
std::expected<http::Response, std::string> post_json(const http::Client& client, std::string_view base,
                                                     std::string_view path, const json::Value& body);

// A problem of a strict answer reader, as the reader words it.
std::string json_problem(const json::ParseError& e);

}  // namespace mirl::desktop::auth

namespace mirl::desktop::auth::answers {

// The answer's outer object: parsed strictly, white space only around it,
// every key of `known` at most once. The error is the reader's text.
std::expected<json::Value, std::string> read_object(std::string_view text, std::string_view record,
                                                    std::initializer_list<std::string_view> known);
// Nested objects checked the same way.
std::expected<void, std::string> check_object(std::string_view text, const json::Value& v, std::string_view record,
                                              std::initializer_list<std::string_view> known);
// A member that must be a string when present ("" when absent).
std::expected<std::string, std::string> string_member(const json::Value& object, std::string_view key);
// A member that must be a signed 64-bit integer when present (0 when absent).
std::expected<std::int64_t, std::string> i64_member(const json::Value& object, std::string_view key);

}  // namespace mirl::desktop::auth::answers
