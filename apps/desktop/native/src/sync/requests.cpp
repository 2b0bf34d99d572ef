/*
 * Puts a JSON value into a request's body and labels it as JSON unless the caller has already set
 * a type.
 */
#include "sync/requests.hpp"

#include <algorithm>

namespace mirl::desktop::sync {

namespace {

bool is_content_type(const http::Header& h) {
  constexpr std::string_view name = "content-type";
  // Header names ignore case, so "CONTENT-TYPE" matches too. Equal sizes are required first
  // because std::equal takes its length from h.name alone.
  return h.name.size() == name.size() && std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
         });
}

}  // namespace

void set_json_body(http::Request& request, const json::Value& value) {
  request.body = json::to_string(value);
  if (std::none_of(request.headers.begin(), request.headers.end(), is_content_type))
    request.headers.push_back({"Content-Type", "application/json"});
}

}  // namespace mirl::desktop::sync
