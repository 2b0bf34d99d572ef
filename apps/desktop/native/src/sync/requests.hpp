#pragma once
// Request helpers shared by the clients of our own servers.

#include "mirl/http.hpp"
#include "mirl/json.hpp"

namespace mirl::desktop::sync {

// The value as compact JSON in the body, members in the value's own order,
// and "Content-Type: application/json" unless the request names a type.
void set_json_body(http::Request& request, const json::Value& value);

}  // namespace mirl::desktop::sync
