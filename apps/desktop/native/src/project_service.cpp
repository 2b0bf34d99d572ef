#include "project_service.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "lib/path_compare.hpp"
#include "mirl/clock.hpp"
#include "mirl/json.hpp"
#include "task_file_access.hpp"
#include "mirl/parse.hpp"
#include "mirl/project.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

std::expected<BackendGuard, std::string> lock_backend(AppState& app) { return app.backend->lock(); }

std::optional<std::string> check_expected_by_path(const ProjectCore& core, const std::optional<std::string>& expected,
                                                  std::string_view refusal) {
  if (!expected) return std::nullopt;
  if (!core.root || !same_path_components(core.root->native(), *expected)) return std::string(refusal);
  return std::nullopt;
}


std::optional<std::string> check_expected_by_text(const ProjectCore& core, std::string_view expected,
                                                  std::string_view refusal) {
  if (!core.root) return std::string(refusal);
  const std::string& text = core.root->native();
  if (!json::is_valid_utf8(text) || text != expected) return std::string(refusal);
  return std::nullopt;
}

namespace {

bool is_task_file_name(std::string name) {
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name == "mirl" || name == "mirl.md" || name == "mirl.txt";
}

}  // namespace

Result<void> check_opened_source(const fs::path& path) {
  std::uint64_t budget = 2'097'153;
  MIRL_TRY(std::string text, project::read_source_within_limits(path, budget));
  MIRL_TRY_VOID(parse::parse_task_file(std::move(text), parse::TaskOrigin{path, std::nullopt}));
  return {};
}

Result<OpenTarget> resolve_open_target(const fs::path& path, const TaskSourceCheck& check_source) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(CoreError::io(path, std::error_code(errno, std::generic_category())));
  if (S_ISLNK(st.st_mode)) return std::unexpected(invalid_line_error("selected project path must not be a symlink"));
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(CoreError::io(path, ec));
  struct stat cst {};
  if (::lstat(canonical.c_str(), &cst) != 0) {
    return std::unexpected(invalid_line_error("project must be a directory or regular file"));
  }
  if (S_ISDIR(cst.st_mode)) return OpenTarget{canonical, std::nullopt};
  if (!S_ISREG(cst.st_mode)) return std::unexpected(invalid_line_error("project must be a directory or regular file"));
  const std::string name = canonical.filename().string();
  if (name.empty() || !json::is_valid_utf8(name)) return std::unexpected(invalid_line_error("invalid source filename"));
  if (!is_task_file_name(name)) {
    if (check_source) MIRL_TRY_VOID(check_source(canonical));
  }
  if (!canonical.has_parent_path()) return std::unexpected(invalid_line_error("missing parent"));
  return OpenTarget{canonical.parent_path(), name};
}

ProjectCore new_project_core() {
  return project::new_desktop_core(
      desktop::core_service_new(std::chrono::seconds(2), std::make_shared<const SystemClock>()));
}

std::expected<Snapshot, std::string> open_project_path(AppState& app, const fs::path& path) {
  auto guard = lock_backend(app);
  if (!guard) return std::unexpected(guard.error());
  auto target = resolve_open_target(path);
  if (!target) return std::unexpected(core_error_text(target.error()));
  (*guard)->root = std::move(target->folder);
  (*guard)->source = std::move(target->selected_source);
  return core_error_text(project::load_project_snapshot(**guard, std::nullopt));
}

std::expected<Snapshot, std::string> current_snapshot(AppState& app) {
  auto guard = lock_backend(app);
  if (!guard) return std::unexpected(guard.error());
  return core_error_text(project::load_project_snapshot(**guard, std::nullopt));
}

std::expected<Snapshot, std::string> snapshot_of_source(AppState& app, const std::optional<std::string>& source,
                                                        const std::vector<std::string>& loose) {
  auto guard = lock_backend(app);
  if (!guard) return std::unexpected(guard.error());
  return core_error_text(project::load_project_snapshot(**guard, source, loose));
}

std::expected<Snapshot, std::string> apply_desktop_intent(AppState& app, const std::optional<std::string>& source,
                                                          const DesktopIntent& intent,
                                                          const std::optional<std::string>& expected) {
  auto guard = lock_backend(app);
  if (!guard) return std::unexpected(guard.error());
  if (auto refused = check_expected_by_path(**guard, expected, kChangedBeforeWrite)) return std::unexpected(*refused);
  return core_error_text(apply_project_intent(**guard, source, intent));
}

}  // namespace mirl::desktop
