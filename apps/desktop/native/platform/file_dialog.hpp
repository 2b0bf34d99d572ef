#pragma once
// The page's open dialog on its own: the GTK file chooser with the page's
// options, apart from the windows and the bridge that call it.

#include "platform/desktop_host.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

namespace mirl::desktop::platform {

// Shows GTK's native chooser over `parent` for the page's options (directory,
// multiple, title, filters) and answers once: the chosen path, the chosen
// paths when `multiple`, or null when the person cancels.
void open_file_dialog(GtkWindow* parent, const std::string& args_json,
                      const std::optional<std::filesystem::path>& start_folder, Responder respond);

}  // namespace mirl::desktop::platform
