#pragma once
// The Linux desktop shell: one WebKitGTK web context, the windows of the
// configuration, the three URI schemes, the page bridge, events, the global
// shortcut, the system opener, the clipboard and the open dialog.

#include "mirl/desktop/config/app_context.hpp"
#include "platform/clipboard.hpp"
#include "platform/event_hub.hpp"
#include "platform/ports.hpp"
#include "platform/web_image.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirl::desktop::platform {

// A command's answer: its JSON result, or its error text.
using CommandResult = std::expected<std::string, std::string>;
// Called exactly once, from any thread.
using Responder = std::function<void(CommandResult)>;
// The application's own commands: name, window label, arguments as JSON text.
using Dispatch =
    std::function<void(const std::string& label, const std::string& command, const std::string& args_json, Responder)>;


struct HostOptions {
  std::optional<std::filesystem::path> home;
  // Lets WebKitWebDriver drive "main" (end-to-end tests only).
  bool automation = false;
  // The folder the open dialog starts in, asked at each opening; none leaves
  // GTK's own choice.
  std::function<std::optional<std::filesystem::path>()> dialog_folder;
  // Serves the image scheme of the bridged windows; none refuses every image.
  ImageFetch fetch_image;
};

// The CLIPBOARD selection through GTK; GTK must be initialised. Reads wait in
// a nested loop for the owner's answer, so they belong on the main thread (as
// the immediate commands run); writes are taken on the main loop.
std::unique_ptr<ClipboardPort> gtk_clipboard();

class DesktopHost {
 public:
  // GTK must be initialised. `ctx` must outlive the host.
  DesktopHost(const config::ApplicationContext& ctx, HostOptions options, Dispatch dispatch);
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Creates every window of the configuration that has `create` set, but
  // those labelled in `later`.
  void create_windows(const std::vector<std::string>& later = {});
  // Creates the configured window of that label when it is not there yet;
  // false when the configuration has none.
  bool create_window(const std::string& label);

  EventHub& events();
  OpenerPort& opener();
  WindowPort& windows();
  ClipboardPort& clipboard();

  // Binds a system-wide key (keybinder syntax); `on_press` gets the key
  // event's time. The error is the text shown after the registration message.
  std::expected<void, std::string> register_shortcut(const std::string& accelerator,
                                                     std::function<void(std::uint32_t)> on_press);

  // Shows the window and gives it the focus with the given event time.
  std::expected<void, std::string> present_window(const std::string& label, std::uint32_t time);
  bool window_exists(const std::string& label) const;

  // Runs the GTK loop until the last window is destroyed.
  void run();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirl::desktop::platform
