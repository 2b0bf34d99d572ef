/*
 * Takes an article as a server sent it and stores it locally, in a new row or in one that already
 * has the same url. store_pulled_article decides which; both ways go through bring_content, which
 * downloads the images and sanitizes the HTML before a row is written. Two ids are in play: the
 * server's names the folder to download from, the local one the folder to write to, and they
 * differ when the server's id is already taken here.
 */
#include "mirl/reading/pull.hpp"

#include <optional>
#include <string>

#include "mirl/reading/address.hpp"
#include "mirl/reading/clock.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/export_helpers.hpp"
#include "mirl/reading/images.hpp"
#include "mirl/reading/sanitize.hpp"
#include "reading/db_internal.hpp"
#include "reading/insert_guard.hpp"
#include "util/text.hpp"

namespace mirl::reading {

namespace {

using sqlite::Database;
using sqlite::DbResult;
using sqlite::Statement;

constexpr std::string_view kNoServerText = "服务器还没有解析出正文";

// An article of images alone has a word count of 0 but still counts as having text through its
// HTML.
bool server_has_text(const ReadingArticleDetail& d) {
  return d.article.word_count != 0 || !text::trim_white_space(d.content_html).empty();
}

// Blanks are trimmed first, since a trailing one would hide the slashes: "host/base// " becomes
// "host/base".
std::string normalised_base(std::string_view base) {
  std::string_view b = text::trim_white_space(base);
  while (b.ends_with('/')) b.remove_suffix(1);
  return std::string(b);
}

struct PulledContent {
  std::string html;
  std::optional<std::string> cover_file;
};

// The server's images brought into the folder of `local_id`; an id that names
// no folder keeps the HTML as it came and has no cover. The HTML is cleaned
// either way: the reader shows it beside the command bridge.
PulledContent bring_content(const ReadingStore& store, const ReadingArticleDetail& d, std::string_view local_id,
                            std::string_view base) {
  PulledContent out;
  if (auto dir = article_images_dir(store.root, local_id)) {
    out.html = download_server_images(d.content_html, base, d.article.id, *dir);
    out.cover_file = download_server_cover(d.article.id, d.article.cover_path, base, *dir);
  } else {
    out.html = d.content_html;
  }
  // Runs last, so that whatever the image step wrote into the HTML is cleaned as well.
  out.html = build_html_sanitizer(out.html);
  return out;
}

// Fills a row that has no words yet. The url, added_at, reading progress and context keep their
// local values, and an earlier parse failure is cleared.
Result<ReadingArticleDetail> fill_stored(const ReadingStore& store, const ReadingArticleDetail& d,
                                         const std::string& local_id, std::string_view base) {
  PulledContent c = bring_content(store, d, local_id, base);
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(Statement up,
              db.prepare("UPDATE articles SET title = ?2, site_name = ?3, excerpt = ?4, byline = ?5, cover_file = ?6, "
                         "content_html = ?7, markdown = ?8, word_count = ?9, reading_minutes = ?10, "
                         "parse_status = 'ok', parse_error = '', parse_attempts = 0, parse_retry_at = NULL "
                         "WHERE id = ?1"));
  const auto& a = d.article;
  READING_TRY_VOID(sqlite::bind_all(up, local_id, a.title, a.site_name, a.excerpt, a.byline, c.cover_file, c.html,
                                    d.markdown, static_cast<std::int64_t>(a.word_count),
                                    static_cast<std::int64_t>(a.reading_minutes)));
  READING_TRY_VOID(up.run());
  return get_article_detail(store, local_id);
}

Result<ReadingArticleDetail> insert_new(const ReadingStore& store, const ReadingArticleDetail& d,
                                        const std::string& url, std::string_view base) {
  // The server's id when it is free here; the images still come from the
  // server's folder of that id.
  std::string id = d.article.id;
  // A successful read means the id is in use here. This has to be settled before bring_content,
  // which names the local image folder after the final id.
  if (get_article_detail(store, id)) {
    MIRL_TRY(id, new_article_id());
  }
  PulledContent c = bring_content(store, d, id, base);
  const bool has_text = server_has_text(d);
  std::string parse_error;
  std::optional<std::int64_t> retry_at;
  if (!has_text) {
    parse_error = d.article.parse_error.empty() ? std::string(kNoServerText) : d.article.parse_error;
    // Due at once and with no attempts counted, so list_retryable_failed_ids can offer the row for
    // a fetch from here. The server's own error text is kept when it sent one.
    retry_at = now_ms();
  }
  const auto& a = d.article;
  const auto& ctx = d.context;
  // The closure captures local variables by reference and does a single insert on the connection
  // it is given, handing database errors back as a DbResult.
  return guarded_insert(store, url, id, [&](Database& db) -> DbResult<void> {
    auto st = db.prepare(
        "INSERT INTO articles (id, url, title, site_name, excerpt, byline, cover_file, content_html, markdown, "
        "word_count, reading_minutes, added_at, last_opened_at, progress_percent, progress_anchor, read_at, "
        "saved_reason, focus_questions, revisit_condition, personal_notes, revisit_type, parse_status, parse_error, "
        "parse_retry_at, parse_attempts) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, 0)");
    if (!st) return std::unexpected(st.error());
    // The values follow the column list from ?1 to ?24; parse_attempts is the literal 0 at the
    // end.
    if (auto b = sqlite::bind_all(*st, id, url, a.title, a.site_name, a.excerpt, a.byline, c.cover_file, c.html,
                                  d.markdown, static_cast<std::int64_t>(a.word_count),
                                  static_cast<std::int64_t>(a.reading_minutes), a.added_at, a.last_opened_at,
                                  static_cast<std::int64_t>(a.progress_percent), a.progress_anchor, a.read_at,
                                  ctx.saved_reason, ctx.focus_questions, ctx.revisit_condition, ctx.personal_notes,
                                  ctx.revisit_type, std::string(has_text ? "ok" : "failed"), parse_error, retry_at);
        !b)
      return b;
    return st->run();
  });
}

}  // namespace

Result<ReadingArticleDetail> store_pulled_article(const ReadingStore& store, const ReadingArticleDetail& detail,
                                                  std::string_view base) {
  // The lookup and the insert both use the validated url rather than the one sent, so they compare
  // the same form.
  MIRL_TRY(std::string url, validate_article_url(detail.article.url));
  const std::string b = normalised_base(base);
  MIRL_TRY(std::optional<std::string> local_id, find_article_by_url(store, url));
  if (local_id) {
    MIRL_TRY(ReadingArticleDetail stored, get_article_detail(store, *local_id));
    // Word counts alone decide. Stored 0 against 320 from the server fills the row; a stored 500
    // is kept whatever the server has, and 0 against 0 returns the row unchanged.
    if (stored.article.word_count != 0 || detail.article.word_count == 0) return stored;
    return fill_stored(store, detail, *local_id, b);
  }
  return insert_new(store, detail, url, b);
}

}  // namespace mirl::reading
