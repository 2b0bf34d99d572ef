/*
 * Stores notes as rows of the articles table with kind 'note', rewrites and lists them, and tracks
 * the sorting of a note into a board. Text is trimmed, rendered by render_note, written, and read
 * back with article_detail_on on the same connection, so callers get the row as stored. Triage
 * state lives in saved_reason: mark_note_triage_pending writes a pending prefix and the task id,
 * triage_note replaces both with the final mark, and note_triage reads either back. The id also
 * goes into note_triage_tasks, because the final mark overwrites the text that held it.
 */
#include "mirl/reading/notes.hpp"

#include <fmt/format.h>

#include "mirl/reading/clock.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/export_helpers.hpp"
#include "mirl/reading/sanitize.hpp"
#include "reading/db_internal.hpp"
#include "reading/queries_internal.hpp"
#include "util/text.hpp"

namespace mirl::reading {

namespace {

using sqlite::Database;
using sqlite::Statement;

CoreError note_refusal(std::string_view text) { return CoreError::with_text(ErrorKind::InvalidInput, text); }

}  // namespace

namespace {

// The checks of a note's text, shared by both ways of appending one.
Result<std::string_view> note_body(std::string_view text) {
  // The result is a view into the caller's text, which has to outlive it. Size is taken in bytes
  // after trimming, so surrounding blanks do not count towards the limit.
  const std::string_view body = text::trim_white_space(text);
  if (body.empty()) return std::unexpected(note_refusal("随记内容为空"));
  if (body.size() > kMaxImportedTextBytes) return std::unexpected(note_refusal("随记内容过大"));
  return body;
}

Result<std::string> insert_note(Database& db, std::string_view body, const std::optional<std::string>& title) {
  MIRL_TRY(std::string id, new_article_id());
  const std::int64_t now = now_ms();
  RenderedNote note = render_note(body);
  // A given title replaces the rendered one unless it is blank: two spaces leave the rendered
  // title in place.
  if (title) {
    const std::string_view given = text::trim_white_space(*title);
    if (!given.empty()) note.title = std::string(given);
  }
  // ?9 is bound once and used twice, so added_at and updated_at start out equal.
  READING_TRY(Statement ins, db.prepare("INSERT INTO articles (id, url, title, site_name, excerpt, content_html, "
                                        "markdown, word_count, reading_minutes, added_at, parse_status, kind, "
                                        "updated_at) VALUES (?1, ?2, ?3, '', ?4, ?5, ?6, ?7, ?8, ?9, 'ok', "
                                        "'note', ?9)"));
  READING_TRY_VOID(sqlite::bind_all(ins, id, "note://" + id, note.title, note.excerpt, note.content_html, body,
                                    std::int64_t{note.word_count}, std::int64_t{note.reading_minutes}, now));
  READING_TRY_VOID(ins.run());
  return id;
}

}  // namespace

Result<ReadingArticleDetail> append_note(const ReadingStore& store, std::string_view text,
                                         const std::optional<std::string>& title) {
  MIRL_TRY(std::string_view body, note_body(text));
  MIRL_TRY(Database db, open_reading_db(store));
  MIRL_TRY(std::string id, insert_note(db, body, title));
  return article_detail_on(db, store, id);
}

// Appends a note at most once for a key. An empty optional means the key was carried before and
// nothing was added.
Result<std::optional<ReadingArticleDetail>> append_note_once(const ReadingStore& store, std::string_view text,
                                                             std::string_view key) {
  MIRL_TRY(std::string_view body, note_body(text));
  MIRL_TRY(Database db, open_reading_db(store));
  // The write lock is taken before the key is looked up. With a deferred begin, two connections
  // could both find the key absent, and one would then fail at its write instead of answering that
  // the key is carried.
  READING_TRY(sqlite::Transaction tx, sqlite::Transaction::begin_immediate(db));
  READING_TRY_VOID(db.exec("CREATE TABLE IF NOT EXISTS carried_records (key TEXT PRIMARY KEY, "
                           "article_id TEXT NOT NULL, carried_at INTEGER NOT NULL);"));
  {
    READING_TRY(Statement q, db.prepare("SELECT 1 FROM carried_records WHERE key = ?1"));
    READING_TRY_VOID(q.bind_text(1, key));
    READING_TRY(bool carried, q.step());
    if (carried) return std::optional<ReadingArticleDetail>{};
  }
  MIRL_TRY(std::string id, insert_note(db, body, std::nullopt));
  {
    // In the same transaction as the note: a key stored without its note would block later
    // attempts, and a note stored without its key would be added again.
    READING_TRY(Statement mark, db.prepare("INSERT INTO carried_records (key, article_id, carried_at) VALUES (?1, ?2, ?3)"));
    READING_TRY_VOID(sqlite::bind_all(mark, key, id, now_ms()));
    READING_TRY_VOID(mark.run());
  }
  READING_TRY_VOID(tx.commit());
  MIRL_TRY(ReadingArticleDetail d, article_detail_on(db, store, id));
  return std::optional<ReadingArticleDetail>(std::move(d));
}

// Replaces a note's text and all that is rendered from it, the title included, so a title given at
// append time does not survive. added_at and the triage mark stay.
Result<ReadingArticleDetail> update_note(const ReadingStore& store, std::string_view id, std::string_view text) {
  const std::string_view body = text::trim_white_space(text);
  if (body.empty()) return std::unexpected(note_refusal("随记内容为空"));
  const RenderedNote note = render_note(body);
  MIRL_TRY(Database db, open_reading_db(store));
  {
    READING_TRY(Statement up, db.prepare("UPDATE articles SET title = ?2, excerpt = ?3, content_html = ?4, "
                                         "markdown = ?5, word_count = ?6, reading_minutes = ?7, updated_at = ?8 "
                                         "WHERE id = ?1 AND kind = 'note'"));
    READING_TRY_VOID(sqlite::bind_all(up, id, note.title, note.excerpt, note.content_html, body,
                                      std::int64_t{note.word_count}, std::int64_t{note.reading_minutes},
                                      now_ms()));
    READING_TRY_VOID(up.run());
  }
  // SQLite counts a matched row as changed even when its values are equal, so zero means the WHERE
  // matched nothing. The query below tells the two reasons apart: an entry of another kind, or no
  // such id.
  if (db.changes() > 0) return article_detail_on(db, store, id);
  READING_TRY(Statement q, db.prepare("SELECT 1 FROM articles WHERE id = ?1"));
  READING_TRY_VOID(q.bind_text(1, id));
  READING_TRY(bool found, q.step());
  if (found) return std::unexpected(note_refusal(fmt::format("该条目不是随记: {}", id)));
  return std::unexpected(reading_not_found(id));
}

Result<std::vector<ReadingArticleDetail>> list_note_details(const ReadingStore& store) {
  // One connection for the whole list: the capture list is rebuilt after
  // every capture write.
  MIRL_TRY(Database db, open_reading_db(store));
  // One read transaction: one snapshot, so a note deleted meanwhile by another
  // connection cannot fail the list, and no lock taken per statement.
  READING_TRY(sqlite::Transaction snapshot, sqlite::Transaction::begin(db));
  // Ids are collected first, then each detail is read with several statements. The first failure
  // ends the call, so no partial list is returned.
  std::vector<std::string> ids;
  {
    READING_TRY(Statement q, db.prepare("SELECT id FROM articles WHERE kind = 'note' ORDER BY added_at DESC"));
    while (true) {
      READING_TRY(bool row, q.step());
      if (!row) break;
      READING_TRY(std::string id, q.column_text(0));
      ids.push_back(std::move(id));
    }
  }
  std::vector<ReadingArticleDetail> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    MIRL_TRY(ReadingArticleDetail d, article_detail_on(db, store, id));
    out.push_back(std::move(d));
  }
  return out;
}

namespace {

// Prefixes of saved_reason. They part at the sixth letter, so starts_with cannot take one for the
// other. The second is ten characters but twelve bytes, the arrow taking three; kSummarySelect in
// queries.cpp spells it out again and cuts by characters, so both places have to change together.
constexpr std::string_view kTriagePending = "triaging ";
constexpr std::string_view kTriagedMark = "triaged \u2192 ";

// The task ID a triage chose, kept apart from the mark: "triaged → <label>"
// has no room for it, and a capture triaged again must answer the same task.
constexpr const char* kTriageTasks =
    "CREATE TABLE IF NOT EXISTS note_triage_tasks (article_id TEXT PRIMARY KEY "
    "REFERENCES articles(id) ON DELETE CASCADE, task_id TEXT NOT NULL);";

}  // namespace

// First step of a triage: for task t1 saved_reason becomes "triaging t1" and note_triage_tasks
// gets the same id, in one transaction.
Result<void> mark_note_triage_pending(const ReadingStore& store, std::string_view id, std::string_view task_id) {
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(sqlite::Transaction tx, sqlite::Transaction::begin_immediate(db));
  READING_TRY_VOID(db.exec(kTriageTasks));
  {
    READING_TRY(Statement up, db.prepare("UPDATE articles SET saved_reason = ?2 WHERE id = ?1 AND kind = 'note'"));
    READING_TRY_VOID(sqlite::bind_all(up, id, std::string(kTriagePending) + std::string(task_id)));
    READING_TRY_VOID(up.run());
  }
  // Asked before the next insert, which would set the count anew. Returning here skips the commit,
  // so no task is recorded for an id that is not a note.
  if (db.changes() == 0) return std::unexpected(reading_not_found(id));
  {
    READING_TRY(Statement keep, db.prepare("INSERT OR REPLACE INTO note_triage_tasks (article_id, task_id) VALUES (?1, ?2)"));
    READING_TRY_VOID(sqlite::bind_all(keep, id, task_id));
    READING_TRY_VOID(keep.run());
  }
  READING_TRY_VOID(tx.commit());
  return {};
}

// "triaging t1" answers task t1 with sorted left at its default; "triaged → Board" answers sorted
// and takes the task from the table; other text answers neither.
Result<NoteTriage> note_triage(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(sqlite::Transaction snapshot, sqlite::Transaction::begin(db));
  std::string reason;
  {
    READING_TRY(Statement q, db.prepare("SELECT saved_reason FROM articles WHERE id = ?1 AND kind = 'note'"));
    READING_TRY_VOID(q.bind_text(1, id));
    READING_TRY(bool found, q.step());
    if (!found) return std::unexpected(reading_not_found(id));
    READING_TRY(reason, q.column_text(0));
  }
  NoteTriage out;
  if (reason.starts_with(kTriagePending)) {
    out.task_id = reason.substr(kTriagePending.size());
    return out;
  }
  out.sorted = reason.starts_with(kTriagedMark);
  if (!out.sorted) return out;
  // Preparing a query on a missing table is an error in SQLite, and mark_note_triage_pending is
  // what creates this one. A note triaged without that step still answers sorted, with no task.
  READING_TRY(Statement t, db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'note_triage_tasks'"));
  READING_TRY(bool kept, t.step());
  if (!kept) return out;
  READING_TRY(Statement q, db.prepare("SELECT task_id FROM note_triage_tasks WHERE article_id = ?1"));
  READING_TRY_VOID(q.bind_text(1, id));
  READING_TRY(bool found, q.step());
  if (found) {
    READING_TRY(std::string task, q.column_text(0));
    out.task_id = std::move(task);
  }
  return out;
}

// Final step: overwrites the pending mark and leaves note_triage_tasks alone, which lets
// note_triage still answer the task. No pending mark is required beforehand.
Result<void> triage_note(const ReadingStore& store, std::string_view id, std::string_view label) {
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(Statement up, db.prepare("UPDATE articles SET saved_reason = ?2 WHERE id = ?1 AND kind = 'note'"));
  READING_TRY_VOID(sqlite::bind_all(up, id, fmt::format("{}{}", kTriagedMark, label)));
  READING_TRY_VOID(up.run());
  if (db.changes() == 0) return std::unexpected(reading_not_found(id));
  return {};
}

}  // namespace mirl::reading
