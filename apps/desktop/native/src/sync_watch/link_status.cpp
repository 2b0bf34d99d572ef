/*
 * Turns a link status into the JSON text the interface reads, sends it as an event and, for the
 * stream thread, stores it too. Serialising is the common step, so the event and the status query
 * give the same shape. Only the store takes the status lock.
 */
#include "sync_watch/link_status.hpp"

#include "mirl/json.hpp"

namespace mirl::desktop::sync_watch {

namespace {

std::string_view link_state_name(SyncLinkStatus::State state) {
  switch (state) {
    case SyncLinkStatus::State::Idle:
      return "idle";
    case SyncLinkStatus::State::Connecting:
      return "connecting";
    case SyncLinkStatus::State::Online:
      return "online";
    case SyncLinkStatus::State::Offline:
      return "offline";
  }
  return "idle";
}

}  // namespace

std::string serialize_sync_status(const SyncLinkStatus& status) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("state").string(link_state_name(status.state));
  w.key("retry_in").uinteger(status.retry_in);
  w.key("error").optional_string(status.error);
  w.end_object();
  return out;
}

void emit_sync_link(const commands::DesktopHandle& handle, const SyncLinkStatus& status) {
  handle.emit(kLinkEvent, serialize_sync_status(status));
}

void publish_link_status(const commands::DesktopHandle& handle, Guarded<SyncLinkStatus>& stored,
                         const SyncLinkStatus& status) {
  // Sent before the lock is taken, so a status query may still answer the previous state here.
  emit_sync_link(handle, status);
  if (auto guard = stored.lock()) **guard = status;
}

}  // namespace mirl::desktop::sync_watch
