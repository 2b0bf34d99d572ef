/*
 * Reads articles with their annotations and links and turns rows into structs. Queries and row
 * readers are pairs tied by column position: kSummarySelect with article_from_row,
 * kAnnotationColumns with annotation_from_row, links_query with link_from_row. A column added to
 * one side needs the same index on the other. article_detail_on assembles a whole article from
 * several statements on the caller's connection, and get_article_detail opens a connection for it.
 */
#include <string>
#include <utility>

#include "mirl/reading/clock.hpp"
#include "mirl/reading/db.hpp"
#include "mirl/reading/records.hpp"
#include "reading/db_internal.hpp"
#include "reading/queries_internal.hpp"

namespace mirl::reading {

namespace {

using sqlite::Database;
using sqlite::Statement;

// Twenty columns, 0 to 19, in the order article_from_row expects. SQLite's substr counts
// characters, so the marker is 10 long although it takes 12 bytes: "triaged → Board" yields
// "Board", while a note still at "triaging t1" yields NULL, as does a row of another kind. The
// marker has to match kTriagedMark in notes.cpp.
constexpr std::string_view kSummarySelect =
    "SELECT a.id, a.url, a.title, a.site_name, a.excerpt, a.byline, a.cover_file, a.word_count, "
    "a.reading_minutes, a.added_at, a.last_opened_at, a.progress_percent, a.progress_anchor, a.read_at, "
    "(SELECT COUNT(*) FROM annotations n WHERE n.article_id = a.id), a.parse_status, a.parse_error, a.kind, "
    "a.updated_at, "
    // A note sorted into a board keeps where it went after the marker
    // (triage_note). Only a note's own row is read for it, by its rowid: the
    // list of articles stays within the list index.
    "CASE WHEN a.kind = 'note' THEN (SELECT substr(n.saved_reason, 11) FROM articles n "
    "WHERE n.rowid = a.rowid AND substr(n.saved_reason, 1, 10) = 'triaged \u2192 ') END FROM articles a";

// There is no filter on kind, so notes appear in this list beside the articles.
const std::string kListQuery = std::string(kSummarySelect) + " ORDER BY a.added_at DESC";
const std::string kOneQuery = std::string(kSummarySelect) + " WHERE a.id = ?1";

// "end" is an SQL keyword and needs the quotes. Users of this text append their own WHERE.
constexpr const char* kAnnotationColumns =
    "SELECT id, article_id, quote, start, \"end\", note, created_at, updated_at FROM annotations";

Result<ReadingAnnotation> annotation_from_row(const Statement& row) {
  ReadingAnnotation a;
  READING_TRY(a.id, row.column_text(0));
  READING_TRY(a.article_id, row.column_text(1));
  READING_TRY(a.quote, row.column_text(2));
  READING_TRY(a.start, row.column_u32(3));
  READING_TRY(a.end, row.column_u32(4));
  READING_TRY(a.note, row.column_text(5));
  READING_TRY(a.created_at, row.column_int64(6));
  READING_TRY(a.updated_at, row.column_int64(7));
  return a;
}

Result<ReadingLink> link_from_row(const Statement& row) {
  ReadingLink l;
  READING_TRY(l.reference, row.column_text(0));
  READING_TRY(l.label, row.column_text(1));
  READING_TRY(l.created_at, row.column_int64(2));
  return l;
}

// Both queries give the same three columns in the same order, so link_from_row serves either kind.
constexpr const char* links_query(LinkKind kind) {
  switch (kind) {
    case LinkKind::Project:
      return "SELECT project_ref AS reference, label, created_at FROM article_project_links "
             "WHERE article_id = ?1 ORDER BY created_at";
    case LinkKind::Task:
      return "SELECT task_ref AS reference, label, created_at FROM article_task_links "
             "WHERE article_id = ?1 ORDER BY created_at";
  }
  return "";
}

}  // namespace

// The starting values of read_context_and_links, which stay in place when the article has no row.
ReadingContext reading_context_default() {
  ReadingContext c;
  c.revisit_type = "NONE";
  c.parse_status = "ok";
  return c;
}

Result<ReadingArticle> article_from_row(const Statement& row, const std::filesystem::path& root) {
  ReadingArticle a;
  // Read ahead of the other columns because the cover path below is built from the id.
  READING_TRY(a.id, row.column_text(0));
  std::optional<std::string> cover_file;
  READING_TRY(cover_file, row.column_optional_text(6));
  // The row holds a bare file name, and the full path is put together from the root at each read.
  // An id that names no folder leaves cover_path unset even when a file name is stored.
  if (cover_file) {
    if (auto dir = article_images_dir(root, a.id)) a.cover_path = (*dir / *cover_file).string();
  }
  READING_TRY(a.url, row.column_text(1));
  READING_TRY(a.title, row.column_text(2));
  READING_TRY(a.site_name, row.column_text(3));
  READING_TRY(a.excerpt, row.column_text(4));
  READING_TRY(a.byline, row.column_optional_text(5));
  READING_TRY(a.word_count, row.column_u32(7));
  READING_TRY(a.reading_minutes, row.column_u32(8));
  READING_TRY(a.added_at, row.column_int64(9));
  READING_TRY(a.last_opened_at, row.column_optional_int64(10));
  READING_TRY(a.progress_percent, row.column_u32(11));
  READING_TRY(a.progress_anchor, row.column_optional_text(12));
  READING_TRY(a.read_at, row.column_optional_int64(13));
  std::int64_t count = 0;
  READING_TRY(count, row.column_int64(14));
  a.annotation_count = static_cast<std::uint32_t>(static_cast<std::uint64_t>(count));
  READING_TRY(a.parse_status, row.column_text(15));
  READING_TRY(a.parse_error, row.column_text(16));
  READING_TRY(a.kind, row.column_text(17));
  READING_TRY(a.updated_at, row.column_optional_int64(18));
  READING_TRY(a.triaged_to, row.column_optional_text(19));
  return a;
}

Result<ReadingAnnotation> load_annotation(Database& db, std::string_view annotation_id) {
  READING_TRY(Statement q, db.prepare(std::string(kAnnotationColumns) + " WHERE id = ?1"));
  READING_TRY_VOID(q.bind_text(1, annotation_id));
  READING_TRY_VOID(q.query_row());
  return annotation_from_row(q);
}

Result<std::vector<ReadingLink>> read_links(Database& db, std::string_view id, LinkKind kind) {
  READING_TRY(Statement q, db.prepare(links_query(kind)));
  READING_TRY_VOID(q.bind_text(1, id));
  std::vector<ReadingLink> links;
  for (;;) {
    READING_TRY(bool more, q.step());
    if (!more) break;
    MIRL_TRY(ReadingLink l, link_from_row(q));
    links.push_back(std::move(l));
  }
  return links;
}

// A missing row is no error here: the defaults stand. article_detail_on looks for the row itself
// before it calls this.
Result<ReadingContext> read_context_and_links(Database& db, std::string_view id) {
  ReadingContext c = reading_context_default();
  {
    READING_TRY(Statement q, db.prepare("SELECT saved_reason, focus_questions, revisit_condition, personal_notes, "
                                        "revisit_type, parse_status FROM articles WHERE id = ?1"));
    READING_TRY_VOID(q.bind_text(1, id));
    READING_TRY(bool found, q.step());
    if (found) {
      READING_TRY(c.saved_reason, q.column_text(0));
      READING_TRY(c.focus_questions, q.column_text(1));
      READING_TRY(c.revisit_condition, q.column_text(2));
      READING_TRY(c.personal_notes, q.column_text(3));
      READING_TRY(c.revisit_type, q.column_text(4));
      READING_TRY(c.parse_status, q.column_text(5));
    }
  }
  MIRL_TRY(c.project_links, read_links(db, id, LinkKind::Project));
  MIRL_TRY(c.task_links, read_links(db, id, LinkKind::Task));
  return c;
}

// The view points into a constant of this file, so it stays valid while the program runs.
std::string_view list_articles_query() { return kListQuery; }

Result<std::vector<ReadingArticle>> list_articles(const ReadingStore& store) {
  MIRL_TRY(Database db, open_reading_db(store));
  READING_TRY(Statement q, db.prepare(kListQuery));
  std::vector<ReadingArticle> out;
  for (;;) {
    READING_TRY(bool more, q.step());
    if (!more) break;
    // One row that cannot be converted fails the whole list; rows are not skipped.
    MIRL_TRY(ReadingArticle a, article_from_row(q, store.root));
    out.push_back(std::move(a));
  }
  return out;
}

// Opens no transaction of its own. Within a caller's read transaction, as in list_note_details,
// its statements see one snapshot; without one, a write by another connection can fall between
// them.
Result<ReadingArticleDetail> article_detail_on(Database& db, const ReadingStore& store, std::string_view id) {
  ReadingArticleDetail d;
  {
    READING_TRY(Statement q, db.prepare(kOneQuery));
    READING_TRY_VOID(q.bind_text(1, id));
    READING_TRY(bool found, q.step());
    if (!found) return std::unexpected(reading_not_found(id));
    MIRL_TRY(d.article, article_from_row(q, store.root));
  }
  {
    // The two large text columns are kept out of kSummarySelect, which also serves the list, and
    // are read here for a single article.
    READING_TRY(Statement q, db.prepare("SELECT content_html, markdown FROM articles WHERE id = ?1"));
    READING_TRY_VOID(q.bind_text(1, id));
    READING_TRY_VOID(q.query_row());
    READING_TRY(d.content_html, q.column_text(0));
    READING_TRY(d.markdown, q.column_optional_text(1));
  }
  {
    // Annotations come in order of their place in the text, and those with the same start in order
    // of creation.
    READING_TRY(Statement q, db.prepare(std::string(kAnnotationColumns) +
                                        " WHERE article_id = ?1 ORDER BY start ASC, created_at ASC"));
    READING_TRY_VOID(q.bind_text(1, id));
    for (;;) {
      READING_TRY(bool more, q.step());
      if (!more) break;
      MIRL_TRY(ReadingAnnotation a, annotation_from_row(q));
      d.annotations.push_back(std::move(a));
    }
  }
  MIRL_TRY(d.context, read_context_and_links(db, id));
  // Left unset when the id names no image folder.
  if (auto dir = article_images_dir(store.root, id)) d.image_dir = dir->string();
  return d;
}

Result<ReadingArticleDetail> get_article_detail(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(Database db, open_reading_db(store));
  return article_detail_on(db, store, id);
}

// Loads the full detail, text and annotations included, and drops all but the summary. std::move
// is needed because d.article is a member, which a plain return would copy.
Result<ReadingArticle> get_article(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(ReadingArticleDetail d, get_article_detail(store, id));
  return std::move(d.article);
}

Result<void> mark_opened(const ReadingStore& store, std::string_view id) {
  MIRL_TRY(Database db, open_reading_db(store));
  const std::int64_t now = now_ms();
  READING_TRY(Statement up, db.prepare("UPDATE articles SET last_opened_at = ?2 WHERE id = ?1"));
  READING_TRY_VOID(sqlite::bind_all(up, id, now));
  READING_TRY_VOID(up.run());
  // Matched rows count as changed even when the time is the same as before, so zero means the id
  // has no row.
  if (db.changes() == 0) return std::unexpected(reading_not_found(id));
  return {};
}

}  // namespace mirl::reading
