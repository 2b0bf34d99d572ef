/*
 * Sends JSON to the sign-in server and turns what comes back into values or text a user can read.
 * The cap that auth_http_client sets on an answer is the same constant post_json names when an
 * answer is too large. For a refused request, auth_failure_message picks the wording, reading the
 * body through parse_error_body. The answers helpers work in order: read_object parses and checks
 * the outer object, then string_member and i64_member take single members out of it. Faults travel
 * as finished text, not as codes.
 */
#include "auth/http.hpp"

#include <chrono>

#include "json/record_read.hpp"
#include "sync/client_text.hpp"
#include "sync/requests.hpp"

namespace mirl::desktop::auth {

std::expected<http::Client, std::string> auth_http_client() {
  http::ClientOptions options;
  options.timeout = std::chrono::seconds(25);
  options.address_rule = http::AddressRule::Any;
  options.body_cap = sync::kSignInAnswerCap;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected("HTTP 客户端创建失败：" + client.error().text);
  return std::move(*client);
}

std::string json_problem(const json::ParseError& e) { return json::located_message(e); }

namespace answers {

// Only the keys in `known` are counted, so a repeated key outside that list passes this check.
std::expected<void, std::string> check_object(std::string_view text, const json::Value& v, std::string_view record,
                                              std::initializer_list<std::string_view> known) {
  if (!v.is_object())
    return std::unexpected(json_problem(json::at_kind(v, json::invalid_type(v, "struct " + std::string(record)))));
  for (std::string_view key : known) {
    if (v.count(key) < 2) continue;
    // The second one is where a streaming reader stops.
    const json::Value* second = nullptr;
    // With {"error":"a","error":"b"} the walk stops at the member holding "b", and the message is
    // placed there, not at the first.
    int seen = 0;
    for (const auto& [k, member] : v.members()) {
      if (k == key && ++seen == 2) {
        second = &member;
        break;
      }
    }
    return std::unexpected(json_problem(json::at_key(text, *second, json::duplicate_field(key))));
  }
  return {};
}

std::expected<json::Value, std::string> read_object(std::string_view text, std::string_view record,
                                                    std::initializer_list<std::string_view> known) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(json_problem(doc.error()));
  if (auto ok = check_object(text, *doc, record, known); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*doc);
}

// An absent member and a present empty string both give "", so a caller cannot tell them apart;
// only a present value of the wrong kind is an error.
std::expected<std::string, std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return std::string();
  auto r = json::placed(*v, json::read_string(*v));
  if (!r) return std::unexpected(json_problem(r.error()));
  return std::move(*r);
}

std::expected<std::int64_t, std::string> i64_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return std::int64_t{0};
  auto r = json::placed(*v, json::read_i64(*v));
  if (!r) return std::unexpected(json_problem(r.error()));
  return *r;
}

}  // namespace answers

std::optional<ErrorBody> parse_error_body(std::string_view body) {
  auto doc = answers::read_object(body, "ErrorBody", {"error", "message"});
  if (!doc) return std::nullopt;
  auto e = answers::string_member(*doc, "error");
  auto m = answers::string_member(*doc, "message");
  // Both members must read well: a numeric "message" also discards a good "error" code.
  if (!e || !m) return std::nullopt;
  return ErrorBody{std::move(*e), std::move(*m)};
}

std::string auth_failure_message(int status, std::string_view body) {
  const auto parsed = parse_error_body(body);
  // Without a code the server's message is not used, even if it has one. A 502 with an HTML body
  // gives the "temporarily unavailable" text, a 404 the plain one.
  if (!parsed || parsed->error.empty()) {
    if (status >= 500) return "授权服务暂时不可用（HTTP " + std::to_string(status) + "）";
    return "授权服务返回 HTTP " + std::to_string(status);
  }
  // This code has its own wording, which wins over any message the server sent along.
  if (parsed->error == "not_signed_in") return "登录状态已失效，请重新登录。";
  if (!parsed->message.empty()) return parsed->message;
  return "授权失败（" + parsed->error + "）";
}

std::expected<http::Response, std::string> post_json(const http::Client& client, std::string_view base,
                                                     std::string_view path, const json::Value& body) {
  http::Request request;
  request.method = "POST";
  // The two parts are joined with nothing between them, so the slash has to come from one of them.
  request.url = std::string(base) + std::string(path);
  sync::set_json_body(request, body);
  auto response = client.send(request);
  // For the size message, the shift by 20 turns bytes into whole MiB: 1048576 reads as 1.
  if (!response) {
    // Connected and answered: only the answer's size was wrong.
    if (response.error().kind == http::ErrorKind::BodyTooLarge)
      return std::unexpected("授权服务的回答过大（超过 " + std::to_string(sync::kSignInAnswerCap >> 20) +
                             " MiB），已停止读取");
    return std::unexpected(std::string(kConnectFailed) + sync::request_error_text(request.url, response.error()));
  }
  return std::move(*response);
}

}  // namespace mirl::desktop::auth
