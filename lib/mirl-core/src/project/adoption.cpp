// Adoption of unmanaged sources and column set-up of managed ones.

#include "mirl/adoption.hpp"

#include <fmt/format.h>

#include <set>

#include "desktop/write_hooks.hpp"
#include "mirl/io.hpp"

namespace mirl::project {

namespace {

namespace fs = std::filesystem;
using desktop::run_write_hook;
using desktop::WritePoint;

CoreError optimistic() { return CoreError::simple(ErrorKind::OptimisticLock); }

// Runs a whole discovery on each call, so the entry reflects the files as they are now. When
// core.source fixes one source, no other path can be found.
Result<DiscoveredSource> find_discovered(const DesktopCore& core, const std::string& path) {
  MIRL_TRY(SourceDiscovery discovery, discover_sources(core.root, core.source));
  for (DiscoveredSource& d : discovery.sources) {
    if (d.source.path == path) return std::move(d);
  }
  return std::unexpected(invalid_line_error("source is not in the discovered project"));
}

// The guarded write shared by adoption and column set-up: T1 under the lock
// must match the base hash; T2 (before the restore point) and T3 (before the
// write) must equal T1.
template <class Propose>
Result<desktop::Snapshot> guarded_apply(const DesktopCore& core, const std::string& path, const fs::path& target,
                                        const std::string& base_hash, std::string_view op, bool check_safe,
                                        Propose propose) {
  // Held from before the first read until after the write. An advisory lock binds only programs
  // that ask for it, so the rereads below are still needed to notice an edit by others.
  MIRL_TRY(io::AdvisoryLock lock, io::lock_advisory(target, core.lock_timeout));
  // One budget for all three reads, each of which subtracts what it read; it must therefore cover
  // the source three times over.
  std::uint64_t budget = kApplyReadBudget;
  MIRL_TRY(fs::path p, resolve_source_path(core.root, path));
  MIRL_TRY(std::string t1, read_source_within_limits(p, budget));
  // The base hash is that of the text the caller's preview was built from. A mismatch means the
  // file changed since, and nothing has been written yet.
  if (content_hash_hex(t1) != base_hash) return std::unexpected(optimistic());
  // Built from t1 alone. Since t2 and t3 must equal t1, the proposal still fits the file when it
  // is written.
  MIRL_TRY(std::string proposed, propose(t1));
  // Comes before the restore point, so an oversized proposal leaves no history version behind.
  MIRL_TRY_VOID(check_source_write_size(proposed));
  run_write_hook(WritePoint::AfterFirstRead, p);

  // Resolved again before each reread, because the path may lead elsewhere by now.
  MIRL_TRY(p, resolve_source_path(core.root, path));
  if (check_safe) MIRL_TRY_VOID(safe_write_path(p));
  if (!is_source_writable(p)) return std::unexpected(invalid_line_error("source is read-only"));
  MIRL_TRY(std::string t2, read_source_within_limits(p, budget));
  if (t2 != t1) return std::unexpected(optimistic());
  // Recorded while the file still holds the old text. If this fails, the function returns before
  // the write.
  MIRL_TRY_VOID(history::record_history_version(history::history_dir_for(p), p, op));
  run_write_hook(WritePoint::AfterRestorePoint, p);

  MIRL_TRY(p, resolve_source_path(core.root, path));
  MIRL_TRY(std::string t3, read_source_within_limits(p, budget));
  if (t3 != t1) return std::unexpected(optimistic());
  MIRL_TRY_VOID(io::write_atomic(p, proposed));
  // Loaded before the lock is released, so no other holder of the lock can write between the write
  // above and this snapshot.
  auto snapshot = load_project_snapshot(core, std::nullopt, {});
  io::release_advisory_lock(std::move(lock));
  return snapshot;
}

}  // namespace

// Turns a source's text into its managed form: loose bullets become tasks if asked, the
// frontmatter is completed, and each task without an id gets one. It is a pure function of its
// arguments, so the text shown in a preview is the text later written for the same base hash.
Result<std::string> backfill_stable_ids(std::string_view text, bool loose) {
  const std::string converted = loose ? convert_loose_items(text) : std::string(text);
  MIRL_TRY(AdoptionView view, insert_frontmatter(converted));
  if (view.already_managed) return std::unexpected(invalid_line_error("source is already managed"));
  const auto duplicates = io::duplicate_stable_ids(view.file);
  if (!duplicates.empty()) return std::unexpected(CoreError::with_text(ErrorKind::DuplicateTaskId, duplicates[0]));
  // Starts with the ids already in the file, so a generated one can't repeat them or an earlier
  // generated one.
  std::set<std::string> used;
  for (const auto& t : view.file.tasks) {
    if (t.id) used.insert(*t.id);
  }
  // Hashes the text as it was passed in, before conversion, which ties the ids to the file's own
  // content.
  const std::string h = content_hash_hex(text);
  std::string out = view.file.text;
  // Last task first, so the offsets of the earlier ones stay valid.
  for (auto it = view.file.tasks.rbegin(); it != view.file.tasks.rend(); ++it) {
    if (it->id) continue;
    std::string id;
    for (std::uint64_t attempt = 0;; ++attempt) {
      // The seed is text hash, line start and attempt, such as "<hash>:120:0". Only if that id is
      // taken does the next round try "<hash>:120:1".
      id = content_hash_hex(fmt::format("{}:{}:{}", h, it->line_range.start, attempt));
      if (!used.contains(id)) break;
    }
    used.insert(id);
    // The offsets belong to view.file.text, which out began as a copy of.
    out.insert(it->line_range.end, fmt::format(" <!--t:{}-->", id));
  }
  // Only the verdict counts here: a text that no longer parses with its ids added is refused.
  MIRL_TRY_VOID(parse::parse_task_file(out));
  return out;
}

// Writes nothing. The hash it returns is the base hash adopt_source expects back.
Result<AdoptionPreview> preview_adopt_source(const DesktopCore& core, const std::string& path, bool loose) {
  MIRL_TRY(DiscoveredSource entry, find_discovered(core, path));
  MIRL_TRY_VOID(resolve_source_path(core.root, path));
  // Judges the source by its converted text, so even a managed source gets past the status test
  // below. backfill_stable_ids then refuses it if the conversion left nothing to add.
  if (loose) mark_source_loose(entry);
  if (entry.source.status != "unmanaged") {
    return std::unexpected(invalid_line_error("only an unmanaged valid source can be adopted"));
  }
  if (!entry.text) return std::unexpected(CoreError::simple(ErrorKind::MissingFrontmatter));
  MIRL_TRY(std::string proposed, backfill_stable_ids(*entry.text, loose));
  MIRL_TRY_VOID(check_source_write_size(proposed));
  MIRL_TRY(history::TextDiff diff, history::diff_lines(*entry.text, proposed));
  return AdoptionPreview{path, content_hash_hex(*entry.text), std::move(diff), std::move(proposed)};
}

Result<desktop::Snapshot> adopt_source(const DesktopCore& core, const std::string& path, const std::string& base_hash,
                                       bool loose) {
  // Run for its checks only and its proposal dropped; the text to write is computed anew from what
  // guarded_apply reads under the lock.
  MIRL_TRY_VOID(preview_adopt_source(core, path, loose));
  MIRL_TRY(fs::path p, resolve_source_path(core.root, path));
  if (!is_source_writable(p)) return std::unexpected(invalid_line_error("source is read-only"));
  return guarded_apply(core, path, p, base_hash, "adopt", false, [&](const std::string& t1) -> Result<std::string> {
    MIRL_TRY(std::string proposed, backfill_stable_ids(t1, loose));
    MIRL_TRY_VOID(parse::parse_task_file(proposed));
    return proposed;
  });
}

// Hands out the parsed file of a managed source. With need_writable it also demands that the
// source can be written; callers that only read pass false.
Result<parse::TaskFile> require_managed_source(const DesktopCore& core, const std::string& path, bool need_writable) {
  MIRL_TRY(DiscoveredSource entry, find_discovered(core, path));
  MIRL_TRY(fs::path p, resolve_source_path(core.root, path));
  if (entry.source.status != "managed") {
    return std::unexpected(invalid_line_error("source must be managed before configuring columns"));
  }
  if (need_writable) {
    if (!entry.source.writable) return std::unexpected(invalid_line_error("source is read-only"));
    MIRL_TRY_VOID(safe_write_path(p));
  }
  if (!entry.file) return std::unexpected(CoreError::simple(ErrorKind::MissingFrontmatter));
  // The entry is a local that ends here, so its file can be moved out.
  return std::move(*entry.file);
}

Result<ColumnSetupOptions> source_column_setup_options(const DesktopCore& core, const std::string& path) {
  MIRL_TRY(parse::TaskFile doc, require_managed_source(core, path, false));
  // insert_frontmatter adds nothing to a managed source, so this hash can serve as the base hash
  // that guarded_apply compares with the file.
  return ColumnSetupOptions{path, content_hash_hex(doc.text), column_setup::list_column_headings(doc),
                            !doc.frontmatter.columns.empty()};
}

Result<column_setup::ColumnSetupProposal> preview_source_column_setup(
    const DesktopCore& core, const std::string& path, const column_setup::ColumnSetupSelection& selection) {
  MIRL_TRY(parse::TaskFile doc, require_managed_source(core, path, true));
  // Works on the file as discovery parsed it; the apply step below repeats the rewrite on its own
  // read.
  MIRL_TRY(column_setup::ColumnSetupProposal proposal, column_setup::rewrite_column_setup(path, doc, selection));
  MIRL_TRY_VOID(check_source_write_size(proposal.proposed));
  return proposal;
}

Result<desktop::Snapshot> apply_column_setup_to_source(const DesktopCore& core, const std::string& path,
                                                       const std::string& base_hash,
                                                       const column_setup::ColumnSetupSelection& selection) {
  // Refuses an unsuitable source before a lock is taken; the parsed file is dropped because it was
  // read outside the lock.
  MIRL_TRY_VOID(require_managed_source(core, path, true));
  MIRL_TRY(fs::path p, resolve_source_path(core.root, path));
  MIRL_TRY_VOID(safe_write_path(p));
  return guarded_apply(core, path, p, base_hash, "configure-columns", true,
                       [&](const std::string& t1) -> Result<std::string> {
                         // Parses t1 rather than reusing an earlier parse, as t1 is the text whose
                         // hash was matched.
                         MIRL_TRY(parse::TaskFile doc, parse::parse_task_file(t1));
                         MIRL_TRY(column_setup::ColumnSetupProposal proposal,
                                  column_setup::rewrite_column_setup(path, doc, selection));
                         return std::move(proposal.proposed);
                       });
}

}  // namespace mirl::project
