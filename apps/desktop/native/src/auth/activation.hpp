#pragma once
// Device activation: the sign-in ticket becomes a service token and the
// stored sign-in record.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/desktop_handle.hpp"

namespace mirl::desktop::auth {

struct DeviceBody {
  std::string device_name;
  std::string sub;
};

struct ActivateResponse {
  std::string token;
  std::int64_t expires_at = 0;
  std::optional<DeviceBody> device;
};

// Strict: each known key at most once and of its type, white space only
// around the object. The error is the reader's text.
std::expected<ActivateResponse, std::string> parse_activate_response(std::string_view body);

// Reports only through the sign-in state and one "auth://changed".
void activate_device(const commands::DesktopHandle& handle, std::string_view ticket);

}  // namespace mirl::desktop::auth
