#include "workspace/registry.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "util/text.hpp"

namespace mirl::workspace {

namespace {

using sqlite::Database;
using sqlite::Statement;

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// Every statement only creates what is missing, so it runs at every open and
// an existing table is never altered.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS workspaces (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  description TEXT NOT NULL DEFAULT '',\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS projects (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  canonical_path TEXT NOT NULL UNIQUE,\n"
    "  root_path TEXT NOT NULL,\n"
    "  name TEXT NOT NULL DEFAULT '',\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  last_opened_at INTEGER\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS workspace_projects (\n"
    "  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,\n"
    "  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,\n"
    "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
    "  added_at INTEGER NOT NULL,\n"
    "  PRIMARY KEY (workspace_id, project_id)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS project_profiles (\n"
    "  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,\n"
    "  description TEXT NOT NULL DEFAULT '',\n"
    "  project_type TEXT NOT NULL DEFAULT '',\n"
    "  lifecycle_status TEXT NOT NULL DEFAULT '',\n"
    "  tech_stack TEXT NOT NULL DEFAULT '[]',\n"
    "  current_milestone TEXT NOT NULL DEFAULT '',\n"
    "  progress_summary TEXT NOT NULL DEFAULT '',\n"
    "  blockers TEXT NOT NULL DEFAULT '',\n"
    "  next_action TEXT NOT NULL DEFAULT '',\n"
    "  updated_at INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS environment_profiles (\n"
    "  project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,\n"
    "  declared_json TEXT NOT NULL DEFAULT '{}',\n"
    "  observed_json TEXT,\n"
    "  scanned_at INTEGER,\n"
    "  confirmed_at INTEGER,\n"
    "  status TEXT NOT NULL DEFAULT 'unscanned'\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS knowledge_documents (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,\n"
    "  relative_path TEXT NOT NULL,\n"
    "  logical_type TEXT NOT NULL DEFAULT 'general',\n"
    "  title TEXT NOT NULL DEFAULT '',\n"
    "  classification_source TEXT NOT NULL DEFAULT 'suggested',\n"
    "  content_hash TEXT NOT NULL DEFAULT '',\n"
    "  modified_at INTEGER NOT NULL DEFAULT 0,\n"
    "  indexed_at INTEGER NOT NULL DEFAULT 0,\n"
    "  tombstone INTEGER NOT NULL DEFAULT 0,\n"
    "  UNIQUE (project_id, relative_path)\n"
    ");\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS knowledge_fts USING fts5(doc_id UNINDEXED, title, body);\n";

// The stored schema_version: none without a meta table or row; the row's
// value as text otherwise (NULL kept as none inside).
struct StoredVersion {
  bool present = false;
  std::optional<std::string> text;
};

sqlite::DbResult<StoredVersion> read_stored_version(Database& db) {
  MIRL_TRY(Statement has_meta,
           db.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta')"));
  MIRL_TRY_VOID(has_meta.query_row());
  MIRL_TRY(std::int64_t exists, has_meta.column_int64(0));
  if (exists == 0) return StoredVersion{};
  // Any storage class reads as its text form, so a value written by another
  // tool is judged by what it says.
  MIRL_TRY(Statement q, db.prepare("SELECT CAST(value AS TEXT) FROM meta WHERE key = ?1"));
  MIRL_TRY_VOID(q.bind_text(1, "schema_version"));
  MIRL_TRY(bool found, q.step());
  if (!found) return StoredVersion{};
  MIRL_TRY(std::optional<std::string> text, q.column_optional_text(0));
  return StoredVersion{true, std::move(text)};
}

// The stored version as a number, none when there is none yet; a version this
// build cannot use is refused.
Result<std::optional<std::int64_t>> judge_stored_version(const StoredVersion& stored) {
  if (!stored.present) return std::optional<std::int64_t>{};
  const std::optional<std::int64_t> version = stored.text ? text::parse_i64(*stored.text) : std::nullopt;
  if (!version) {
    return std::unexpected(registry_invalid(fmt::format(
        "workspace.sqlite schema_version \"{}\" 不是整数；请升级应用或修复该文件", stored.text.value_or(""))));
  }
  if (*version > kRegistrySchemaVersion) {
    return std::unexpected(registry_invalid(
        fmt::format("workspace.sqlite schema v{} 比当前应用（v{}）更新；请升级应用", *version, kRegistrySchemaVersion)));
  }
  return version;
}

}  // namespace

Result<Database> open_workspace_registry(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(CoreError::io(folder, ec));

  const std::filesystem::path file = folder / kRegistryFileName;
  // No URI names: the folder comes from outside and must only ever name a file.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  REG_TRY(Database db, Database::open(file.native(), kFlags));
  // Before any statement: every open may meet another one, also the first.
  REG_TRY_VOID(db.set_busy_timeout(kBusyTimeout));

  // The version is judged before anything is written, so a database this
  // build does not understand is left exactly as it was.
  REG_TRY(StoredVersion stored, read_stored_version(db));
  MIRL_TRY(std::optional<std::int64_t> version, judge_stored_version(stored));

  REG_TRY_VOID(sqlite::use_wal_journal(db, kBusyTimeout));
  REG_TRY_VOID(db.exec("PRAGMA foreign_keys = ON;"));

  if (version == kRegistrySchemaVersion) {
    // Every table is there, so the batch only reads and waits for no writer.
    REG_TRY_VOID(db.exec(kSchema));
    return db;
  }

  // Creating or upgrading takes the write lock first and looks again: another
  // open may have done it meanwhile.
  REG_TRY(sqlite::Transaction tx, sqlite::Transaction::begin_immediate(db));
  REG_TRY(StoredVersion now, read_stored_version(db));
  MIRL_TRY(version, judge_stored_version(now));
  REG_TRY_VOID(db.exec(kSchema));
  if (!version) {
    REG_TRY(Statement ins, db.prepare("INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO NOTHING"));
    REG_TRY_VOID(sqlite::bind_all(ins, "schema_version", kRegistrySchemaVersion));
    REG_TRY_VOID(ins.run());
  } else if (*version < kRegistrySchemaVersion) {
    REG_TRY(Statement up, db.prepare("UPDATE meta SET value = ?2 WHERE key = ?1"));
    REG_TRY_VOID(sqlite::bind_all(up, "schema_version", kRegistrySchemaVersion));
    REG_TRY_VOID(up.run());
  }
  REG_TRY_VOID(tx.commit());
  return db;
}

Result<std::string> new_registry_id(const io::RandomFill& fill) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuv";
  std::array<std::uint8_t, 8> bytes{};
  MIRL_TRY_VOID(fill(bytes));
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  std::string id(12, '0');
  for (std::size_t k = 0; k < id.size(); ++k) id[k] = kAlphabet[(v >> (5 * k)) & 31];
  return id;
}

std::int64_t now_unix_ms(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace mirl::workspace
