#pragma once
// Which host commands ("plugin:<group>|<command>") the pages may send. The
// application's own commands are not checked here.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::desktop::config {

struct PermissionEntry {
  std::string command;
  std::vector<std::string> windows;  // exact labels
  bool local_only = true;
};

class PermissionTable {
 public:
  PermissionTable() = default;
  explicit PermissionTable(std::vector<PermissionEntry> entries);

  // The granted set: hide the own window, the open dialog, and listening to
  // events, for "main" and "capture", local pages only.
  static PermissionTable granted();

  // Ok, or "command {command} not allowed on window {label}".
  std::expected<void, std::string> check(std::string_view label, bool page_is_local,
                                         std::string_view command) const;

  const std::vector<PermissionEntry>& entries() const { return entries_; }

 private:
  std::vector<PermissionEntry> entries_;  // sorted by command
};

}  // namespace mirl::desktop::config
