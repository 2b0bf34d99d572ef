#include "lib/setup_hook.hpp"

#include <limits>

#include "mirl/json.hpp"

namespace mirl::desktop {

namespace {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::duration<long double, std::milli>>(d).count();
  // Casting a value outside the integer's range is undefined, so both ends are clamped first. The
  // cast then drops the fraction: 12.9 ms gives 12.
  if (ms <= 0) return 0;
  if (ms >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string desktop_status_json(const DesktopStatus& status) {
  std::string out = "{\"startup_ms\":";
  out += status.startup_ms ? std::to_string(*status.startup_ms) : "null";
  out += ",\"shortcut_status\":{\"status\":";
  switch (status.shortcut_status.state) {
    case ShortcutStatus::State::Pending: out += "\"pending\""; break;
    case ShortcutStatus::State::Registered: out += "\"registered\""; break;
    case ShortcutStatus::State::Error:
      out += "\"error\",\"message\":";
      out += json::quoted(status.shortcut_status.message);
      break;
  }
  out += "}}";
  return out;
}

std::expected<std::string, std::string> desktop_status(StatusSlot& slot) {
  DesktopStatus copy;
  {
    std::lock_guard lock(slot.mu);
    if (slot.poisoned) return std::unexpected(std::string("desktop status lock is poisoned"));
    // Only the copy needs the lock; the JSON is built after its release.
    copy = slot.status;
  }
  return desktop_status_json(copy);
}

std::expected<void, std::string> setup_desktop(const commands::DesktopHandle& handle, const SetupServices& s) {
  ShortcutStatus shortcut;
  if (auto r = s.shortcut->register_shortcut(kCaptureAccelerator); r) {
    shortcut.state = ShortcutStatus::State::Registered;
  } else {
    // A refused shortcut does not stop start-up: the text is kept for desktop_status and also
    // emitted at once.
    shortcut.state = ShortcutStatus::State::Error;
    shortcut.message = std::string(kShortcutFailurePrefix) + r.error();
    handle.emit("desktop://shortcut-error", json::quoted(shortcut.message));
  }
  // Measured before the last project reopens, which may be slow.
  const std::uint64_t startup_ms = elapsed_ms(s.start);
  {
    std::lock_guard lock(s.status->mu);
    if (s.status->poisoned) return std::unexpected(std::string("desktop status lock is poisoned"));
    s.status->status.startup_ms = startup_ms;
    s.status->status.shortcut_status = std::move(shortcut);
  }
  if (s.reopen_last_project) s.reopen_last_project();
  if (s.start_agent_feed_watcher) s.start_agent_feed_watcher();
  if (s.start_token_refresh) s.start_token_refresh();
  // Raised last, after the callbacks have returned, with the same figure that desktop_status
  // reports.
  handle.emit("desktop://ready", std::to_string(startup_ms));
  return {};
}

void show_capture_window(const commands::DesktopHandle& handle, WindowPort& windows, KeyState key) {
  if (key == KeyState::Released) return;
  std::string message;
  // Each step runs only if the one before it succeeded, so one press reports at most one error.
  if (!windows.exists("capture")) {
    message = "capture window is unavailable";
  } else if (auto shown = windows.show("capture"); !shown) {
    message = shown.error();
  } else if (auto focused = windows.focus("capture"); !focused) {
    message = focused.error();
  }
  if (!message.empty()) handle.emit("desktop://shortcut-error", json::quoted(message));
}

}  // namespace mirl::desktop
