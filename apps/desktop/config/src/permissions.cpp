#include "mirl/desktop/config/permissions.hpp"

#include <algorithm>

namespace mirl::desktop::config {

PermissionTable::PermissionTable(std::vector<PermissionEntry> entries) : entries_(std::move(entries)) {
  std::ranges::sort(entries_, {}, &PermissionEntry::command);
}

PermissionTable PermissionTable::granted() {
  // Only what the pages use. Emitting events or grabbing system-wide keys
  // from a page would let it forge events to the other window.
  const std::vector<std::string> windows{"capture", "main"};
  return PermissionTable({
      {"plugin:dialog|open", windows, true},
      {"plugin:event|listen", windows, true},
      {"plugin:event|unlisten", windows, true},
      {"plugin:window|hide", windows, true},
  });
}

std::expected<void, std::string> PermissionTable::check(std::string_view label, bool page_is_local,
                                                        std::string_view command) const {
  const auto it = std::ranges::lower_bound(entries_, command, {}, &PermissionEntry::command);
  if (it != entries_.end() && it->command == command && (page_is_local || !it->local_only) &&
      std::ranges::find(it->windows, label) != it->windows.end()) {
    return {};
  }
  std::string message = "command ";
  message.append(command).append(" not allowed on window ").append(label);
  return std::unexpected(std::move(message));
}

}  // namespace mirl::desktop::config
