#pragma once

#include <cerrno>
#include <system_error>

namespace mirl::util {

// The calling thread's errno as an error code, read right after the failing call.
inline std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

}  // namespace mirl::util
