#pragma once
// A thin RAII layer over SQLite: connections, prepared statements with
// positional parameters, type-checked column reads and transactions.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mirl/error.hpp"

namespace mirl::sqlite {

// The database's own error text.
struct DbError {
  int code = SQLITE_ERROR;
  std::string message;
};

template <class T>
using DbResult = std::expected<T, DbError>;

// The text of a query that was expected to give a row and gave none.
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

// A database failure leaves the core as the one SQLite error, its text unchanged.
template <class T>
Result<T> core_result(DbResult<T> r) {
  if (!r) return std::unexpected(CoreError::sqlite(r.error().message));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Read and write, create, URI names, no internal mutex (one owner per connection).
inline constexpr int kDefaultOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

class Statement;

class Database {
 public:
  static DbResult<Database> open(const std::string& name, int flags = kDefaultOpenFlags);

  Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements without parameters.
  DbResult<void> exec(const std::string& sql);
  DbResult<Statement> prepare(std::string_view sql);
  DbResult<void> set_busy_timeout(std::chrono::milliseconds ms);

  // Rows changed by the last INSERT, UPDATE or DELETE, and by all of them
  // since the connection was opened.
  std::int64_t changes() const;
  std::int64_t total_changes() const;

  sqlite3* handle() const { return db_; }
  DbError error() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& o) noexcept : db_(o.db_), st_(std::exchange(o.st_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1.
  DbResult<void> bind_null(int index);
  DbResult<void> bind_int64(int index, std::int64_t v);
  DbResult<void> bind_text(int index, std::string_view v);
  DbResult<void> bind_optional_text(int index, const std::optional<std::string>& v);
  DbResult<void> bind_optional_int64(int index, std::optional<std::int64_t> v);

  // True when a row is ready, false when done.
  DbResult<bool> step();
  // Steps to the end; for statements that return no rows.
  DbResult<void> run();
  // Steps to the first row; none is the error kNoRowsMessage.
  DbResult<void> query_row();
  void reset();

  int column_count() const;
  // Type-checked reads of the current row; columns count from 0. NULL is
  // accepted only by the optional forms.
  DbResult<std::string> column_text(int i) const;
  DbResult<std::optional<std::string>> column_optional_text(int i) const;
  DbResult<std::int64_t> column_int64(int i) const;
  DbResult<std::optional<std::int64_t>> column_optional_int64(int i) const;
  // An integer from 0 to 4294967295; anything else fails naming the column.
  DbResult<std::uint32_t> column_u32(int i) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  DbResult<void> check_bind(int rc) const;
  DbError type_error(int i, std::string_view wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

// Binds the values to ?1, ?2, ... in order: texts, 64-bit integers and their
// optional forms (none is NULL).
namespace detail {
inline DbResult<void> bind_one(Statement& st, int i, std::string_view v) { return st.bind_text(i, v); }
inline DbResult<void> bind_one(Statement& st, int i, const std::string& v) { return st.bind_text(i, v); }
inline DbResult<void> bind_one(Statement& st, int i, const char* v) { return st.bind_text(i, v); }
inline DbResult<void> bind_one(Statement& st, int i, std::int64_t v) { return st.bind_int64(i, v); }
inline DbResult<void> bind_one(Statement& st, int i, const std::optional<std::string>& v) {
  return st.bind_optional_text(i, v);
}
inline DbResult<void> bind_one(Statement& st, int i, std::optional<std::int64_t> v) {
  return st.bind_optional_int64(i, v);
}
}  // namespace detail

template <class... Ts>
DbResult<void> bind_all(Statement& st, const Ts&... values) {
  int i = 0;
  DbResult<void> r;
  ((r = r ? detail::bind_one(st, ++i, values) : r), ...);
  return r;
}

// Switches the file to WAL. The switch needs the file to itself, and SQLite
// answers "locked" at once then rather than through the busy handler, so it
// is tried again until `wait` has passed.
DbResult<void> use_wal_journal(Database& db, std::chrono::milliseconds wait);

// BEGIN on construction; ROLLBACK when dropped without commit().
class Transaction {
 public:
  static DbResult<Transaction> begin(Database& db);
  // Takes the write lock at once (waiting through the busy handler), for a
  // transaction that writes after it reads: one that starts as a read and
  // then writes fails at once when another connection wrote meanwhile.
  static DbResult<Transaction> begin_immediate(Database& db);
  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  DbResult<void> commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

}  // namespace mirl::sqlite
