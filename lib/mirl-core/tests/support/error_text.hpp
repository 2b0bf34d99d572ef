#pragma once
// The display text of a core error, as tests compare it.

#include <string>

#include "mirl/error.hpp"

namespace mirl::testing {

inline std::string message(const CoreError& e) { return fmt_core_error(e); }
inline std::string message_of(const CoreError& e) { return fmt_core_error(e); }

}  // namespace mirl::testing
