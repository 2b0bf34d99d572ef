#pragma once
// A directory walker that honours ignore files the way git reads them, also
// outside a repository. Links are never followed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::util {

enum class EntryKind : std::uint8_t { Directory, File, Symlink, Other };

struct WalkEntry {
  std::string path;  // the absolute root joined with the relative path
  std::size_t depth = 0;  // 0 for the root
  EntryKind kind = EntryKind::Other;

  std::string_view name() const;
  bool is_dir() const { return kind == EntryKind::Directory; }
};

// Either an entry or a walk error with its text.
struct WalkItem {
  bool is_error = false;
  WalkEntry entry;    // when !is_error
  std::string error;  // when is_error
};

enum class WalkControl : std::uint8_t { Continue, Stop };

struct WalkOptions {
  std::filesystem::path root;
  // Per-folder ignore file names, lowest precedence first (".gitignore",
  // ".ignore"): in one folder a later name overrides an earlier one.
  std::vector<std::string> ignore_files;
  bool git_exclude = false;      // the repository's info/exclude
  bool global_excludes = false;  // the user's global excludes file
  // Also read the ignore files of the folders above the root, up to the top of
  // the repository holding it (to "/" outside one).
  bool parent_ignores = false;
  bool skip_hidden = false;  // names starting with "."
  // Byte order within each folder, folders entered where they sort.
  bool sorted = false;
  // False drops an entry below the root and everything under it.
  std::function<bool(const WalkEntry&)> filter;
};

// The settings shared by discovery and the repository scan: every ignore
// file, the parents' too, hidden entries skipped.
WalkOptions standard_walk_options(std::filesystem::path root);

// Yields the root first, then entries (pre-order) and walk errors. Stops when
// the visitor says so.
void walk(const WalkOptions& options, const std::function<WalkControl(const WalkItem&)>& visit);

}  // namespace mirl::util
