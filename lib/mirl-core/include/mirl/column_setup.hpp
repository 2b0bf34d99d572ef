#pragma once
// Column set-up of a task file without columns: the three default columns
// (optionally moving one task into "doing"), or chosen existing headings.
// Pure: proposals are computed, never written here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/history.hpp"
#include "mirl/parse.hpp"

namespace mirl::column_setup {

using history::TextDiff;

enum class ColumnSetupMode : std::uint8_t { Defaults, DefaultsAndStart, Existing };

struct ColumnHeadingSelection {
  std::string name;
  bool done = false;
  bool operator==(const ColumnHeadingSelection&) const = default;
};

// "defaults"; "defaults_and_start" with `task_id`; "existing" with `headings`.
struct ColumnSetupSelection {
  ColumnSetupMode mode = ColumnSetupMode::Defaults;
  std::string task_id;
  std::vector<ColumnHeadingSelection> headings;
  bool operator==(const ColumnSetupSelection&) const = default;
};

struct ColumnHeadingOption {
  std::string name;
  std::uint64_t line = 0;  // 1-based, in the whole file
  bool selectable = false;
  std::optional<std::string> reason;
  bool operator==(const ColumnHeadingOption&) const = default;
};

struct ProposedColumn {
  std::string id;
  std::string name;
  bool done = false;
  bool created = false;  // the rewrite appends its heading
  bool operator==(const ProposedColumn&) const = default;
};

struct ColumnSetupProposal {
  std::string source_path;
  std::string base_hash;  // FNV-1a 64 of the current text, 16 hex digits
  ColumnSetupSelection selection;
  std::vector<ProposedColumn> columns;
  std::string proposed;
  TextDiff diff;
  bool operator==(const ColumnSetupProposal&) const = default;
};

inline constexpr std::size_t kMaxChosenHeadings = 64;
inline constexpr std::size_t kMaxHeadingBytes = 512;
inline constexpr std::uint64_t kPreviewBudget = 4'000'001;

inline constexpr std::string_view kReasonNotPlain = "仅支持独立、单行且非空的 ## 二级标题。";
inline constexpr std::string_view kReasonDuplicate = "标题重名，无法唯一定位；请先重命名。";

// Every level-2 heading of the body, in file order. Never fails.
std::vector<ColumnHeadingOption> list_column_headings(const parse::TaskFile& file);

Result<ColumnSetupProposal> rewrite_column_setup(std::string_view source_path, const parse::TaskFile& file,
                                                 const ColumnSetupSelection& selection);

// Moves the open, column-less task with `task_id` into the "doing" section of
// an already set-up text; the moved text.
Result<std::string> move_task_into_doing(const parse::TaskFile& file, std::string_view task_id);

}  // namespace mirl::column_setup
