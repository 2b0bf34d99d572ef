#pragma once
// The credential store on Linux: the Secret Service (libsecret) over D-Bus,
// entries of this program's own schema named by the attributes "service" and
// "account" in the default collection.

#include <chrono>
#include <memory>

#include "auth/secret_store.hpp"

namespace mirl::desktop::platform {

// Each call gives up after `timeout` (a store that never answers).
std::shared_ptr<auth::SecretStore> secret_service_store(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace mirl::desktop::platform
