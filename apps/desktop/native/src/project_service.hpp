#pragma once
// The current-project service: the open project behind the `backend` lock and
// the checks every task-file command makes before it reaches the core.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/states.hpp"
#include "mirl/error.hpp"
#include "mirl/loading.hpp"
#include <vector>

namespace mirl::desktop {

inline constexpr std::string_view kChangedBeforeWrite = "project changed before this write; reload and retry";
inline constexpr std::string_view kChangedBeforeColumnSetup =
    "project changed before column setup; review the current source again";
inline constexpr std::string_view kChangedBeforeAdoption = "project changed before adoption; review the current source again";
inline constexpr std::string_view kChangedBeforeTriage = "project changed before triage; select the source again";
inline constexpr std::string_view kChangedSinceRewritePreview = "project changed since rewrite preview; review the source again";

using BackendGuard = Guarded<ProjectCore>::Guard;

std::expected<BackendGuard, std::string> lock_backend(AppState& app);

// By path (intents, adoption, rewrites, task creation): components compared,
// an omitted expectation is no check; refused when no project is open or it
// differs.
std::optional<std::string> check_expected_by_path(const ProjectCore& core, const std::optional<std::string>& expected,
                                                  std::string_view refusal);
// By text (column set-up): the open folder as UTF-8 must equal `expected`
// byte for byte.
std::optional<std::string> check_expected_by_text(const ProjectCore& core, std::string_view expected,
                                                  std::string_view refusal);

// What opening a path makes current: the canonical folder and the selected
// source (none for a folder).
struct OpenTarget {
  std::filesystem::path folder;
  std::optional<std::string> selected_source;
};

// Reads a file that is not named like a task file within the open budget and
// checks that it parses as one; the error otherwise.
using TaskSourceCheck = std::function<Result<void>(const std::filesystem::path&)>;

// The check of a source opened by a name that is not a task file's: read
// within a budget of 2 MiB and one byte, and parsed as a task file.
Result<void> check_opened_source(const std::filesystem::path& path);

// Steps of opening that come before the switch: no link, canonical form,
// folder or task file. Touches no state.
Result<OpenTarget> resolve_open_target(const std::filesystem::path& path,
                                       const TaskSourceCheck& check_source = check_opened_source);

}  // namespace mirl::desktop

namespace mirl::desktop {

// Opens a folder or task file under the lock: the checks of
// resolve_open_target, then the switch, then the board. A failing board
// leaves the new project open.
std::expected<Snapshot, std::string> open_project_path(AppState& app, const std::filesystem::path& path);
std::expected<Snapshot, std::string> current_snapshot(AppState& app);
std::expected<Snapshot, std::string> snapshot_of_source(AppState& app, const std::optional<std::string>& source,
                                                        const std::vector<std::string>& loose);
std::expected<Snapshot, std::string> apply_desktop_intent(AppState& app, const std::optional<std::string>& source,
                                                          const DesktopIntent& intent,
                                                          const std::optional<std::string>& expected);

}  // namespace mirl::desktop
