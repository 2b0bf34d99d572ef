#include "scan/repository_scan.hpp"

#include <filesystem>
#include <system_error>

#include "mirl/text_hash.hpp"
#include "project_service.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

std::expected<ScanResult, std::string> scan_repository_files(AppState& app, bool markdown, bool comments,
                                                             const std::optional<std::string>& import_column,
                                                             const std::optional<std::string>& source) {
  auto selected = read_selected_source(app, source);
  if (!selected) return std::unexpected(std::move(selected.error()));

  fs::path root;
  {
    auto core = lock_backend(app);
    if (!core) return std::unexpected(std::move(core.error()));
    if (!(*core)->root) return std::unexpected(core_error_text(CoreError::simple(ErrorKind::NoProject)));
    root = *(*core)->root;
  }  // the walk runs without the lock; the base hash guards the later apply

  const scan::TaskKeys keys = scan::existing_task_keys(selected->file);
  std::error_code ec;
  fs::path source_abs = fs::absolute(selected->path, ec);
  source_abs = ec ? selected->path : source_abs.lexically_normal();

  ScanResult result;
  result.report = scan::scan_tree(root, markdown, comments, keys, source_abs);

  const auto& r = result.report;
  if (import_column && (!r.loose_checkboxes.empty() || !r.code_comments.empty())) {
    auto proposed = scan::render_scan_import(selected->file, r, *import_column);
    if (!proposed) return std::unexpected(core_error_text(proposed.error()));
    const std::string& current = selected->file.text;
    std::string text = std::move(*proposed);
    const std::string right = text;
    auto proposal = rewrite_proposal(current, right, std::move(text), text_hash(current));
    if (!proposal) return std::unexpected(std::move(proposal.error()));
    result.rewrite = std::move(*proposal);
  }
  return result;
}

std::expected<ScanResult, std::string> run_repository_scan(AppState& app, bool markdown, bool comments,
                                                           const std::optional<std::string>& import_column,
                                                           const std::optional<std::string>& source) {
  return scan_repository_files(app, markdown, comments, import_column, source);
}

}  // namespace mirl::desktop
