/*
 * Delivers a command's answer to its callback at most once. A non-null callback_ means the answer
 * is still owed; resolve and reject both end in finish, which clears it. Destroying or assigning
 * over a Responder that still owes one rejects the command, so the caller is not left waiting.
 */
#include <fmt/format.h>

#include "commands/invocation.hpp"

namespace mirl::desktop::commands {

Responder::Responder(std::string command, Callback callback)
    : command_(std::move(command)), callback_(std::move(callback)) {}

// The exchange is needed because a moved-from std::function is not guaranteed empty, and a
// leftover callback would make the old object's destructor reject.
Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), callback_(std::exchange(other.callback_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (callback_) reject(fmt::format("command {} ended without an answer", command_));
    command_ = std::move(other.command_);
    callback_ = std::exchange(other.callback_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (callback_) reject(fmt::format("command {} ended without an answer", command_));
}

void Responder::finish(bool ok, std::string json) {
  // Cleared before the call, so a second finish, even from inside the callback, does nothing.
  auto cb = std::exchange(callback_, nullptr);
  if (cb) cb(ok, std::move(json));
}

void Responder::resolve(std::string result_json) { finish(true, std::move(result_json)); }

void Responder::reject(std::string_view message) {
  std::string value;
  // The message is encoded as a JSON string because the callback receives JSON on failure as well.
  json::write_string(value, message);
  finish(false, std::move(value));
}

}  // namespace mirl::desktop::commands
