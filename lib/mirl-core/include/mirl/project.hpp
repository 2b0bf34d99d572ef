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

}  // namespace mirl::project
