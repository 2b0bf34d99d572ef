#pragma once
// The task sources of a project folder: path rules, write safety and
// discovery.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/parse.hpp"

namespace mirl::project {

// ---- Source paths and write safety ------------------------------------------
// Paths from the interface are relative, "/"-joined, without "." or "..";
// they resolve against the canonical project root and links are refused.

// Largest number of side paths (".mirl" and the lock file) one write check
// examines.
inline constexpr std::size_t kWriteMetadataLimit = 10000;

// The canonical path of the regular file `relative` names under `root`.
Result<std::filesystem::path> resolve_source_path(const std::optional<std::filesystem::path>& root,
                                                  std::string_view relative);

// `path` relative to `root`, components joined by "/".
Result<std::string> check_within_root(const std::filesystem::path& root, const std::filesystem::path& path);

// Refuses a path any prefix of which is a symbolic link.
Result<void> check_no_symlink_components(const std::filesystem::path& path);

// The side paths a write touches (".mirl" beside the source, its lock file)
// hold no link and stay within the traversal limit.
Result<void> safe_write_path(const std::filesystem::path& source);

// safe_write_path passes and neither the file nor its folder is read-only.
bool is_source_writable(const std::filesystem::path& source);

// ---- end of source paths ----------------------------------------------------

// ---- Adoption view ------------------------------------------------------------

// A text as the task file it becomes once a frontmatter with "mirl-spec" is
// made sure of; `already_managed` when nothing had to change and every task
// has a stable ID.
struct AdoptionView {
  parse::TaskFile file;
  bool already_managed = false;
};

Result<AdoptionView> insert_frontmatter(std::string_view text);

// FNV-1a 64 of the bytes as 16 lowercase hexadecimal digits.
std::string content_hash_hex(std::string_view text);

// ---- end of adoption view -----------------------------------------------------

// ---- Task source discovery --------------------------------------------------
// Finds the Markdown files of a project that hold or could hold tasks, reads
// each within fixed limits and classifies it. Read-only.

inline constexpr std::size_t kWalkEntryLimit = 10000;
inline constexpr std::size_t kSourceCountLimit = 256;
inline constexpr std::uint64_t kSourceReadLimit = 2097152;       // 2 MiB
inline constexpr std::uint64_t kDiscoveryReadBudget = 16777216;  // 16 MiB
inline constexpr std::size_t kFrontmatterSniffBytes = 1024;
inline constexpr std::size_t kPreviewBytes = 16384;

// One discovered source as the interface sees it (field order is the JSON's).
struct TaskSource {
  std::string path;    // relative to the root, "/"-joined
  std::string status;  // "managed", "unmanaged" or "error"
  bool writable = false;
  std::string preview;
  bool preview_truncated = false;
  std::uint64_t loose_candidates = 0;
  bool loose = false;
  std::optional<std::string> error;
  std::string revision;  // content_hash_hex of the bytes read; "" when unread
  std::uint64_t task_count = 0;
  parse::CompletionPolicy completion_policy = parse::CompletionPolicy::Normal;
  bool operator==(const TaskSource&) const = default;
};

// A source with what the board needs from it: the text as read and the task
// file of its adoption view. Both absent for a source in error.
struct DiscoveredSource {
  TaskSource source;
  std::optional<std::string> text;
  std::optional<parse::TaskFile> file;
};

struct SourceDiscovery {
  std::vector<DiscoveredSource> sources;  // ascending byte order of path
  std::vector<std::string> warnings;      // in the order they arose
};

// `fixed_source` (relative to root) is the one file of a project opened as a
// single file; then nothing is walked.
Result<SourceDiscovery> discover_sources(const std::optional<std::filesystem::path>& root,
                                         const std::optional<std::string>& fixed_source = std::nullopt);

// Reads a whole source as UTF-8 within the 2 MiB limit and what is left of
// `budget`, which it decreases by the bytes read.
Result<std::string> read_source_within_limits(const std::filesystem::path& path, std::uint64_t& budget);

// Refuses a text that, written as a source, would be over the 2 MiB read
// limit: no read would take it back, and the board would be lost with it.
// Every write of a source checks before it records a restore point.
Result<void> check_source_write_size(std::string_view text);

// Plain bullet items become open tasks ("- x" -> "- [ ] x"); everything else,
// line endings included, is kept.
std::string convert_loose_items(std::string_view text);

// Shows a read source with its bullet items taken as tasks. Not writable.
void mark_source_loose(DiscoveredSource& entry);

// Deterministic rendering of every field, hashed into the snapshot revision.
std::string debug_task_source(const std::vector<TaskSource>& sources);

// ---- end of task source discovery -------------------------------------------

}  // namespace mirl::project
