/*
 * Works on the open project for the desktop's commands: it opens a path, answers boards, applies
 * writes, and reads or restores history. A project command takes the backend lock, lets a write
 * check that the expected folder is still open, calls the core, and turns a core error into text.
 * Board-answering writes end in written_answer, which stores the new revisions in
 * app.shown_revisions while the lock is still held. Commands that only need a path or folder copy
 * it under the lock and do their file work after releasing it. The agent feed commands use
 * app.ai_store instead and do not take the backend lock.
 */
#include "project_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "ai_tasks.hpp"
#include "lib/path_compare.hpp"
#include "mirl/text_hash.hpp"
#include "project_loading.hpp"
#include "task_file_access.hpp"
#include "mirl/clock.hpp"
#include "mirl/json.hpp"
#include "task_file_access.hpp"
#include "mirl/parse.hpp"
#include "mirl/project.hpp"
#include "util/utf8_text.hpp"

namespace mirl::desktop {

namespace fs = std::filesystem;

// The project stays locked for as long as the returned guard lives, so the scope a caller keeps it
// in decides which steps no other command can come between.
std::expected<BackendGuard, std::string> lock_backend(AppState& app) { return app.backend->lock(); }

// The result is the refusal itself: nullopt means go on, and a string is the error to answer. Call
// it under the same guard as the write that follows, or the project could be switched between the
// check and the write.
std::optional<std::string> check_expected_by_path(const ProjectCore& core, const std::optional<std::string>& expected,
                                                  std::string_view refusal) {
  if (!expected) return std::nullopt;
  if (!core.root || !same_path_components(core.root->native(), *expected)) return std::string(refusal);
  return std::nullopt;
}


// Here the expectation is required, so there is no way to skip the check as with an omitted path.
std::optional<std::string> check_expected_by_text(const ProjectCore& core, std::string_view expected,
                                                  std::string_view refusal) {
  if (!core.root) return std::string(refusal);
  const std::string& text = core.root->native();
  // A folder whose name is not valid UTF-8 is refused even when its bytes equal the expected ones.
  // The comparison is on text, so "/work/a/" does not match an open "/work/a".
  if (!json::is_valid_utf8(text) || text != expected) return std::string(refusal);
  return std::nullopt;
}

namespace {

// Takes its own copy so that it can lower the letters in place. Only A to Z are folded, which
// keeps the answer independent of the locale: "MIRL.MD" becomes "mirl.md" and matches, while
// "mirl.markdown" does not.
bool is_task_file_name(std::string name) {
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name == "mirl" || name == "mirl.md" || name == "mirl.txt";
}

}  // namespace

// The parsed file is dropped; only whether reading and parsing succeeded leaves this function.
Result<void> check_opened_source(const fs::path& path) {
  std::uint64_t budget = 2'097'153;
  MIRL_TRY(std::string text, project::read_source_within_limits(path, budget));
  MIRL_TRY_VOID(parse::parse_task_file(std::move(text), parse::TaskOrigin{path, std::nullopt}));
  return {};
}

// Works from the path to its canonical form and then to a folder and source name. It only returns
// a value, so a caller can refuse a path before changing the open project.
Result<OpenTarget> resolve_open_target(const fs::path& path, const TaskSourceCheck& check_source) {
  struct stat st {};
  // lstat does not follow a link in the last component, which is what lets the next check see it.
  // errno is taken at once, before a later call can overwrite it.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(CoreError::io(path, std::error_code(errno, std::generic_category())));
  // Only the selected entry itself is refused as a link. Links among its parent folders pass and
  // are resolved by canonical below.
  if (S_ISLNK(st.st_mode)) return std::unexpected(invalid_line_error("selected project path must not be a symlink"));
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(CoreError::io(path, ec));
  struct stat cst {};
  // The type is read again from the canonical path, because that is the path the target will hold.
  // An entry that has become a link in the meantime is neither a directory nor a regular file and
  // is refused below.
  if (::lstat(canonical.c_str(), &cst) != 0) {
    return std::unexpected(invalid_line_error("project must be a directory or regular file"));
  }
  if (S_ISDIR(cst.st_mode)) return OpenTarget{canonical, std::nullopt};
  if (!S_ISREG(cst.st_mode)) return std::unexpected(invalid_line_error("project must be a directory or regular file"));
  const std::string name = canonical.filename().string();
  // The name is kept as a string in selected_source, so it must be valid UTF-8 before it goes any
  // further.
  if (name.empty() || !json::is_valid_utf8(name)) return std::unexpected(invalid_line_error("invalid source filename"));
  // A recognised name is accepted without reading the file. Another name, such as "notes.md", has
  // to prove itself by its content, unless the caller passed an empty check_source, which skips
  // that step.
  if (!is_task_file_name(name)) {
    if (check_source) MIRL_TRY_VOID(check_source(canonical));
  }
  if (!canonical.has_parent_path()) return std::unexpected(invalid_line_error("missing parent"));
  // For a file the project is its parent folder: "/work/notes.md" gives folder "/work" and
  // selected source "notes.md".
  return OpenTarget{canonical.parent_path(), name};
}

// ---- Source reads, restore points and rewrites -------------------------------------

std::expected<fs::path, std::string> selected_source_path(AppState& app, const std::optional<std::string>& source) {
  auto core = lock_backend(app);
  if (!core) return std::unexpected(std::move(core.error()));
  return core_error_text(writable_source_path(**core, source));
}

// Because the lock is already released when the file is read, the result belongs to the source
// chosen at that moment, even if the open project changes during the read.
std::expected<SelectedSource, std::string> read_selected_source(AppState& app, const std::optional<std::string>& source) {
  auto path = selected_source_path(app, source);
  if (!path) return std::unexpected(std::move(path.error()));
  auto file = read_task_file(*path);
  if (!file) return std::unexpected(core_error_text(file.error()));
  return SelectedSource{std::move(*path), std::move(*file)};
}

// The two sides are passed apart from the proposed text because callers differ in which side the
// proposal is on. A diff that fails gives an error and no partial proposal.
std::expected<commands::RewriteProposal, std::string> rewrite_proposal(std::string_view left, std::string_view right,
                                                                       std::string proposed, std::string base_hash) {
  auto diff = history::diff_lines(left, right);
  if (!diff) return std::unexpected(core_error_text(diff.error()));
  commands::RewriteProposal p;
  p.diff = std::move(*diff);
  p.proposed = std::move(proposed);
  p.base_hash = std::move(base_hash);
  return p;
}

namespace {

// Like selected_source_path, but a broken or deleted file with restore points can be chosen too,
// so its history stays reachable.
std::expected<HistorySource, std::string> chosen_history_source(AppState& app, const std::optional<std::string>& source) {
  auto core = lock_backend(app);
  if (!core) return std::unexpected(std::move(core.error()));
  return core_error_text(history_source(**core, source));
}

}  // namespace

std::expected<std::vector<history::HistoryEntry>, std::string> list_history_versions(
    AppState& app, const std::optional<std::string>& source) {
  auto chosen = chosen_history_source(app, source);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  auto entries = core_error_text(history::list_history(history_dir(chosen->path), chosen->path));
  // The store's list is turned round in place to put the newest entry first; an error passes
  // through unchanged.
  if (entries) std::reverse(entries->begin(), entries->end());
  return entries;
}

std::expected<commands::RewriteProposal, std::string> preview_history_version(AppState& app, std::uint64_t version,
                                                                              const std::optional<std::string>& source) {
  // The lock is held only for this choice. The current text and the stored version are both read
  // after it is released, so the file may change before the apply; the base hash taken below
  // records which text was previewed.
  auto chosen = chosen_history_source(app, source);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // A broken file is compared as the text it holds; a managed one is read
  // as the task file it is.
  std::string current;
  // The ordinary reader expects a managed task file, so a broken one needs the reader that returns
  // plain bytes.
  if (chosen->broken) {
    // Whatever it holds now (nothing, once deleted): the stored versions are
    // what the person needs then.
    auto now = read_broken_current(chosen->path);
    if (!now) return std::unexpected(core_error_text(now.error()));
    current = std::move(now->bytes);
  } else {
    auto file = read_task_file(chosen->path);
    if (!file) return std::unexpected(core_error_text(file.error()));
    current = std::move(file->text);
  }
  // The history is looked up by the same canonical path that chose the journal folder, as in the
  // listing, so a version number from there means the same entry here.
  auto stored = history::load_history_version(history_dir(chosen->path), chosen->path, version);
  if (!stored) return std::unexpected(core_error_text(stored.error()));
  std::string stored_text = std::move(*stored);
  // The stored version is the left side here, the reverse of an import's diff.
  // A current text that is not UTF-8 is shown with its bad bytes replaced;
  // the base hash stays that of its bytes.
  const std::string left = stored_text;
  // This must come before the replacement on the next line. Hashing the repaired text would give a
  // hash that does not belong to the bytes on disk.
  std::string base = text_hash(current);
  if (!json::is_valid_utf8(current)) current = util::utf8_lossy(current);
  // `left` has to be a separate copy: stored_text is moved into the proposal by this same call,
  // and a view of it would no longer show the stored version.
  return rewrite_proposal(left, current, std::move(stored_text), std::move(base));
}

// One guard covers the whole run, from the check of the expected folder through the write to the
// new board. The source is chosen afresh here and not taken from the preview, so the file may have
// become broken or readable since.
std::expected<commands::Snapshot, std::string> apply_rewrite_with_history(AppState& app, std::string_view proposed,
                                                                         std::string_view base_hash, std::string_view op,
                                                                         const std::optional<std::string>& source,
                                                                         const std::optional<std::string>& expected) {
  auto core = lock_backend(app);
  if (!core) return std::unexpected(std::move(core.error()));
  // Checked before the source is chosen, since the same source name could exist in another project
  // too.
  if (auto refused = check_expected_by_path(**core, expected, kChangedSinceRewritePreview)) {
    return std::unexpected(std::move(*refused));
  }
  auto chosen = history_source(**core, source);
  if (!chosen) return std::unexpected(core_error_text(chosen.error()));
  // A choice without a file comes back as success with an empty path, so it has to be caught
  // before the write.
  if (chosen->path.empty()) return std::unexpected(std::string("no source selected"));
  // Both ways take the same proposal, base hash and restore point name; `broken` only decides
  // which writer can deal with the file as it stands.
  auto written = chosen->broken ? restore_broken_task_file(chosen->path, proposed, base_hash, op)
                                : rewrite_task_file_with_history(chosen->path, proposed, base_hash, op);
  // Past this line the file has been written. An error after it comes from loading the board and
  // does not undo the write.
  if (!written) return std::unexpected(core_error_text(written.error()));
  // The board of the selected source, which need not be the one rewritten.
  return written_answer(app, core_error_text(open_project_snapshot(**core)));
}

// ---- end of source reads, restore points and rewrites ------------------------------

ProjectCore new_project_core() {
  return project::new_desktop_core(
      desktop::core_service_new(std::chrono::seconds(2), std::make_shared<const SystemClock>()));
}

// The lock is taken before the path is resolved and kept until the board is loaded, so no other
// command sees the new folder with the old source.
std::expected<Snapshot, std::string> open_project_path(AppState& app, const fs::path& path) {
  auto guard = lock_backend(app);
  if (!guard) return std::unexpected(guard.error());
  auto target = resolve_open_target(path);
  // A refused path returns here, before root, source or the board cache is touched, so the
  // previous project stays open.
  if (!target) return std::unexpected(core_error_text(target.error()));
  (*guard)->root = std::move(target->folder);
  (*guard)->source = std::move(target->selected_source);
  // An opened project asks git afresh, even when it was open already.
  reset_board_cache((*guard)->context);
  return core_error_text(project::load_project_snapshot(**guard, std::nullopt));
}

// A plain read: the answer does not pass through written_answer, so this function leaves
// app.shown_revisions as it was.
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

// Keeps the order of the snapshot's sources and does not merge or sort them.
watch::SourceRevisions source_revisions(const Snapshot& snapshot) {
  watch::SourceRevisions out;
  out.reserve(snapshot.sources.size());
  for (const auto& s : snapshot.sources) out.emplace_back(s.path, s.revision);
  return out;
}

std::expected<Snapshot, std::string> written_answer(AppState& app, std::expected<Snapshot, std::string> answer) {
  // A failed answer leaves the recorded revisions alone, since the page got no new board.
  // shown_revisions may be null, and then the answer just passes through.
  if (answer && app.shown_revisions) app.shown_revisions->set(source_revisions(*answer));
  return answer;
}

std::expected<Snapshot, std::string> apply_desktop_intent(AppState& app, const std::optional<std::string>& source,
                                                          const DesktopIntent& intent,
                                                          const std::optional<std::string>& expected,
                                                          const std::optional<std::string>& view,
                                                          const std::vector<std::string>& loose) {
  // The guard lives until the return, so the folder check, the write and the recording of the new
  // revisions happen under one lock. `source` is where the write goes and `view` is what the
  // answer shows, and the two may differ.
  auto guard = lock_backend(app);
  if (!guard) return std::unexpected(guard.error());
  if (auto refused = check_expected_by_path(**guard, expected, kChangedBeforeWrite)) return std::unexpected(*refused);
  return written_answer(app, core_error_text(apply_project_intent(**guard, source, intent, view, loose)));
}

}  // namespace mirl::desktop

namespace mirl::desktop {

namespace {

// Gives the single-record commands one place for the missing store check and the error text. `f`
// runs at once, so its lambdas may capture the caller's arguments by reference.
template <class F>
auto with_ai_store(AppState& app, F&& f) -> std::expected<ai::AiRecord, std::string> {
  if (!app.ai_store) return std::unexpected(std::string(kAiStoreUnavailable));
  return core_error_text(f(*app.ai_store));
}

}  // namespace

std::expected<AiFeedListing, std::string> list_ai_sessions(AppState& app, const std::optional<std::string>& workspace) {
  if (!app.ai_store) return std::unexpected(std::string(kAiStoreUnavailable));
  ai::AiFeedFilter filter;
  filter.workspace = workspace;
  filter.all = true;
  auto records = ai::query_ai_feed(*app.ai_store, filter);
  if (!records) return std::unexpected(core_error_text(records.error()));
  struct stat st {};
  // Any failure of stat counts as not connected and is not an error, so a listing can succeed and
  // still say that no feed file was found.
  const bool connected = ::stat(app.ai_store->path.c_str(), &st) == 0;
  return AiFeedListing{std::move(*records), connected};
}

std::expected<ai::AiRecord, std::string> acknowledge_ai_session(AppState& app, std::string_view source,
                                                                std::string_view session,
                                                                const std::optional<std::string>& confirm_digest) {
  return with_ai_store(app, [&](const ai::AiFeedStore& store) {
    // Stays empty when no digest was given, which keeps that case apart from an empty digest. The
    // view points into confirm_digest, which outlives the call.
    std::optional<std::string_view> confirm;
    if (confirm_digest) confirm = *confirm_digest;
    return ai::ack_ai_session(store, source, session, confirm);
  });
}

std::expected<ai::AiRecord, std::string> link_ai_session_to_task(AppState& app, std::string_view source,
                                                                 std::string_view session, std::string_view task_id) {
  return with_ai_store(app, [&](const ai::AiFeedStore& store) {
    return ai::link_ai_session_task(store, source, session, task_id);
  });
}

std::expected<ai::AiRecord, std::string> remove_ai_session(AppState& app, std::string_view source,
                                                           std::string_view session) {
  return with_ai_store(app, [&](const ai::AiFeedStore& store) { return ai::hide_ai_session(store, source, session); });
}

std::expected<project_contract::ContractReport, std::string> check_project_contract(AppState& app) {
  // The folder is copied out in the inner block so that the contract file is loaded and checked
  // without holding up other commands.
  std::filesystem::path root;
  {
    auto guard = lock_backend(app);
    if (!guard) return std::unexpected(guard.error());
    if (!(*guard)->root) return std::unexpected(fmt_core_error(CoreError::simple(ErrorKind::NoProject)));
    root = *(*guard)->root;
  }
  auto loaded = core_error_text(project_contract::load_project_contract(root));
  if (!loaded) return std::unexpected(loaded.error());
  std::optional<std::filesystem::path> path;
  std::optional<project_contract::ProjectContract> contract;
  // A project without a contract is not an error here: path and contract stay empty and the rules
  // still run and give a report.
  if (*loaded) {
    path = (*loaded)->path;
    contract = std::move((*loaded)->contract);
  }
  return project_contract::check_project_contract_rules(path, contract, root);
}

std::expected<prompt::AlignmentReview, std::string> review_alignment_reply(AppState& app, std::string_view raw,
                                                                           const std::optional<std::string>& source) {
  // The reply is compared with the file as it is on disk now, not with a board loaded earlier.
  auto selected = read_selected_source(app, source);
  if (!selected) return std::unexpected(selected.error());
  return core_error_text(prompt::check_alignment_reply(selected->file, raw));
}

}  // namespace mirl::desktop
