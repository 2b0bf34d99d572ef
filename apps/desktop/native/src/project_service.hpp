#pragma once
// The current-project service: the open project behind the `backend` lock and
// the checks every task-file command makes before it reaches the core.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/core_records.hpp"
#include "lib/states.hpp"
#include "mirl/history.hpp"
#include "mirl/parse.hpp"
#include "mirl/error.hpp"
#include "mirl/loading.hpp"
#include "mirl/project_contract.hpp"
#include "mirl/prompt.hpp"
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

// ---- Source reads, restore points and rewrites -------------------------------------

// The file of the source a write would go to (the given one, or the project's
// choice). The backend lock is held only while it is chosen.
std::expected<std::filesystem::path, std::string> selected_source_path(AppState& app,
                                                                       const std::optional<std::string>& source);

struct SelectedSource {
  std::filesystem::path path;
  parse::TaskFile file;
};
// selected_source_path, then that file read and parsed without the lock.
std::expected<SelectedSource, std::string> read_selected_source(AppState& app, const std::optional<std::string>& source);

// The whole proposed text with its line diff from `left` to `right` and the
// base hash the apply sends back.
std::expected<commands::RewriteProposal, std::string> rewrite_proposal(std::string_view left, std::string_view right,
                                                                       std::string proposed, std::string base_hash);

// The source's restore points, newest first.
std::expected<std::vector<history::HistoryEntry>, std::string> list_history_versions(
    AppState& app, const std::optional<std::string>& source);

// The proposal that brings the source back to `version`: the stored text,
// diffed with the stored text on the left and the current text on the right,
// and the text hash of the current text.
std::expected<commands::RewriteProposal, std::string> preview_history_version(AppState& app, std::uint64_t version,
                                                                              const std::optional<std::string>& source);

// Writes a previewed proposal under the backend lock and the task file's lock,
// after a restore point named `op`; answers the board of the selected source.
std::expected<commands::Snapshot, std::string> apply_rewrite_with_history(AppState& app, std::string_view proposed,
                                                                         std::string_view base_hash, std::string_view op,
                                                                         const std::optional<std::string>& source,
                                                                         const std::optional<std::string>& expected);

// ---- end of source reads, restore points and rewrites ------------------------------

}  // namespace mirl::desktop

namespace mirl::desktop {

// Opens a folder or task file under the lock: the checks of
// resolve_open_target, then the switch, then the board. A failing board
// leaves the new project open.
std::expected<Snapshot, std::string> open_project_path(AppState& app, const std::filesystem::path& path);
std::expected<Snapshot, std::string> current_snapshot(AppState& app);
std::expected<Snapshot, std::string> snapshot_of_source(AppState& app, const std::optional<std::string>& source,
                                                        const std::vector<std::string>& loose);
// The answer is the board of `view` with `loose` read loosely, as
// snapshot_of_source would give it right after the write.
std::expected<Snapshot, std::string> apply_desktop_intent(AppState& app, const std::optional<std::string>& source,
                                                          const DesktopIntent& intent,
                                                          const std::optional<std::string>& expected,
                                                          const std::optional<std::string>& view = std::nullopt,
                                                          const std::vector<std::string>& loose = {});

// Each source's path and file hash as the snapshot lists them.
watch::SourceRevisions source_revisions(const Snapshot& snapshot);

// Every write that answers a board passes its answer through here while it
// still holds the backend lock: the watcher then knows the page has these
// bytes and does not announce the write a second time.
std::expected<Snapshot, std::string> written_answer(AppState& app, std::expected<Snapshot, std::string> answer);

}  // namespace mirl::desktop

namespace mirl::desktop {

// ---- The agent feed: the desktop's thin layer over the store -----------------------

struct AiFeedListing {
  std::vector<ai::AiRecord> records;  // in the store's order
  bool connected = false;             // the feed file exists
};

// Every record, hidden and handled ones too, at or under `workspace` when given.
std::expected<AiFeedListing, std::string> list_ai_sessions(AppState& app, const std::optional<std::string>& workspace);
std::expected<ai::AiRecord, std::string> acknowledge_ai_session(AppState& app, std::string_view source,
                                                                std::string_view session,
                                                                const std::optional<std::string>& confirm_digest);
std::expected<ai::AiRecord, std::string> link_ai_session_to_task(AppState& app, std::string_view source,
                                                                 std::string_view session, std::string_view task_id);
// Marks the record hidden; it stays in the feed.
std::expected<ai::AiRecord, std::string> remove_ai_session(AppState& app, std::string_view source,
                                                           std::string_view session);

// The open project's contract checked; the lock is held only to take the
// project folder.
std::expected<project_contract::ContractReport, std::string> check_project_contract(AppState& app);

// An agent's alignment answer checked against the given or selected source.
std::expected<prompt::AlignmentReview, std::string> review_alignment_reply(AppState& app, std::string_view raw,
                                                                           const std::optional<std::string>& source);

}  // namespace mirl::desktop
