#pragma once
// The link state the interface sees: its JSON, the "reading://link" event and
// the one way the stream thread changes the stored status.

#include <string>
#include <string_view>

#include "commands/desktop_handle.hpp"
#include "lib/guarded.hpp"
#include "lib/states.hpp"

namespace mirl::desktop::sync_watch {

inline constexpr std::string_view kLinkEvent = "reading://link";

// {"state":"idle","retry_in":0,"error":null}
std::string serialize_sync_status(const SyncLinkStatus& status);

// Sends "reading://link" with the status.
void emit_sync_link(const commands::DesktopHandle& handle, const SyncLinkStatus& status);

// The event first, then the store; a poisoned status lock skips the store
// without a word: the event has gone out all the same.
void publish_link_status(const commands::DesktopHandle& handle, Guarded<SyncLinkStatus>& stored,
                         const SyncLinkStatus& status);

}  // namespace mirl::desktop::sync_watch
