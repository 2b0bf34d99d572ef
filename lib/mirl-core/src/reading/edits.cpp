/*
 * Changes what the library stores about an article: progress, read state, context notes, links,
 * annotations, and the article itself. Each operation opens its own connection through
 * open_reading_db, which completes the schema and turns foreign keys on, then runs bound
 * statements and stops at the first error. The progress, read and context edits load the article
 * again on the same connection, so the caller gets the stored state. Some functions look the
 * article up before writing; others learn from the change count afterwards that nothing matched.
 */
#include <string>
#include <system_error>

#include "mirl/reading/clock.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/records.hpp"
#include "reading/db_internal.hpp"
#include "reading/edits_seam.hpp"
#include "reading/queries_internal.hpp"
#include "util/text.hpp"

namespace mirl::reading {

namespace {

using sqlite::Database;
using sqlite::Statement;

// Each kind's statements are constant text: no caller value reaches SQL but
// as a bound parameter.
struct LinkSql {
  // Takes article id, reference, label and creation time, in the same order for both kinds, so
  // link_article binds them without knowing the table.
  const char* insert;
  // Takes article id and reference.
  const char* remove;
};

constexpr LinkSql link_sql(LinkKind kind) {
  switch (kind) {
    case LinkKind::Project:
      return {"INSERT OR IGNORE INTO article_project_links (article_id, project_ref, label, created_at) "
              "VALUES (?1, ?2, ?3, ?4)",
              "DELETE FROM article_project_links WHERE article_id = ?1 AND project_ref = ?2"};
    case LinkKind::Task:
      return {"INSERT OR IGNORE INTO article_task_links (article_id, task_ref, label, created_at) "
              "VALUES (?1, ?2, ?3, ?4)",
              "DELETE FROM article_task_links WHERE article_id = ?1 AND task_ref = ?2"};
  }
  return {"", ""};
}

CoreError invalid_annotation(std::string_view reason) {
  return CoreError::with_text(ErrorKind::InvalidAnnotation, reason);
}

bool is_blank(std::string_view s) { return text::trim_white_space(s).empty(); }

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

Result<ReadingArticle> article_on(Database& db, const ReadingStore& store, std::string_view id) {
  MIRL_TRY(ReadingArticleDetail d, article_detail_on(db, store, id));
  return std::move(d.article);
}

// Selects a constant, so the check never reads the article's large columns; a row from the first
// step means the id exists.
Result<bool> article_exists(Database& db, std::string_view id) {
  READING_TRY(Statement q, db.prepare("SELECT 1 FROM articles WHERE id = ?1"));
  READING_TRY_VOID(q.bind_text(1, id));
  READING_TRY(bool found, q.step());
  return found;
}

}  // namespace

Result<ReadingArticle> set_progress(const ReadingStore& store, std::string_view id, std::uint32_t percent,
                                    const std::optional<std::string>& anchor) {
  // Larger values are capped, so 250 is stored as 100 and counts as finished.
  const std::int64_t p = std::min<std::uint32_t>(percent, 100);
  MIRL_TRY(Database db, open_reading_db(store));
  {
    READING_TRY(Statement q, db.prepare("SELECT progress_percent, read_at FROM articles WHERE id = ?1"));
    READING_TRY_VOID(q.bind_text(1, id));
    READING_TRY(bool found, q.step());
    if (!found) return std::unexpected(reading_not_found(id));
    READING_TRY(std::int64_t stored, q.column_int64(0));
    READING_TRY(std::optional<std::int64_t> read_at, q.column_optional_int64(1));
    // A finished article keeps its place until it is marked unread.
    if (read_at && stored == 100) return article_on(db, store, id);
  }
  std::optional<std::string> new_anchor;
  // An anchor is kept only for a place strictly inside the article: 40 with " p3 " stores "p3",
  // while 0, 100 or a blank anchor clears the one stored before.
  if (p > 0 && p < 100 && anchor && !is_blank(*anchor)) new_anchor = trimmed(*anchor);
  // Stays empty below 100, so the update also clears an earlier read time.
  std::optional<std::int64_t> read_at;
  if (p == 100) read_at = now_ms();
  READING_TRY(Statement up, db.prepare("UPDATE articles SET progress_percent = ?2, progress_anchor = ?3, "
                                       "read_at = ?4 WHERE id = ?1"));
  READING_TRY_VOID(sqlite::bind_all(up, id, p, new_anchor, read_at));
  READING_TRY_VOID(up.run());
  return article_on(db, store, id);
}

Result<ReadingArticle> set_read(const ReadingStore& store, std::string_view id, bool read) {
  MIRL_TRY(Database db, open_reading_db(store));
  // Marking read again succeeds too and moves the read time to now.
  if (read) {
    READING_TRY(Statement up, db.prepare("UPDATE articles SET progress_percent = 100, progress_anchor = NULL, "
                                         "read_at = ?2 WHERE id = ?1"));
    READING_TRY_VOID(sqlite::bind_all(up, id, now_ms()));
    READING_TRY_VOID(up.run());
  } else {
    // Only a full 100 falls back to 0; an article at 60 stays at 60. Without the reset, a finished
    // article would be unread yet still show as complete.
    READING_TRY(Statement up, db.prepare("UPDATE articles SET read_at = NULL, progress_percent = "
                                         "CASE WHEN progress_percent = 100 THEN 0 ELSE progress_percent END "
                                         "WHERE id = ?1"));
    READING_TRY_VOID(up.bind_text(1, id));
    READING_TRY_VOID(up.run());
  }
  // SQLite counts each row the UPDATE matched, even if its values stay the same, so zero means
  // that the id does not exist.
  if (db.changes() == 0) return std::unexpected(reading_not_found(id));
  return article_on(db, store, id);
}

// Replaces all five context fields together: a blank one overwrites the stored text, so callers
// must pass the values they want to keep.
Result<ReadingArticleDetail> update_context(const ReadingStore& store, std::string_view id,
                                            const ReadingContextInput& input) {
  MIRL_TRY(Database db, open_reading_db(store));
  std::string revisit_type = trimmed(input.revisit_type);
  // A blank type is stored as "NONE", the same value the column has by default.
  if (revisit_type.empty()) revisit_type = "NONE";
  READING_TRY(Statement up, db.prepare("UPDATE articles SET saved_reason = ?2, focus_questions = ?3, "
                                       "revisit_condition = ?4, personal_notes = ?5, revisit_type = ?6 "
                                       "WHERE id = ?1"));
  READING_TRY_VOID(sqlite::bind_all(up, id, trimmed(input.saved_reason), trimmed(input.focus_questions),
                                    trimmed(input.revisit_condition), trimmed(input.personal_notes),
                                    revisit_type));
  READING_TRY_VOID(up.run());
  if (db.changes() == 0) return std::unexpected(reading_not_found(id));
  return article_detail_on(db, store, id);
}

Result<void> link_article(const ReadingStore& store, std::string_view id, LinkKind kind, std::string_view reference,
                          std::string_view label) {
  const std::string ref = trimmed(reference);
  // Checked before the database is opened, so a blank reference is refused without touching the
  // disk.
  if (ref.empty()) return std::unexpected(CoreError::with_text(ErrorKind::InvalidInput, "关联引用不能为空"));
  MIRL_TRY(Database db, open_reading_db(store));
  // OR IGNORE does not cover foreign key violations, so without this check an unknown article
  // would surface as a database error instead of not found.
  MIRL_TRY(bool exists, article_exists(db, id));
  if (!exists) return std::unexpected(reading_not_found(id));
  READING_TRY(Statement ins, db.prepare(link_sql(kind).insert));
  READING_TRY_VOID(sqlite::bind_all(ins, id, ref, trimmed(label), now_ms()));
  // Linking the same reference twice succeeds, but the first label and creation time stay: the
  // primary key conflict makes the second insert do nothing.
  READING_TRY_VOID(ins.run());
  return {};
}

Result<void> unlink_article(const ReadingStore& store, std::string_view id, LinkKind kind,
                            std::string_view reference) {
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(Statement del, db.prepare(link_sql(kind).remove));
  // The reference is bound as given and must equal the stored text, which link_article trimmed.
  READING_TRY_VOID(sqlite::bind_all(del, id, reference));
  READING_TRY_VOID(del.run());
  // Zero covers an unknown article as well as a link that is not there; the error carries the
  // article id in both cases.
  if (db.changes() == 0) return std::unexpected(reading_not_found(id));
  return {};
}

Result<ReadingAnnotation> upsert_annotation(const ReadingStore& store, const AnnotationPayload& payload) {
  if (is_blank(payload.id)) return std::unexpected(invalid_annotation("缺少标记 ID"));
  // The range must hold at least one position: start 5 with end 5 is refused, end 6 is accepted.
  if (payload.end <= payload.start) return std::unexpected(invalid_annotation("标记范围为空"));
  if (is_blank(payload.quote)) return std::unexpected(invalid_annotation("标记没有引用文字"));
  MIRL_TRY(Database db, open_reading_db(store));
  MIRL_TRY(bool exists, article_exists(db, payload.article_id));
  if (!exists) return std::unexpected(reading_not_found(payload.article_id));
  // Read once, so a new annotation starts with equal creation and update times.
  const std::int64_t now = now_ms();
  // An existing id keeps its article and creation time.
  READING_TRY(Statement up, db.prepare("INSERT INTO annotations (id, article_id, quote, start, \"end\", note, "
                                       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                                       "ON CONFLICT(id) DO UPDATE SET quote = excluded.quote, "
                                       "start = excluded.start, \"end\" = excluded.\"end\", "
                                       "note = excluded.note, updated_at = excluded.updated_at"));
  READING_TRY_VOID(sqlite::bind_all(up, payload.id, payload.article_id, payload.quote,
                                    std::int64_t{payload.start}, std::int64_t{payload.end}, payload.note, now,
                                    now));
  READING_TRY_VOID(up.run());
  // Loaded by id rather than built from the payload, because after a conflict the row's article
  // and creation time may differ from what was passed in.
  return load_annotation(db, payload.id);
}

// Deleting an unknown id succeeds, so a repeated call is harmless.
Result<void> delete_annotation(const ReadingStore& store, std::string_view annotation_id) {
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(Statement del, db.prepare("DELETE FROM annotations WHERE id = ?1"));
  READING_TRY_VOID(del.bind_text(1, annotation_id));
  READING_TRY_VOID(del.run());
  return {};
}

Result<void> delete_article(const ReadingStore& store, std::string_view id, const DeleteArticleSeam& seam) {
  {
    MIRL_TRY(Database db, open_reading_db(store));
    // One transaction: a failed row delete must not take the highlights of
    // an article that stays.
    READING_TRY(sqlite::Transaction tx, sqlite::Transaction::begin(db));
    // Only annotations are removed by hand; the project and task links go with the article row
    // through ON DELETE CASCADE, which needs the foreign keys that open_reading_db turns on.
    READING_TRY(Statement notes, db.prepare("DELETE FROM annotations WHERE article_id = ?1"));
    READING_TRY_VOID(notes.bind_text(1, id));
    READING_TRY_VOID(notes.run());
    if (seam.before_row_delete) READING_TRY_VOID(seam.before_row_delete(db));
    READING_TRY(Statement row, db.prepare("DELETE FROM articles WHERE id = ?1"));
    READING_TRY_VOID(row.bind_text(1, id));
    READING_TRY_VOID(row.run());
    // The count covers just the article DELETE, since SQLite leaves cascaded rows out of it.
    // Returning here skips the commit.
    if (db.changes() == 0) return std::unexpected(reading_not_found(id));
    READING_TRY_VOID(tx.commit());
  }
  // The folder is best effort: the article is gone either way.
  if (auto dir = article_images_dir(store.root, id)) {
    // Runs only after the commit, so a failed deletion keeps its images. An id that cannot be a
    // plain folder name, such as "..", yields no path and removes nothing; errors land in ec and
    // are ignored.
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  }
  return {};
}

Result<void> delete_article(const ReadingStore& store, std::string_view id) {
  // A default seam has an empty hook, so nothing runs between the two deletes.
  return delete_article(store, id, DeleteArticleSeam{});
}

}  // namespace mirl::reading
