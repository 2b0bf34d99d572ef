#pragma once
// The history journal of restore points beside a task file, and the line diff
// that previews a change against it.
//
// Layout: P/.mirl/history/index.jsonl (one entry per line), the blobs
// P/.mirl/history/v000001.snap onwards, and P/.mirl/.gitignore ("*\n"). The
// journal is shared with other programs, so names, key order and the number
// and time formats are fixed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"

namespace mirl::history {

// One restore point; the fields in the order of the keys of an index line.
struct HistoryEntry {
  std::uint64_t version = 0;
  std::string at;
  std::string file;
  std::string op;
  std::uint64_t bytes = 0;
  std::string blob;

  bool operator==(const HistoryEntry&) const = default;
};

using HistoryTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using HistoryClock = std::function<HistoryTime()>;

// The most the index and one snapshot are read into memory; a larger file is
// refused as unreadable. A snapshot holds a task file as it was, which may be
// past the read limit of a source.
inline constexpr std::uint64_t kHistoryIndexReadLimit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kHistorySnapshotReadLimit = std::uint64_t{64} << 20;

// P/MIRL.md -> P/.mirl/history; a path without a parent uses ".".
std::filesystem::path history_dir_for(const std::filesystem::path& task_path);
std::filesystem::path history_index_path(const std::filesystem::path& history_dir);

// "v" + at least six digits + ".snap".
std::string history_blob_name(std::uint64_t version);

// The task path's file name, or "MIRL.md" when it has none or it is not UTF-8.
std::string history_file_name(const std::filesystem::path& task_path);

// UTC as YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when not
// zero (the fewest that are exact), then "+00:00".
std::string format_history_time(HistoryTime t);

// Appends the fraction of a second with 3, 6 or 9 digits, the fewest that
// keep it exact; nothing for a whole second.
void append_time_fraction(std::string& out, std::uint32_t ns);

// The compact index line with its closing "\n".
std::string history_index_line(const HistoryEntry& entry);

// Creates the history folder and, when missing, its parent's ".gitignore";
// temporaries writers that are gone left beside it are removed either way.
Result<void> ensure_history_gitignore(const std::filesystem::path& history_dir);

// Valid entries ascending by version (stable). A missing index is empty; an
// index that cannot be read is Io for its path. Invalid lines are skipped.
Result<std::vector<HistoryEntry>> read_history_index(const std::filesystem::path& history_dir);

// Appends one line and syncs it. A last line left without "\n" is ended first,
// in the same write, so the two entries do not join.
Result<void> append_history_entry(const std::filesystem::path& history_dir, const HistoryEntry& entry);

// The version the next restore point takes: one more than the highest of every
// version in `index` and every n of a "v<digits>.snap" in the folder, so no
// blob is ever replaced. Refused when the highest is already the largest.
// Every writer of restore points takes its number from here, under the index lock.
Result<std::uint64_t> next_history_version(const std::filesystem::path& history_dir,
                                           const std::vector<HistoryEntry>& index);
// The same over every valid line of the index, read without building the
// whole list: the highest version may stand anywhere in it. Both remove, in
// the same pass over the folder, the temporary files of writers that are
// gone (io::remove_stale_temporaries).
Result<std::uint64_t> next_history_version(const std::filesystem::path& history_dir);

// Writes a snapshot atomically, under the index lock, once next_history_version
// has cleared the folder.
Result<void> write_history_snapshot(const std::filesystem::path& blob, std::string_view bytes);

// Records the task file's current bytes as a new restore point. A task file
// that cannot be read is its Io error, and nothing is created.
Result<HistoryEntry> record_history_version(const std::filesystem::path& history_dir,
                                            const std::filesystem::path& task_path, std::string_view op);
Result<HistoryEntry> record_history_version(const std::filesystem::path& history_dir,
                                            const std::filesystem::path& task_path, std::string_view op,
                                            const HistoryClock& now);

// Entries of the task file's name, ascending by version.
Result<std::vector<HistoryEntry>> list_history(const std::filesystem::path& history_dir,
                                               const std::filesystem::path& task_path);
// The first entry of the sorted index with that version.
Result<HistoryEntry> find_history_entry(const std::filesystem::path& history_dir, std::uint64_t version);
// The stored text of a version (its blob must be a plain file name).
Result<std::string> read_history_blob(const std::filesystem::path& history_dir, std::uint64_t version);
// The stored text of a version that belongs to this task file.
Result<std::string> load_history_version(const std::filesystem::path& history_dir,
                                         const std::filesystem::path& task_path, std::uint64_t version);

// ---- Line diff of previews ----

enum class DiffKind : std::uint8_t { Context, Added, Removed };

struct DiffHunk {
  std::optional<std::uint64_t> left_line;   // 1-based; none for an added line
  std::optional<std::uint64_t> right_line;  // 1-based; none for a removed line
  DiffKind kind = DiffKind::Context;
  std::string text;  // without its line ending

  bool operator==(const DiffHunk&) const = default;
};

struct TextDiff {
  std::vector<DiffHunk> hunks;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;

  bool operator==(const TextDiff&) const = default;
};

// The column set-up's preview budget: the product of the line counts of its
// two texts, each plus one, stays below this.
inline constexpr std::uint64_t kDiffCellBudget = 4'000'001;
inline constexpr std::string_view kDiffBudgetExceeded = "当前文件超过安全差异预览预算，请先缩小来源文件后重试。";

// Lines split after each "\n" (a "\r" before it dropped); a final line without
// an ending counts; the empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

// Longest-common-subsequence alignment of whole lines, removals before
// additions, as the full table's walk gives it. Common leading and trailing
// lines are set aside first; the rest costs time in proportion to its lines
// times its changes. Never fails: a pair whose alignment would cost more than
// a fixed bound pairs its lines that occur once on each side and aligns the
// stretches between them.
Result<TextDiff> diff_lines(std::string_view left, std::string_view right);

}  // namespace mirl::history
