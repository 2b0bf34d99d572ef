#pragma once
// The line diff's inner parts, for its tests and benchmarks.

#include <cstdint>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/history.hpp"

namespace mirl::history::detail {

// Work the aligned diff may spend on one call, in table cells. Every pair
// whose uncommon middle the table diff accepted fits well inside it.
inline constexpr std::uint64_t kDiffWorkCells = std::uint64_t{1} << 27;
// Cells the aligned diff may hold at once (kept rows of its band).
inline constexpr std::uint64_t kDiffHeldCells = std::uint64_t{1} << 24;

// The table diff that previews ran before: common leading and trailing lines
// set aside, then one (n + 1) x (m + 1) table over the rest, refused with
// kDiffBudgetExceeded at kDiffCellBudget cells. The reference the aligned
// diff must agree with wherever this one runs.
Result<TextDiff> table_diff_lines(std::string_view left, std::string_view right);

// diff_lines with its work bound given: past `work_cells` the middle falls
// back to lines that occur once on each side as anchors.
TextDiff diff_lines_within(std::string_view left, std::string_view right, std::uint64_t work_cells);

}  // namespace mirl::history::detail
