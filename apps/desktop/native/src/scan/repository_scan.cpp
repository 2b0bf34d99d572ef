/*
 * Scans a project for loose checkboxes and code comments and, when an import column is named,
 * returns the proposed new text of the task file with the report. A folder project has its task
 * file chosen during the walk, so one walk serves both purposes; otherwise the file is chosen and
 * read first and the walk follows. The app state is locked for short looks at the project, never
 * across the walk, so the project can change in between and is checked again. Both ways end in
 * with_scan_import.
 */
#include "scan/repository_scan.hpp"

#include <filesystem>
#include <system_error>

#include "mirl/text_hash.hpp"
#include "project_loading.hpp"
#include "project_service.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

namespace {

// The import proposal of the findings into `import_column` of the selected file.
std::expected<ScanResult, std::string> with_scan_import(ScanResult result, const parse::TaskFile& file,
                                                        const std::optional<std::string>& import_column) {
  // Without a column, or with nothing found, the report goes back with no proposal added. An error
  // in making the proposal fails the whole scan, report included.
  const auto& r = result.report;
  if (import_column && (!r.loose_checkboxes.empty() || !r.code_comments.empty())) {
    auto proposed = scan::render_scan_import(file, r, *import_column);
    if (!proposed) return std::unexpected(core_error_text(proposed.error()));
    const std::string& current = file.text;
    std::string text = std::move(*proposed);
    // A copy, because `text` is moved away in the very call that also needs it for comparison. The
    // hash is of the text as it was read, the state that the proposal builds on.
    const std::string right = text;
    auto proposal = rewrite_proposal(current, right, std::move(text), text_hash(current));
    if (!proposal) return std::unexpected(std::move(proposal.error()));
    result.rewrite = std::move(*proposal);
  }
  return result;
}

// A project opened as a folder: the walk that finds the source serves the
// scan too. None when the project changed before the source was chosen.
std::optional<std::expected<ScanResult, std::string>> scan_folder_project(
    AppState& app, const fs::path& root, bool markdown, bool comments, const std::optional<std::string>& import_column,
    const std::optional<std::string>& source) {
  // The callback below can answer just true or false, so its reason, its chosen file and the sign
  // of a changed project leave through these three.
  std::optional<std::string> failure;
  std::optional<SelectedSource> selected;
  bool changed = false;
  const auto choose = [&](Result<project::SourceDiscovery> discovery, scan::ScanSource& out) {
    fs::path path;
    {
      auto core = lock_backend(app);
      if (!core) {
        failure = std::move(core.error());
        return false;
      }
      // The root was copied under an earlier lock. Another root, or a source set since then, means
      // that this walk belongs to a project no longer open in that form.
      if ((*core)->root != root || (*core)->source) {
        changed = true;
        return false;
      }
      // A failed discovery takes the same way out as a failed choice. The choice reads the app
      // state, so it has to happen inside the lock.
      auto chosen = discovery ? writable_source_path(**core, source, *discovery)
                              : Result<fs::path>(std::unexpected(std::move(discovery.error())));
      if (!chosen) {
        failure = core_error_text(chosen.error());
        return false;
      }
      path = std::move(*chosen);
    }  // the file is read without the lock, as a chosen source always is
    auto file = read_task_file(path);
    if (!file) {
      failure = core_error_text(file.error());
      return false;
    }
    // `path` and `file` are moved from here, so the keys and the path are taken from `selected`.
    // It also outlives the callback, for the import proposal after the walk.
    selected = SelectedSource{std::move(path), std::move(*file)};
    out.keys = scan::existing_task_keys(selected->file);
    out.path = selected->path;
    return true;
  };
  auto report = scan::scan_tree_choosing_source(root, markdown, comments, choose);
  // Tested before the report: a changed project records no failure text, and would otherwise come
  // out as an error with an empty message instead of a second try.
  if (changed) return std::nullopt;
  if (!report) return std::unexpected(failure.value_or(std::string()));
  ScanResult result;
  result.report = std::move(*report);
  // `selected` is filled just before the callback returns true, and this line relies on that
  // having happened.
  return with_scan_import(std::move(result), selected->file, import_column);
}

}  // namespace

std::expected<ScanResult, std::string> scan_repository_files(AppState& app, bool markdown, bool comments,
                                                             const std::optional<std::string>& import_column,
                                                             const std::optional<std::string>& source) {
  {
    // Copied out so that the lock is gone before the folder scan starts, whose callback locks the
    // same state again.
    std::optional<fs::path> folder;
    {
      auto core = lock_backend(app);
      if (!core) return std::unexpected(std::move(core.error()));
      if ((*core)->root && !(*core)->source) folder = *(*core)->root;
    }
    if (folder) {
      // Two layers: a value here is final, even when it holds an error. None means that the
      // project changed, and the scan goes on below with the state as it is now.
      if (auto done = scan_folder_project(app, *folder, markdown, comments, import_column, source)) {
        return std::move(*done);
      }
    }  // else a project opened as one file (nothing to walk for it) or none
  }

  auto selected = read_selected_source(app, source);
  if (!selected) return std::unexpected(std::move(selected.error()));

  fs::path root;
  {
    auto core = lock_backend(app);
    if (!core) return std::unexpected(std::move(core.error()));
    // Looked up anew, because the project may have been closed since the source was read.
    if (!(*core)->root) return std::unexpected(core_error_text(CoreError::simple(ErrorKind::NoProject)));
    root = *(*core)->root;
  }  // the walk runs without the lock; the base hash guards the later apply

  const scan::TaskKeys keys = scan::existing_task_keys(selected->file);
  std::error_code ec;
  // The error-code form does not throw for a path that can't be resolved; the path is then used as
  // given. Otherwise it is tidied by its text alone, so "/repo/./a/../tasks.md" becomes
  // "/repo/tasks.md" and symbolic links are not followed.
  fs::path source_abs = fs::absolute(selected->path, ec);
  source_abs = ec ? selected->path : source_abs.lexically_normal();

  ScanResult result;
  result.report = scan::scan_tree(root, markdown, comments, keys, source_abs);
  return with_scan_import(std::move(result), selected->file, import_column);
}

std::expected<ScanResult, std::string> run_repository_scan(AppState& app, bool markdown, bool comments,
                                                           const std::optional<std::string>& import_column,
                                                           const std::optional<std::string>& source) {
  return scan_repository_files(app, markdown, comments, import_column, source);
}

}  // namespace mirl::desktop
