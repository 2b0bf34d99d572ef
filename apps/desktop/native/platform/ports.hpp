#pragma once
// What the opening and window commands need from the desktop, as small ports:
// GIO and GTK behind them in the program, in-memory ones in tests.

#include <expected>
#include <string>

namespace mirl::desktop::platform {

class OpenerPort {
 public:
  virtual ~OpenerPort() = default;
  // Hands a URI (http, https, mailto, tel or file) to the system's default
  // handler without waiting for it. The error is the system's text.
  virtual std::expected<void, std::string> launch_uri(const std::string& uri) = 0;
};

// The one in-application window for an agent host's session page.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual bool session_window_exists() = 0;
  virtual std::expected<void, std::string> create_session_window(const std::string& url, const std::string& title,
                                                                 int width, int height) = 0;
  virtual std::expected<void, std::string> navigate_session_window(const std::string& url) = 0;
  virtual std::expected<bool, std::string> session_window_minimized() = 0;
  virtual std::expected<void, std::string> unminimize_session_window() = 0;
  virtual std::expected<void, std::string> show_session_window() = 0;
  virtual std::expected<void, std::string> focus_session_window() = 0;
};

}  // namespace mirl::desktop::platform
