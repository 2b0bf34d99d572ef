#pragma once
// Calling one command of an in-process dispatcher and waiting for its answer.

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace mirl::desktop::testing {

struct Answer {
  bool ok = false;
  std::string value;  // the result's JSON, or the error's message
};

// `args` is a JSON text (a failed parse fails the test and sends {}).
Answer call_command(commands::Dispatcher& dispatcher, std::string name, std::string_view args);

}  // namespace mirl::desktop::testing
