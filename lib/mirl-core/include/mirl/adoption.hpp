#pragma once
// Adopting an unmanaged checklist as a task file, and setting up the columns
// of a managed source. Each apply is guarded by its base hash and re-reads
// under the file's advisory lock, and leaves exactly one restore point.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/column_setup.hpp"
#include "mirl/error.hpp"
#include "mirl/history.hpp"
#include "mirl/loading.hpp"
#include "mirl/parse.hpp"

namespace mirl::project {

// Largest text a column set-up may write: the read limit of a source.
inline constexpr std::uint64_t kColumnSetupResultLimit = kSourceReadLimit;
// What the reads of one apply may take together.
inline constexpr std::uint64_t kApplyReadBudget = 16777216;

struct AdoptionPreview {
  std::string source_path;
  std::string base_hash;  // content_hash_hex of the current text
  history::TextDiff diff;
  std::string proposed;
  bool operator==(const AdoptionPreview&) const = default;
};

struct ColumnSetupOptions {
  std::string source_path;
  std::string base_hash;
  std::vector<column_setup::ColumnHeadingOption> headings;
  bool configured = false;  // the frontmatter already declares a column
  bool operator==(const ColumnSetupOptions&) const = default;
};

// The text with a "mirl-spec" frontmatter and a stable ID on every task; the
// IDs depend only on the text and `loose`, so preview and apply agree.
Result<std::string> backfill_stable_ids(std::string_view text, bool loose);

Result<AdoptionPreview> preview_adopt_source(const DesktopCore& core, const std::string& path, bool loose);
Result<desktop::Snapshot> adopt_source(const DesktopCore& core, const std::string& path, const std::string& base_hash,
                                       bool loose);

// The adoption-view task file of a managed source.
Result<parse::TaskFile> require_managed_source(const DesktopCore& core, const std::string& path, bool need_writable);

Result<ColumnSetupOptions> source_column_setup_options(const DesktopCore& core, const std::string& path);
Result<column_setup::ColumnSetupProposal> preview_source_column_setup(
    const DesktopCore& core, const std::string& path, const column_setup::ColumnSetupSelection& selection);
Result<desktop::Snapshot> apply_column_setup_to_source(const DesktopCore& core, const std::string& path,
                                                       const std::string& base_hash,
                                                       const column_setup::ColumnSetupSelection& selection);

}  // namespace mirl::project
