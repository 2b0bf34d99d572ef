/*
 * Starts the default handler for a URI and, on failure, copies GLib's message before freeing the
 * error that owns it.
 */
#include "platform/gio_opener.hpp"

#include <gio/gio.h>

namespace mirl::desktop::platform {

std::expected<void, std::string> GioOpener::launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return std::unexpected(std::move(text));
}

}  // namespace mirl::desktop::platform
