#pragma once
// What the file-system watcher reports, and the filter that decides whether
// a report concerns a watch target.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mirl::desktop::watch {

enum class EventKind : std::uint8_t {
  Any,
  AccessCloseWrite,  // closed after writing
  AccessOther,       // any other access (opened, closed without writing, read)
  CreateFile,
  CreateFolder,
  CreateOther,
  ModifyData,
  ModifyMetadata,
  ModifyName,  // a rename, either side
  ModifyOther,
  RemoveFile,
  RemoveFolder,
  RemoveOther,
  Other,
};

bool is_access(EventKind k);

struct FsEvent {
  EventKind kind = EventKind::Other;
  std::vector<std::filesystem::path> paths;  // absolute, formed from the watched folder
  bool rescan = false;  // events may have been lost
  bool operator==(const FsEvent&) const = default;
};

enum class PathType : std::uint8_t { Missing, Folder, Other };

// Metadata of a path at this moment, following links.
using StatFn = std::function<PathType(const std::filesystem::path&)>;
PathType stat_following_links(const std::filesystem::path& p);

// Folder names below the target whose contents never concern it.
bool is_ignored_folder_name(std::string_view name);

// Whether `event` concerns `target`. `sources` are the absolute paths of the
// project's current task sources: each counts whatever its name.
bool event_concerns_path(const FsEvent& event, const std::filesystem::path& target,
                         const std::vector<std::filesystem::path>& sources, const StatFn& stat = stat_following_links);

}  // namespace mirl::desktop::watch
