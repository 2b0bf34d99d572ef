#pragma once
// The interface's secrets (the provider key, the sync token) in the system's
// credential store. Answers say whether an entry exists, never what it holds.

#include <memory>
#include <string_view>

#include "auth/secret_store.hpp"
#include "commands/dispatcher.hpp"

namespace mirl::desktop::commands {

inline constexpr std::string_view kSecretService = "com.ostrel.bresk.secret";
// A secret larger than this is refused before it reaches the store.
inline constexpr std::size_t kSecretMaxBytes = 16384;

void route_secret_commands(Dispatcher& dispatcher, std::shared_ptr<auth::SecretStore> secrets);

}  // namespace mirl::desktop::commands
