/*
 * Finds articles by URL and turns an insert that lost to a row with the same URL into that row's
 * detail. The insert is tried first and the holder looked up only after it fails, so there is no
 * gap between a check and the write. All steps of one insert share a connection.
 */
#include "reading/insert_guard.hpp"

#include <filesystem>
#include <system_error>

#include "mirl/reading/db.hpp"
#include "reading/db_internal.hpp"
#include "reading/queries_internal.hpp"

namespace mirl::reading {

namespace {

using sqlite::Database;
using sqlite::Statement;

Result<std::optional<std::string>> id_for_url(Database& db, std::string_view url) {
  READING_TRY(Statement q, db.prepare("SELECT id FROM articles WHERE url = ?1"));
  READING_TRY_VOID(q.bind_text(1, url));
  READING_TRY(bool found, q.step());
  if (!found) return std::optional<std::string>{};
  READING_TRY(std::string id, q.column_text(0));
  return std::optional<std::string>(std::move(id));
}

Result<bool> id_taken(Database& db, std::string_view id) {
  READING_TRY(Statement q, db.prepare("SELECT 1 FROM articles WHERE id = ?1"));
  READING_TRY_VOID(q.bind_text(1, id));
  READING_TRY(bool found, q.step());
  return found;
}

}  // namespace

Result<std::optional<std::string>> find_article_by_url(const ReadingStore& store, std::string_view url) {
  MIRL_TRY(Database db, open_reading_db(store));
  return id_for_url(db, url);
}

Result<ReadingArticleDetail> guarded_insert(const ReadingStore& store, std::string_view url, std::string_view new_id,
                                            const std::function<sqlite::DbResult<void>(sqlite::Database&)>& insert) {
  MIRL_TRY(Database db, open_reading_db(store));
  auto inserted = insert(db);
  if (inserted) return article_detail_on(db, store, new_id);
  // The low byte of an extended SQLite code is its primary code: 2067, a unique violation, gives
  // 19, SQLITE_CONSTRAINT.
  if ((inserted.error().code & 0xff) != SQLITE_CONSTRAINT)
    return std::unexpected(CoreError::sqlite(inserted.error().message));
  auto holder = id_for_url(db, url);
  // With no row under the url, another constraint failed, so the insert's own error is returned.
  if (!holder || !*holder) return std::unexpected(CoreError::sqlite(inserted.error().message));
  auto taken = id_taken(db, new_id);
  // The folder goes only when the lookup succeeded and found no row with new_id; on a lookup error
  // it stays.
  if (taken && !*taken) {
    if (auto dir = article_images_dir(store.root, new_id)) {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);  // best effort: the row is what counts
    }
  }
  return article_detail_on(db, store, **holder);
}

}  // namespace mirl::reading
