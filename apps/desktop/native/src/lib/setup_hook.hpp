#pragma once
// The set-up hook that runs once the windows exist, the start-up facts that
// `desktop_status` reports, and the quick-capture shortcut's handler.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/desktop_handle.hpp"

namespace mirl::desktop {

inline constexpr std::string_view kCaptureAccelerator = "<Ctrl><Shift>space";
inline constexpr std::string_view kShortcutFailurePrefix =
    "全局快捷键 Ctrl+Shift+Space 注册失败，可能已被其他应用占用：";

struct ShortcutStatus {
  enum class State : std::uint8_t { Pending, Registered, Error };
  State state = State::Pending;
  std::string message;  // with Error
  bool operator==(const ShortcutStatus&) const = default;
};

struct DesktopStatus {
  std::optional<std::uint64_t> startup_ms;
  ShortcutStatus shortcut_status;
  bool operator==(const DesktopStatus&) const = default;
};

// `startup_status` of the application state.
struct StatusSlot {
  std::mutex mu;
  DesktopStatus status;
  bool poisoned = false;  // a holder failed while holding it; never cleared
};

// {"startup_ms":N|null,"shortcut_status":{"status":"pending"|"registered"|"error"[,"message":"…"]}}
std::string desktop_status_json(const DesktopStatus& status);

// The body of the command `desktop_status`.
std::expected<std::string, std::string> desktop_status(StatusSlot& slot);

class ShortcutPort {
 public:
  virtual ~ShortcutPort() = default;
  // Registers the accelerator; the error is the platform's text.
  virtual std::expected<void, std::string> register_shortcut(std::string_view accelerator) = 0;
};

class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;
};

// What the hook works with. The three steps after the status are callbacks,
// so the shell and the headless runner each give their own.
struct SetupServices {
  ShortcutPort* shortcut = nullptr;
  StatusSlot* status = nullptr;
  std::chrono::steady_clock::time_point start;
  std::function<void()> reopen_last_project;       // opens it and starts its watcher
  std::function<void()> start_agent_feed_watcher;  // nothing when there is no store
  std::function<void()> start_token_refresh;
};

// Registers the shortcut, records the start-up facts, reopens the last
// project, starts the agent-feed watcher and the token refresh, then raises
// "desktop://ready". Its only error: "desktop status lock is poisoned".
std::expected<void, std::string> setup_desktop(const commands::DesktopHandle& handle, const SetupServices& services);

enum class KeyState : std::uint8_t { Pressed, Released };

// Shows and focuses the capture window on a press; failures become
// "desktop://shortcut-error".
void show_capture_window(const commands::DesktopHandle& handle, WindowPort& windows, KeyState key);

}  // namespace mirl::desktop
