/*
 * Opens the registry database in every state a folder may be in and checks what opening changes: a
 * new folder gets the full set of tables, an older version is raised to 4, and a newer or
 * unreadable version is refused with the file untouched. Tests prepare the state over a raw
 * connection, open it through the registry, then compare rows, bytes or change counts. The last
 * tests cover the two helpers for making ids and reading the clock, which take their random source
 * or time as an argument so that results can be exact.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

#include "support/registry_scratch.hpp"
#include "workspace/registry.hpp"
#include "support/error_text.hpp"

namespace mirl::workspace {
namespace {

namespace fs = std::filesystem;
using testing::exec_sql;
using testing::read_text;
using testing::RegistryScratch;
using testing::rows_of;

// Sorted by name, since it is compared with a query that orders by name.
const std::vector<std::string> kTables = {"environment_profiles", "knowledge_documents", "knowledge_fts",
                                          "meta",                 "project_profiles",    "projects",
                                          "workspace_projects",   "workspaces"};

// Tables by name, without the full-text table's own storage tables.
std::vector<std::string> tables(const fs::path& file) {
  // The pattern needs at least one character after the prefix, so knowledge_fts itself stays in
  // the list while its storage tables drop out.
  return rows_of(file, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'knowledge_fts_%' "
                       "ORDER BY name");
}

using mirl::testing::message;

TEST(WorkspaceRegistryOpen, CreatesFolderChainTablesAndVersion) {
  RegistryScratch s;
  // Neither level exists yet, nor does the folder above them, so opening has to make the whole
  // chain.
  const fs::path folder = s.folder() / "a" / "b";
  auto db = open_workspace_registry(folder);
  ASSERT_TRUE(db) << message(db.error());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(testing::rows_of(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // Foreign keys and the busy timeout are settings of a connection, not of the file, so they must
  // be asked of the connection that was returned.
  EXPECT_EQ(testing::rows_of(*db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_EQ(testing::rows_of(*db, "PRAGMA busy_timeout"), std::vector<std::string>{"5000"});
  EXPECT_EQ(tables(folder / "workspace.sqlite"), kTables);
  // The version is stored as text, and opening has to parse it.
  EXPECT_EQ(testing::rows_of(*db, "SELECT key, value, typeof(value) FROM meta"),
            std::vector<std::string>{"schema_version|4|text"});
  EXPECT_EQ(testing::rows_of(*db, "SELECT sql FROM sqlite_master WHERE name = 'knowledge_fts'"),
            std::vector<std::string>{
                "CREATE VIRTUAL TABLE knowledge_fts USING fts5(doc_id UNINDEXED, title, body)"});
}

TEST(WorkspaceRegistryOpen, ReopeningWritesNothing) {
  RegistryScratch s;
  ASSERT_TRUE(open_workspace_registry(s.folder()));
  const std::string before = read_text(s.file());
  {
    auto db = open_workspace_registry(s.folder());
    ASSERT_TRUE(db);
    // Counts the rows this connection has changed since it was opened, so even rewriting the same
    // version would show.
    EXPECT_EQ(db->total_changes(), 0);
  }
  // Read after the inner block, when the second connection is closed and can no longer touch the
  // file.
  EXPECT_EQ(read_text(s.file()), before);
}

TEST(WorkspaceRegistryOpen, FolderThatCannotBeMadeIsIoError) {
  RegistryScratch s;
  const fs::path blocker = s.tree().write("blocker", "x");
  // A file stands where the parent folder would have to be, so the folder cannot be created.
  auto db = open_workspace_registry(blocker / "inner");
  ASSERT_FALSE(db);
  EXPECT_EQ(message(db.error()), "I/O error for " + (blocker / "inner").native() + ": Not a directory");
}

TEST(WorkspaceRegistryOpen, FileThatIsNotADatabaseIsSqliteError) {
  RegistryScratch s;
  // Long enough to be read as a database page, but without the SQLite header.
  s.tree().write("registry/workspace.sqlite", std::string(4096, 'x'));
  auto db = open_workspace_registry(s.folder());
  ASSERT_FALSE(db);
  EXPECT_EQ(message(db.error()), "SQLite projection error: file is not a database");
}

// A version-2 registry: the first six tables, with rows, as an older build left it.
void write_version_2(const fs::path& file, const std::string& version) {
  fs::create_directories(file.parent_path());
  sqlite::Database db = testing::raw_db(file);
  exec_sql(db,
           "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',"
           " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
           "CREATE TABLE projects (id TEXT PRIMARY KEY, canonical_path TEXT NOT NULL UNIQUE, root_path TEXT NOT NULL,"
           " name TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
           " last_opened_at INTEGER);"
           "CREATE TABLE workspace_projects (workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,"
           " project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, sort_order INTEGER NOT NULL DEFAULT 0,"
           " added_at INTEGER NOT NULL, PRIMARY KEY (workspace_id, project_id));"
           "CREATE TABLE project_profiles (project_id TEXT PRIMARY KEY, description TEXT NOT NULL DEFAULT '');"
           "CREATE TABLE environment_profiles (project_id TEXT PRIMARY KEY, declared_json TEXT NOT NULL DEFAULT '{}');"
           "INSERT INTO workspaces VALUES ('w1', '工作', 'd', 10, 11);"
           "INSERT INTO projects VALUES ('p1', '/nowhere/p1', '/nowhere/p1', 'p1', 20, 21, NULL);"
           "INSERT INTO workspace_projects VALUES ('w1', 'p1', 7, 30);");
  // The version is a parameter, and is put into the statement as quoted text.
  exec_sql(db, "INSERT INTO meta VALUES ('schema_version', '" + version + "')");
}

TEST(WorkspaceRegistryOpen, OlderVersionGainsTablesAndKeepsRows) {
  RegistryScratch s;
  write_version_2(s.file(), "2");
  // Gathers three tables into one result. A union needs equal column counts, so workspaces sets
  // five, the project is joined into one text padded with four zeros, and memberships gain one. A
  // NULL would turn the whole joined text into NULL, hence ifnull.
  const std::string dump = "SELECT * FROM workspaces UNION ALL SELECT id || canonical_path || root_path || name || "
                           "created_at || updated_at || ifnull(last_opened_at, 'NULL'), 0, 0, 0, 0 FROM projects "
                           "UNION ALL SELECT *, 0 FROM workspace_projects";
  const auto rows = rows_of(s.file(), dump);
  // One workspace, one project and one membership. Without this check, two empty dumps would
  // compare as equal.
  ASSERT_EQ(rows.size(), 3u);
  auto db = open_workspace_registry(s.folder());
  ASSERT_TRUE(db) << message(db.error());
  EXPECT_EQ(tables(s.file()), kTables);
  EXPECT_EQ(rows_of(*db, "SELECT value FROM meta WHERE key = 'schema_version'"), std::vector<std::string>{"4"});
  EXPECT_EQ(rows_of(*db, dump), rows);
}

// A stored version, the text expected after opening, and the number of rows opening may change.
struct VersionCase {
  std::string stored;
  std::string after;
  std::int64_t changes;
};

// GoogleTest finds this by argument type and shows the stored text as the parameter instead of raw
// bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.stored; }

class WorkspaceRegistryVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(WorkspaceRegistryVersion, AcceptedVersionIsBroughtToFour) {
  const VersionCase& c = GetParam();
  RegistryScratch s;
  // Every table in place, so the only possible write is the version's.
  ASSERT_TRUE(open_workspace_registry(s.folder()));
  {
    sqlite::Database raw = testing::raw_db(s.file());
    // No condition is needed, as meta holds just the version row.
    auto st = raw.prepare("UPDATE meta SET value = ?1");
    ASSERT_TRUE(st && sqlite::bind_all(*st, c.stored) && st->run());
  }
  auto db = open_workspace_registry(s.folder());
  ASSERT_TRUE(db) << message(db.error());
  EXPECT_EQ(db->total_changes(), c.changes);
  EXPECT_EQ(rows_of(*db, "SELECT value FROM meta"), std::vector<std::string>{c.after});
}

// The number counts, not its spelling: +4 and 04 both parse as 4 and are left as written. Anything
// lower, even negative down to the smallest 64-bit value, is accepted as old and rewritten as 4.
INSTANTIATE_TEST_SUITE_P(Cases, WorkspaceRegistryVersion,
                         ::testing::Values(VersionCase{"4", "4", 0}, VersionCase{"+4", "+4", 0},
                                           VersionCase{"04", "04", 0}, VersionCase{"3", "4", 1},
                                           VersionCase{"-3", "4", 1},
                                           VersionCase{"-9223372036854775808", "4", 1}));

struct RefusedCase {
  std::string value_sql;  // as an SQL literal
  std::string inner;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.value_sql; }

class WorkspaceRegistryRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WorkspaceRegistryRefused, DatabaseIsLeftAsItWas) {
  const RefusedCase& c = GetParam();
  RegistryScratch s;
  fs::create_directories(s.folder());
  {
    sqlite::Database db = testing::raw_db(s.file());
    // Loose enough to hold what a foreign tool could have written.
    exec_sql(db, "CREATE TABLE meta (key TEXT PRIMARY KEY, value);"
                 "CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL);");
    // The value goes in as an SQL literal, so a case can be a quoted text or a bare NULL.
    exec_sql(db, "INSERT INTO meta VALUES ('schema_version', " + c.value_sql + ")");
  }
  const auto schema = rows_of(s.file(), "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  const std::string bytes = read_text(s.file());

  auto db = open_workspace_registry(s.folder());
  ASSERT_FALSE(db);
  EXPECT_EQ(message(db.error()), "工作空间注册表无效: " + c.inner);
  EXPECT_EQ(rows_of(s.file(), "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
  // Equal bytes also mean that the version is checked before the switch to WAL, which would alter
  // the file's header.
  EXPECT_EQ(read_text(s.file()), bytes);
  EXPECT_FALSE(fs::exists(s.folder() / "workspace.sqlite-wal"));
}

// Two kinds of refusal. A number above 4 is reported in plain form, so +0099 becomes v99. The rest
// do not parse: a leading space or a decimal point is not accepted, NULL is shown as empty text,
// and the last value is one more than a signed 64-bit integer can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkspaceRegistryRefused,
    ::testing::Values(
        RefusedCase{"'5'", "workspace.sqlite schema v5 比当前应用（v4）更新；请升级应用"},
        RefusedCase{"'+0099'", "workspace.sqlite schema v99 比当前应用（v4）更新；请升级应用"},
        RefusedCase{"'abc'", "workspace.sqlite schema_version \"abc\" 不是整数；请升级应用或修复该文件"},
        RefusedCase{"NULL", "workspace.sqlite schema_version \"\" 不是整数；请升级应用或修复该文件"},
        RefusedCase{"' 4'", "workspace.sqlite schema_version \" 4\" 不是整数；请升级应用或修复该文件"},
        RefusedCase{"'4.0'", "workspace.sqlite schema_version \"4.0\" 不是整数；请升级应用或修复该文件"},
        RefusedCase{"'9223372036854775808'",
                    "workspace.sqlite schema_version \"9223372036854775808\" 不是整数；请升级应用或修复该文件"}));

// A random source that hands out the bytes of one value, little-endian.
io::RandomFill fill_with(std::uint64_t v) {
  return [v](std::span<std::uint8_t> out) -> Result<void> {
    // Byte i is bits 8i to 8i+7 of the value; past eight bytes the pattern starts again, which
    // keeps the shift below 64.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (i % 8)));
    return {};
  };
}

TEST(WorkspaceRegistryId, FiveBitsPerCharacterLowestFirst) {
  // Twelve characters of five bits use bits 0 to 59. The value 32 sets bit 5, the lowest bit of
  // the second character, which becomes 1. 31 shifted by 55 fills bits 55 to 59 and makes the last
  // character v, the digit for 31.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, "100000000000"},
      {32, "010000000000"},
      {std::numeric_limits<std::uint64_t>::max(), "vvvvvvvvvvvv"},
      {0, "000000000000"},
      // Bits 60 to 63 are not used.
      {0xF000000000000000ULL, "000000000000"},
      {31ULL << 55, "00000000000v"},
  };
  for (const auto& [v, want] : cases) {
    auto id = new_registry_id(fill_with(v));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, want) << v;
  }
}

TEST(WorkspaceRegistryId, SystemSourceGivesTwelveCharactersOfTheAlphabet) {
  auto a = new_registry_id();
  auto b = new_registry_id();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 12u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdefghijklmnopqrstuv"), std::string::npos);
  // With 60 random bits, two equal ids are too unlikely to disturb the test.
  EXPECT_NE(*a, *b);
}

TEST(WorkspaceRegistryId, RandomSourceFailureIsPassedOn) {
  const io::RandomFill broken = [](std::span<std::uint8_t>) -> Result<void> {
    return std::unexpected(CoreError::with_text(ErrorKind::RandomSource, "no entropy"));
  };
  auto id = new_registry_id(broken);
  ASSERT_FALSE(id);
  // Kind and text both arrive unchanged: the failure is handed on, and no id is made from an
  // unfilled buffer.
  EXPECT_EQ(id.error().kind, ErrorKind::RandomSource);
  EXPECT_EQ(id.error().text, "no entropy");
}

TEST(WorkspaceRegistryTime, UnixMillisecondsAndZeroBefore1970) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  EXPECT_EQ(now_unix_ms(epoch + milliseconds(1'700'000'000'123)), 1'700'000'000'123);
  // Parts of a millisecond are cut off, not rounded: 1999 microseconds give 1.
  EXPECT_EQ(now_unix_ms(epoch + std::chrono::microseconds(1999)), 1);
  EXPECT_EQ(now_unix_ms(epoch), 0);
  // Times before the epoch become 0, so a clock set far back gives no negative time.
  EXPECT_EQ(now_unix_ms(epoch - milliseconds(1)), 0);
  EXPECT_EQ(now_unix_ms(epoch - std::chrono::hours(24 * 365)), 0);
  const std::int64_t before = now_unix_ms(system_clock::now());
  const std::int64_t now = now_unix_ms();
  EXPECT_GE(now, before);
  // A lower bound that a count in seconds would miss by a factor of about a thousand, so it
  // catches a wrong unit.
  EXPECT_GT(before, 1'600'000'000'000);
}

}  // namespace
}  // namespace mirl::workspace
