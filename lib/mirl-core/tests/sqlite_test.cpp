/*
 * Exercises the SQLite wrapper against a fresh in-memory database per test, so no rows carry over
 * between tests. Statements are prepared, bound, stepped and read by column, with failures
 * returned as values at each stage. The last test passes such failures through `core_result` to
 * check the core error they become.
 */
#include <gtest/gtest.h>

#include "util/sqlite.hpp"

namespace mirl::sqlite {
namespace {

Database memory_db() {
  auto db = Database::open(":memory:");
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER, o TEXT)"));
  // The database is moved out of the result that holds it; returning `*db` plainly would ask for a
  // copy.
  return std::move(*db);
}

TEST(SqliteWrapper, QueryRowStepsToTheFirstRowOrFails) {
  Database db = memory_db();
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1, NULL), ('b', 2, NULL)"));
  // Descending order puts 'b' first, so reading 2 shows that the query's order decides the row,
  // not the insertion order.
  auto q = db.prepare("SELECT n FROM t ORDER BY k DESC");
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->query_row());
  EXPECT_EQ(q->column_int64(0).value(), 2);

  auto none = db.prepare("SELECT n FROM t WHERE k = 'z'");
  ASSERT_TRUE(none);
  auto r = none->query_row();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Query returned no rows");
}

TEST(SqliteWrapper, ChangesCountTheLastStatementAndTheConnection) {
  Database db = memory_db();
  EXPECT_EQ(db.total_changes(), 0);
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1, NULL), ('b', 2, NULL), ('c', 3, NULL)"));
  EXPECT_EQ(db.changes(), 3);
  ASSERT_TRUE(db.exec("UPDATE t SET n = n + 1 WHERE n > 1"));
  EXPECT_EQ(db.changes(), 2);
  ASSERT_TRUE(db.exec("DELETE FROM t WHERE k = 'none'"));
  EXPECT_EQ(db.changes(), 0);
  // The total adds up over the connection: 3 inserted + 2 updated + 0 deleted = 5.
  EXPECT_EQ(db.total_changes(), 5);
}

TEST(SqliteWrapper, BindAllFillsPositionalParametersInOrder) {
  Database db = memory_db();
  // The placeholders run backwards against the column list, so the first bound argument must land
  // in `k` by its number, not by where it appears.
  auto ins = db.prepare("INSERT INTO t (o, n, k) VALUES (?3, ?2, ?1)");
  ASSERT_TRUE(ins);
  const std::string key = "k'; DROP TABLE t; --";
  ASSERT_TRUE(bind_all(*ins, key, std::optional<std::int64_t>{}, std::string_view("o")));
  ASSERT_TRUE(ins->run());
  // SQLite refuses new bindings on a statement that has been stepped until it is reset.
  ins->reset();
  ASSERT_TRUE(bind_all(*ins, "k2", std::int64_t{7}, std::optional<std::string>{}));
  ASSERT_TRUE(ins->run());

  auto q = db.prepare("SELECT k, n, o FROM t ORDER BY rowid");
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->step().value());
  EXPECT_EQ(q->column_text(0).value(), key);
  EXPECT_EQ(q->column_optional_int64(1).value(), std::nullopt);
  EXPECT_EQ(q->column_text(2).value(), "o");
  ASSERT_TRUE(q->step().value());
  EXPECT_EQ(q->column_text(0).value(), "k2");
  EXPECT_EQ(q->column_int64(1).value(), 7);
  EXPECT_EQ(q->column_optional_text(2).value(), std::nullopt);
  EXPECT_FALSE(q->step().value());
}

TEST(SqliteWrapper, EmptyViewBindsTheEmptyTextNotNull) {
  Database db = memory_db();
  auto q = db.prepare("SELECT typeof(?1), ?1 = ''");
  ASSERT_TRUE(q);
  // A default view has a null data pointer, which SQLite's own text binding would take as NULL;
  // `typeof` would then give "null".
  ASSERT_TRUE(q->bind_text(1, std::string_view{}));
  ASSERT_TRUE(q->query_row());
  EXPECT_EQ(q->column_text(0).value(), "text");
  EXPECT_EQ(q->column_int64(1).value(), 1);
}

TEST(SqliteWrapper, DatabaseFailuresLeaveAsTheCoreSqliteError) {
  Database db = memory_db();
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('a', 1, NULL)"));
  Result<void> dup = core_result(db.exec("INSERT INTO t VALUES ('a', 2, NULL)"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(fmt_core_error(dup.error()), "SQLite projection error: UNIQUE constraint failed: t.k");

  auto q = db.prepare("SELECT k FROM t");
  ASSERT_TRUE(q && q->step().value());
  // The column holds the text 'a', so an integer read must fail instead of giving SQLite's
  // converted 0; the row stays readable as text afterwards.
  Result<std::int64_t> wrong = core_result(q->column_int64(0));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ErrorKind::Sqlite);
  EXPECT_EQ(core_result(q->column_text(0)).value(), "a");
}

}  // namespace
}  // namespace mirl::sqlite
