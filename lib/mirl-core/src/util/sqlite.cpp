/*
 * Gives SQLite connections, statements and transactions owning C++ types, with failures returned
 * as values instead of thrown. A connection prepares statements, which are bound, stepped and then
 * read column by column; reset makes one ready for another round. Column readers check the stored
 * type and do not let SQLite convert. Transactions run through the connection's exec and roll back
 * on destruction unless a commit succeeded. Statements and transactions only borrow the
 * connection, so it has to outlive their use.
 */
#include "util/sqlite.hpp"

#include <fmt/format.h>

#include <thread>

namespace mirl::sqlite {

namespace {

// sqlite3_errmsg describes the latest call on the connection, so this has to run before any other
// call on it. Without a handle, only the generic text for the code is available.
DbError error_of(sqlite3* db, int rc) {
  DbError e;
  e.code = rc;
  e.message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return e;
}

std::string_view type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

DbResult<Database> Database::open(const std::string& name, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails. The message is taken from it
    // first, then it is closed.
    DbError e = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  // From here on codes can be extended ones such as SQLITE_BUSY_SNAPSHOT; a comparison with a
  // primary code has to mask the low byte.
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  // sqlite3_close_v2 keeps a connection with open statements alive internally until the last is
  // finalized, so a Statement destroyed later can still be finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

DbError Database::error() const { return error_of(db_, sqlite3_errcode(db_)); }

DbResult<void> Database::exec(const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is copied before sqlite3_free releases SQLite's buffer.
    DbError e{rc, msg != nullptr ? msg : sqlite3_errstr(rc)};
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

DbResult<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // The length is passed, so `sql` needs no terminating NUL. Only its first statement is compiled.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return Statement(db_, st);
}

DbResult<void> Database::set_busy_timeout(std::chrono::milliseconds ms) {
  const int rc = sqlite3_busy_timeout(db_, static_cast<int>(ms.count()));
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::total_changes() const { return sqlite3_total_changes64(db_); }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_ != nullptr) sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = std::exchange(o.st_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (st_ != nullptr) sqlite3_finalize(st_);
}

// Shared end of the binders. Parameter indexes count from 1, whereas column indexes count from 0.
DbResult<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

DbResult<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(st_, index)); }

DbResult<void> Statement::bind_int64(int index, std::int64_t v) {
  return check_bind(sqlite3_bind_int64(st_, index, v));
}

DbResult<void> Statement::bind_text(int index, std::string_view v) {
  // A null pointer would bind NULL; an empty view is the empty text.
  const char* p = v.data() != nullptr ? v.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die right after the call.
  return check_bind(sqlite3_bind_text64(st_, index, p, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbResult<void> Statement::bind_optional_text(int index, const std::optional<std::string>& v) {
  return v ? bind_text(index, std::string_view(*v)) : bind_null(index);
}

DbResult<void> Statement::bind_optional_int64(int index, std::optional<std::int64_t> v) {
  return v ? bind_int64(index, *v) : bind_null(index);
}

DbResult<bool> Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

// Steps to the end and discards rows, so it also suits statements that return some. It does not
// reset; that is left to the caller before the next use.
DbResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r).error());
    if (!*r) return {};
  }
}

// Stops on the first row so that its columns can be read; further rows are not looked for. No row
// is an error with code SQLITE_ERROR, told apart from others by its message.
DbResult<void> Statement::query_row() {
  auto r = step();
  if (!r) return std::unexpected(std::move(r).error());
  if (!*r) return std::unexpected(DbError{SQLITE_ERROR, std::string(kNoRowsMessage)});
  return {};
}

// sqlite3_reset alone keeps the bound values; clearing them makes parameters that are not bound
// again read as NULL. Its return code only repeats the last step's failure.
void Statement::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

int Statement::column_count() const { return sqlite3_column_count(st_); }

DbError Statement::type_error(int i, std::string_view wanted) const {
  const char* name = sqlite3_column_name(st_, i);
  return DbError{SQLITE_MISMATCH, fmt::format("invalid column type {} at index {} ({}), expected {}",
                                              type_name(sqlite3_column_type(st_, i)), i, name ? name : "?", wanted)};
}

DbResult<std::string> Statement::column_text(int i) const {
  if (sqlite3_column_type(st_, i) != SQLITE_TEXT) return std::unexpected(type_error(i, "Text"));
  // The pointer lasts only until the next step, reset or finalize, hence the copy. The byte count
  // is asked for after the text and keeps embedded NULs.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
}

DbResult<std::optional<std::string>> Statement::column_optional_text(int i) const {
  if (sqlite3_column_type(st_, i) == SQLITE_NULL) return std::optional<std::string>{};
  auto t = column_text(i);
  if (!t) return std::unexpected(std::move(t).error());
  return std::optional<std::string>(std::move(*t));
}

DbResult<std::int64_t> Statement::column_int64(int i) const {
  // A stored real such as 1.0 is refused here, not converted.
  if (sqlite3_column_type(st_, i) != SQLITE_INTEGER) return std::unexpected(type_error(i, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(st_, i));
}

DbResult<std::optional<std::int64_t>> Statement::column_optional_int64(int i) const {
  if (sqlite3_column_type(st_, i) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto v = column_int64(i);
  if (!v) return std::unexpected(std::move(v).error());
  return std::optional<std::int64_t>(*v);
}

DbResult<std::uint32_t> Statement::column_u32(int i) const {
  auto v = column_int64(i);
  if (!v) return std::unexpected(std::move(v).error());
  // 4294967295 still passes; -1 and 4294967296 are refused before the cast could wrap them.
  if (*v < 0 || *v > std::int64_t{0xFFFFFFFF}) {
    const char* name = sqlite3_column_name(st_, i);
    return std::unexpected(DbError{SQLITE_RANGE, fmt::format("value {} out of range for an unsigned 32-bit integer at index {} ({})",
                                                             *v, i, name ? name : "?")});
  }
  return static_cast<std::uint32_t>(*v);
}

DbResult<void> use_wal_journal(Database& db, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto r = db.exec("PRAGMA journal_mode = WAL;");
    // Tries at least once, even with a wait of zero. Only errors whose message contains "locked"
    // are retried, every 10 ms until the deadline; others return at once.
    if (r || r.error().message.find("locked") == std::string::npos || std::chrono::steady_clock::now() >= until) {
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

DbResult<Transaction> Transaction::begin(Database& db) {
  // Deferred takes no lock until the first read or write, so a later write can still meet a busy
  // database; begin_immediate claims the write lock up front.
  auto r = db.exec("BEGIN DEFERRED");
  if (!r) return std::unexpected(std::move(r).error());
  return Transaction(&db);
}

DbResult<Transaction> Transaction::begin_immediate(Database& db) {
  auto r = db.exec("BEGIN IMMEDIATE");
  if (!r) return std::unexpected(std::move(r).error());
  return Transaction(&db);
}

Transaction::~Transaction() {
  // Reached with a pointer only if no commit succeeded. The result is dropped because a destructor
  // cannot report it, and SQLite may already have rolled back by itself.
  if (db_ != nullptr) (void)db_->exec("ROLLBACK");
}

DbResult<void> Transaction::commit() {
  auto r = db_->exec("COMMIT");
  // Cleared only on success: after a failed commit, such as a busy one, the caller may try again
  // or let the destructor roll back. After a success, commit must not be called again.
  if (r) db_ = nullptr;
  return r;
}

}  // namespace mirl::sqlite
