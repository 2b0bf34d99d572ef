/*
 * Moves articles through their parse states and fetches a page again on request. A row is pending,
 * failed or ok, with an attempt count and a retry time beside it. The list functions pick ids to
 * work on, record_parse_failure schedules the next try, requeue_failed and reset_parse put a row
 * back to pending, and refetch_article stores a result and clears the failure fields. Helpers use
 * short connections of their own, so refetch_article holds none while it downloads a page or its
 * images.
 */
#include "mirl/reading/parse_queue.hpp"

#include <optional>
#include <utility>

#include "mirl/reading/clock.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/extract.hpp"
#include "mirl/reading/fetch.hpp"
#include "mirl/reading/images.hpp"
#include "reading/db_internal.hpp"

namespace mirl::reading {

namespace {

using sqlite::Database;
using sqlite::Statement;

// Every id the query yields, or the first failure.
template <class... Ts>
Result<std::vector<std::string>> query_ids(const ReadingStore& store, const char* sql, const Ts&... values) {
  // The values are bound in order from ?1, and the query's first column has to be text.
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(Statement q, db.prepare(sql));
  READING_TRY_VOID(sqlite::bind_all(q, values...));
  std::vector<std::string> ids;
  for (;;) {
    READING_TRY(bool row, q.step());
    if (!row) break;
    READING_TRY(std::string id, q.column_text(0));
    ids.push_back(std::move(id));
  }
  return ids;
}

// One update of a row by id; no row changed is the not-found error.
Result<void> update_existing(const ReadingStore& store, std::string_view id, const char* sql) {
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(Statement up, db.prepare(sql));
  READING_TRY_VOID(up.bind_text(1, id));
  READING_TRY_VOID(up.run());
  if (db.changes() == 0) return std::unexpected(reading_not_found(id));
  return {};
}

// The row's url, or none when the row is gone. A connection of its own.
Result<std::optional<std::string>> stored_url(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(Statement q, db.prepare("SELECT url FROM articles WHERE id = ?1"));
  READING_TRY_VOID(q.bind_text(1, id));
  READING_TRY(bool found, q.step());
  if (!found) return std::optional<std::string>{};
  READING_TRY(std::string url, q.column_text(0));
  return std::optional<std::string>(std::move(url));
}

// The count includes the failure being recorded: 1 gives the first delay, 2 the second, and from 3
// on there is no time. list_retryable_failed_ids takes a missing time as due, so it is the attempt
// limit in its query that ends automatic retries.
std::optional<std::int64_t> next_retry_at(std::int64_t attempts, std::int64_t now) {
  if (attempts == 1) return now + kFirstRetryDelayMs;
  if (attempts == 2) return now + kSecondRetryDelayMs;
  return std::nullopt;
}

CoreError not_refetchable() { return CoreError::with_text(ErrorKind::InvalidInput, kNotRefetchable); }

}  // namespace

bool is_refetchable_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// Rows a parse can fetch: a local import or a note left pending or failed by
// an older build is not taken up again.
#define MIRL_WEB_ROW "(substr(url, 1, 7) = 'http://' OR substr(url, 1, 8) = 'https://')"

// Oldest first; attempt count and retry time play no part for pending rows.
Result<std::vector<std::string>> list_pending_ids(const ReadingStore& store) {
  return query_ids(store,
                   "SELECT id FROM articles WHERE parse_status = 'pending' AND " MIRL_WEB_ROW " ORDER BY added_at ASC");
}

Result<std::vector<std::string>> list_retryable_failed_ids(const ReadingStore& store, std::uint32_t limit) {
  // Taken once, so the whole list is judged against one moment. A row whose retry time equals it
  // is already due.
  const std::int64_t now = now_ms();
  return query_ids(store,
                   "SELECT id FROM articles WHERE parse_status = 'failed' AND parse_attempts < ?1 "
                   "AND (parse_retry_at IS NULL OR parse_retry_at <= ?2) AND " MIRL_WEB_ROW
                   " ORDER BY added_at ASC LIMIT ?3",
                   kMaxAutomaticParseAttempts, now, std::int64_t{limit});
}

#undef MIRL_WEB_ROW

// Keeps parse_attempts, unlike reset_parse: a row that failed once and fails again after this is
// at attempt 2 and gets the second delay.
Result<void> requeue_failed(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(std::optional<std::string> url, stored_url(store, id));
  if (!url) return std::unexpected(reading_not_found(id));
  if (!is_refetchable_url(*url)) return std::unexpected(not_refetchable());
  // The row can be deleted after its url was read; the update then changes nothing and the answer
  // is not found.
  return update_existing(store, id,
                         "UPDATE articles SET parse_status = 'pending', parse_error = '', parse_retry_at = NULL "
                         "WHERE id = ?1");
}

// Sets the count to zero, so the next failure is attempt 1 again and the row has its whole series
// of retries back.
Result<void> reset_parse(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(std::optional<std::string> url, stored_url(store, id));
  if (!url) return std::unexpected(reading_not_found(id));
  if (!is_refetchable_url(*url)) return std::unexpected(not_refetchable());
  return update_existing(store, id,
                         "UPDATE articles SET parse_status = 'pending', parse_error = '', parse_attempts = 0, "
                         "parse_retry_at = NULL WHERE id = ?1");
}

Result<void> record_parse_failure(const ReadingStore& store, std::string_view id, std::string_view message) {
  MIRL_TRY(Database db, open_reading_db(store));
  std::int64_t attempts = 0;
  {
    READING_TRY(Statement q, db.prepare("SELECT parse_attempts FROM articles WHERE id = ?1"));
    READING_TRY_VOID(q.bind_text(1, id));
    READING_TRY(bool found, q.step());
    if (!found) return std::unexpected(reading_not_found(id));
    READING_TRY(std::int64_t stored, q.column_int64(0));
    attempts = stored + 1;
  }
  const std::optional<std::int64_t> retry = next_retry_at(attempts, now_ms());
  READING_TRY(Statement up, db.prepare("UPDATE articles SET parse_status = 'failed', parse_error = ?2, "
                                       "parse_attempts = ?3, parse_retry_at = ?4 WHERE id = ?1"));
  READING_TRY_VOID(sqlite::bind_all(up, id, message, attempts, retry));
  READING_TRY_VOID(up.run());
  return {};
}

// Fetches, extracts, localizes images, then writes everything in one update. A failed fetch or
// extraction returns before the write and leaves the stored text as it was; that failure is not
// recorded here.
Result<ReadingArticleDetail> refetch_article(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(std::optional<std::string> url, stored_url(store, id));
  if (!url) return std::unexpected(reading_not_found(id));
  if (!is_refetchable_url(*url)) return std::unexpected(not_refetchable());
  MIRL_TRY(FetchedPage page, fetch_page(*url));
  // Deleted while its page was on the way: nothing is downloaded or written.
  MIRL_TRY(std::optional<std::string> still, stored_url(store, id));
  if (!still) return std::unexpected(reading_not_found(id));
  MIRL_TRY(ExtractedArticle a, extract_article(page, *url));
  std::string html = a.content_html;
  // Stays empty when the id names no folder or the page has no cover, and the update then drops
  // the cover_file stored before.
  std::optional<std::string> cover;
  // An id taken over from the server may name no folder: references stay as they are.
  if (const auto dir = article_images_dir(store.root, id)) {
    html = localize_article_images(a.content_html, *url, *dir, store.image_proxy);
    if (a.cover_url) cover = download_cover_image(*a.cover_url, *url, *dir, store.image_proxy);
  }
  {
    MIRL_TRY(Database db, open_reading_db(store));
    // Reading progress, added_at and the context fields are not in this list, so a refetch keeps
    // them.
    READING_TRY(Statement up,
                db.prepare("UPDATE articles SET title = ?2, site_name = ?3, excerpt = ?4, byline = ?5, "
                           "cover_file = ?6, content_html = ?7, markdown = ?8, word_count = ?9, "
                           "reading_minutes = ?10, parse_status = 'ok', parse_error = '', parse_attempts = 0, "
                           "parse_retry_at = NULL WHERE id = ?1"));
    READING_TRY_VOID(sqlite::bind_all(up, id, a.title, a.site_name, a.excerpt, a.byline, cover, html, a.markdown,
                                      std::int64_t{a.word_count}, std::int64_t{a.reading_minutes}));
    READING_TRY_VOID(up.run());
  }
  // A row deleted during the image downloads makes the update match nothing, and this read then
  // reports it as not found.
  return get_article_detail(store, id);
}

}  // namespace mirl::reading
