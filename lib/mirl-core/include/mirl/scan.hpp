#pragma once
// Repository scan: loose Markdown checkboxes and TODO/FIXME/HACK/XXX code
// comments, filtered against the tasks of the selected task file and
// rendered as new tasks for an import the user reviews.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/io.hpp"
#include "mirl/parse.hpp"
#include "mirl/project.hpp"

namespace mirl::scan {

using io::generate_stable_id;
using io::os_random_fill;
using io::RandomFill;

// Files larger than this are counted as skipped and not read.
inline constexpr std::size_t kScanFileLimit = 2 * 1024 * 1024;

struct LooseCheckboxFinding {
  std::string path;  // display path, "/"-separated
  std::uint64_t line = 0;  // 1-based
  std::string text;
  bool completed = false;

  bool operator==(const LooseCheckboxFinding&) const = default;
};

struct CodeCommentFinding {
  std::string path;
  std::uint64_t line = 0;
  std::string marker;  // "TODO", "FIXME", "HACK" or "XXX"
  std::string text;

  bool operator==(const CodeCommentFinding&) const = default;
};

struct ScanStats {
  std::uint64_t files_scanned = 0;
  std::uint64_t files_skipped = 0;
  std::uint64_t duplicates_filtered = 0;

  bool operator==(const ScanStats&) const = default;
};

struct ScanReport {
  std::vector<LooseCheckboxFinding> loose_checkboxes;
  std::vector<CodeCommentFinding> code_comments;
  ScanStats stats;
};

// Normalised task bodies of the selected task file; exact-text lookups.
using TaskKeys = std::unordered_set<std::string>;

// Comment leaders in the order they are tried; static storage.
using CommentLeaders = std::span<const std::string_view>;

// Extension "md" or "markdown", any ASCII case.
bool is_markdown_path(const std::filesystem::path& path);
// One of the 26 extensions of the language table, any ASCII case.
bool is_scannable_code_path(const std::filesystem::path& path);
// "#" for the shell-like languages, "--" and "/*" for sql and lua, else "//" and "/*".
CommentLeaders comment_leaders_for_path(const std::filesystem::path& path);

// `path` relative to `root` when under it (component-wise), else whole;
// lossy UTF-8 with "/" for every backslash.
std::string display_relative_path(const std::filesystem::path& root, const std::filesystem::path& path);

// Duplicate key: full lower-case mapping, every non-alphanumeric character a
// space, words joined by single spaces.
std::string normalize_scan_text(std::string_view text);

// Normalised bodies of every task of the file, with or without a stable ID.
TaskKeys existing_task_keys(const parse::TaskFile& file);

// Append findings of one file to `report`; findings whose normalised text is
// in `keys` are counted in duplicates_filtered instead.
void scan_markdown_checkboxes(std::string_view path, std::string_view text, const TaskKeys& keys, ScanReport& report);
void scan_code_comments(std::string_view path, std::string_view text, const TaskKeys& keys, ScanReport& report,
                        CommentLeaders leaders);

// The findings as new open tasks (tagged "#scan-md" / "#scan-todo" ..., each
// with a note line naming its origin) after the last line of the column's
// section, or at the end of the file when no column has that id. The result
// is read back: InvalidLine when the new tasks would not land in the column
// (an unclosed code fence, say). An empty report returns the text unchanged.
Result<std::string> render_scan_import(const parse::TaskFile& file, const ScanReport& report,
                                       std::string_view column_id, const RandomFill& fill = os_random_fill);

// Walks `root` (every ignore file, the parents' too, whether or not it is a
// repository; hidden entries skipped; links not followed) and scans each
// regular file: Markdown files for checkboxes when `markdown`, code files for
// comments when `comments`. The file at `source` is neither scanned nor
// counted. Findings come sorted by path, then line. `jobs` 0 picks a thread
// count; files are still reported as a sequential walk would.
ScanReport scan_tree(const std::filesystem::path& root, bool markdown, bool comments, const TaskKeys& keys,
                     const std::filesystem::path& source, unsigned jobs = 0);

// The task file a scan leaves out and the keys of its tasks.
struct ScanSource {
  std::filesystem::path path;  // one of the discovery's sources; empty leaves none out
  TaskKeys keys;
};
// Gets the project's discovery (as discover_sources(root) gives it) and fills
// in the source; false gives up the scan.
using ChooseScanSource = std::function<bool(Result<project::SourceDiscovery>, ScanSource&)>;

// scan_tree over a project folder whose source is chosen from its own
// discovery, one walk serving both: the same report scan_tree gives for the
// source and keys `choose` fills in. None when `choose` gives up.
std::optional<ScanReport> scan_tree_choosing_source(const std::filesystem::path& root, bool markdown, bool comments,
                                                    const ChooseScanSource& choose, unsigned jobs = 0);

}  // namespace mirl::scan
