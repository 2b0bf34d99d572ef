#include "mirl/reading/db.hpp"

#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <unordered_set>

#include "mirl/reading/settings.hpp"
#include "reading/db_internal.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace mirl::reading {

namespace {

using sqlite::Database;
using sqlite::Statement;

// No URI names: a root that starts with "file:" stays a plain path.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr std::chrono::milliseconds kBusyTimeout{5000};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS articles (
  id TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  title TEXT NOT NULL,
  site_name TEXT NOT NULL DEFAULT '',
  excerpt TEXT NOT NULL DEFAULT '',
  byline TEXT,
  cover_file TEXT,
  content_html TEXT NOT NULL,
  markdown TEXT,
  word_count INTEGER NOT NULL DEFAULT 0,
  reading_minutes INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL,
  last_opened_at INTEGER,
  progress_percent INTEGER NOT NULL DEFAULT 0,
  progress_anchor TEXT,
  read_at INTEGER,
  kind TEXT NOT NULL DEFAULT 'article',
  updated_at INTEGER
);
CREATE UNIQUE INDEX IF NOT EXISTS articles_url ON articles(url);
CREATE TABLE IF NOT EXISTS annotations (
  id TEXT PRIMARY KEY,
  article_id TEXT NOT NULL REFERENCES articles(id) ON DELETE CASCADE,
  quote TEXT NOT NULL,
  start INTEGER NOT NULL,
  "end" INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS annotations_article ON annotations(article_id, start);
CREATE TABLE IF NOT EXISTS article_project_links (
  article_id TEXT NOT NULL REFERENCES articles(id) ON DELETE CASCADE,
  project_ref TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  PRIMARY KEY (article_id, project_ref)
);
CREATE TABLE IF NOT EXISTS article_task_links (
  article_id TEXT NOT NULL REFERENCES articles(id) ON DELETE CASCADE,
  task_ref TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  PRIMARY KEY (article_id, task_ref)
);)sql";

struct AddedColumn {
  const char* name;
  const char* alter;  // the whole statement, constant text
};

// Columns that came after the first releases, in the order they are added.
constexpr std::array<AddedColumn, 11> kAddedColumns{{
    {"saved_reason", "ALTER TABLE articles ADD COLUMN saved_reason TEXT NOT NULL DEFAULT '';"},
    {"focus_questions", "ALTER TABLE articles ADD COLUMN focus_questions TEXT NOT NULL DEFAULT '';"},
    {"revisit_condition", "ALTER TABLE articles ADD COLUMN revisit_condition TEXT NOT NULL DEFAULT '';"},
    {"personal_notes", "ALTER TABLE articles ADD COLUMN personal_notes TEXT NOT NULL DEFAULT '';"},
    {"revisit_type", "ALTER TABLE articles ADD COLUMN revisit_type TEXT NOT NULL DEFAULT 'NONE';"},
    {"parse_status", "ALTER TABLE articles ADD COLUMN parse_status TEXT NOT NULL DEFAULT 'ok';"},
    {"parse_error", "ALTER TABLE articles ADD COLUMN parse_error TEXT NOT NULL DEFAULT '';"},
    {"parse_attempts", "ALTER TABLE articles ADD COLUMN parse_attempts INTEGER NOT NULL DEFAULT 0;"},
    {"parse_retry_at", "ALTER TABLE articles ADD COLUMN parse_retry_at INTEGER;"},
    {"kind", "ALTER TABLE articles ADD COLUMN kind TEXT NOT NULL DEFAULT 'article';"},
    {"updated_at", "ALTER TABLE articles ADD COLUMN updated_at INTEGER;"},
}};

// The library list reads only this index: the summary columns follow
// content_html in the table, so reading them from the rows would walk every
// article's HTML. Created after the added columns, which it names.
constexpr const char* kListIndex =
    "CREATE INDEX IF NOT EXISTS articles_list ON articles(added_at DESC, id, url, title, site_name, excerpt, "
    "byline, cover_file, word_count, reading_minutes, last_opened_at, progress_percent, progress_anchor, read_at, "
    "parse_status, parse_error, kind, updated_at);";

sqlite::DbResult<std::unordered_set<std::string>> article_columns(Database& db) {
  std::unordered_set<std::string> existing;
  auto info = db.prepare("PRAGMA table_info(articles)");
  if (!info) return std::unexpected(std::move(info).error());
  for (;;) {
    auto more = info->step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    if (auto name = info->column_text(1)) existing.insert(std::move(*name));
  }
  return existing;
}

sqlite::DbResult<void> add_missing_columns_locked(Database& db) {
  auto existing = article_columns(db);
  if (!existing) return std::unexpected(std::move(existing).error());
  for (const AddedColumn& c : kAddedColumns) {
    if (existing->contains(c.name)) continue;
    auto r = db.exec(c.alter);
    if (!r) return r;
  }
  return {};
}

// Every table, index and added column already there: read without the write
// lock, so an open goes on while another connection writes.
sqlite::DbResult<bool> schema_current(Database& db) {
  {
    auto q = db.prepare(
        "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name IN ('articles', 'annotations', "
        "'article_project_links', 'article_task_links')) OR (type = 'index' AND name IN ('articles_url', "
        "'annotations_article', 'articles_list'))");
    if (!q) return std::unexpected(std::move(q).error());
    if (auto row = q->query_row(); !row) return std::unexpected(std::move(row).error());
    auto n = q->column_int64(0);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n != 7) return false;
  }
  auto existing = article_columns(db);
  if (!existing) return std::unexpected(std::move(existing).error());
  for (const AddedColumn& c : kAddedColumns) {
    if (!existing->contains(c.name)) return false;
  }
  return true;
}

// Under the write lock, taken first: two first opens at once would otherwise
// both see a column missing and the second ALTER would fail on a duplicate.
// Only a library that lacks something takes it.
sqlite::DbResult<void> create_schema(Database& db) {
  auto current = schema_current(db);
  if (!current) return std::unexpected(std::move(current).error());
  if (*current) return {};
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto r = db.exec(kSchema);
  if (r) r = add_missing_columns_locked(db);
  if (r) r = db.exec(kListIndex);
  if (r) r = db.exec("COMMIT");
  if (!r) (void)db.exec("ROLLBACK");
  return r;
}

}  // namespace

Result<Database> open_reading_db(const ReadingStore& store) {
  std::error_code ec;
  std::filesystem::create_directories(store.root, ec);
  if (ec) return std::unexpected(CoreError::io(store.root, ec));
  const std::filesystem::path file = store.root / kReadingDbFileName;
  READING_TRY(Database db, Database::open(file.native(), kOpenFlags));
  READING_TRY_VOID(db.set_busy_timeout(kBusyTimeout));
  READING_TRY_VOID(sqlite::use_wal_journal(db, kBusyTimeout));
  READING_TRY_VOID(create_schema(db));
  READING_TRY_VOID(db.exec("PRAGMA foreign_keys = ON;"));
  repair_wechat_site_names(db);
  return db;
}

void repair_wechat_site_names(Database& db) {
  const std::string host = reading_settings().wechat_article_host;
  // An empty host would match every row.
  if (host.empty()) return;
  struct Fix {
    std::string id;
    std::string site_name;
  };
  std::vector<Fix> fixes;
  {
    // The LIKE runs over the url index alone; only its matches are read
    // from the table, whose rows are as large as their HTML.
    auto q = db.prepare(
        "SELECT id, byline, excerpt FROM articles "
        "WHERE rowid IN (SELECT rowid FROM articles WHERE url LIKE '%' || ?1 || '%') "
        "AND byline <> '' AND site_name = byline");
    if (!q || !q->bind_text(1, host)) return;
    for (;;) {
      auto more = q->step();
      if (!more || !*more) break;
      auto id = q->column_text(0);
      auto byline = q->column_text(1);
      auto excerpt = q->column_text(2);
      if (!id || !byline || !excerpt) continue;
      const util::Regex pattern("^原创[，,]?\\s*" + util::regex_quote(text::trim_white_space(*byline)) +
                                "\\s+(\\S+)\\s*$");
      if (!pattern.valid()) continue;
      const auto m = pattern.find(text::trim_white_space(*excerpt));
      if (!m || m->groups.size() < 2 || !m->groups[1]) continue;
      fixes.push_back({std::move(*id), std::string(*m->groups[1])});
    }
  }
  auto up = db.prepare("UPDATE articles SET site_name = ?2 WHERE id = ?1");
  if (!up) return;
  for (const Fix& f : fixes) {
    up->reset();
    if (!sqlite::bind_all(*up, f.id, f.site_name)) continue;
    (void)up->run();
  }
}

std::optional<std::filesystem::path> article_images_dir(const std::filesystem::path& root, std::string_view id) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  // A NUL would cut the name short at the system call, naming another folder.
  if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (id.size() >= 2 && is_letter(id[0]) && id[1] == ':') return std::nullopt;
  return root / "images" / std::filesystem::path(std::string(id));
}

}  // namespace mirl::reading
