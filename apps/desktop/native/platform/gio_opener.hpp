#pragma once
// The system opener over GIO's default handlers. Needs no display, so the
// headless runner links it as well as the program.

#include <expected>
#include <string>

#include "platform/ports.hpp"

namespace mirl::desktop::platform {

class GioOpener final : public OpenerPort {
 public:
  std::expected<void, std::string> launch_uri(const std::string& uri) override;
};

}  // namespace mirl::desktop::platform
