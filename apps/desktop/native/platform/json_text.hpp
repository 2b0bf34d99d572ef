#pragma once
// The few JSON texts the host writes itself (replies, event names).

#include <string>
#include <string_view>

namespace mirl::desktop::platform {

// `s` as a JSON string literal; also safe inside a script, since "<", ">",
// "&" and the two line separators are escaped.
std::string json_quote(std::string_view s);

// {"ok":true,"value":<json>} and {"ok":false,"error":"<text>"}.
std::string reply_ok(std::string_view value_json);
std::string reply_error(std::string_view message);

}  // namespace mirl::desktop::platform
