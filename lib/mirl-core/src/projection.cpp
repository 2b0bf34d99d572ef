/*
 * Flattens parsed task files into rows of a SQLite database and reads them back as ProjectedTask
 * values. The schema has to be in place first; a rebuild then empties the tables and refills them
 * from the given files inside one transaction, and a read returns the tasks ordered by file and
 * line. A second path serves a single file without a database: it builds the same rows, checks by
 * hand the keys the tables would enforce, and converts the rows directly. The two paths share the
 * row builder and the list splitter, so a change of the row format touches the insert, the select
 * and both conversions.
 */
#include "mirl/projection.hpp"

#include <limits>
#include <optional>
#include <unordered_set>

#include "projection_db.hpp"
#include "util/text.hpp"
#include "util/utf8_text.hpp"

namespace mirl::projection {

namespace {

using sqlite::Database;
using sqlite::DbError;
using sqlite::DbResult;
using sqlite::Statement;

// Joins the items of the tags, assignees, evidence and deps columns, which hold a list in one
// text. An item that contained this byte itself would be read back as two items.
constexpr std::string_view kSeparator = "\x1f";

// The tables are created without IF NOT EXISTS, so this batch runs after the old ones are dropped.
// A task ID is unique over the whole database, while a column ID need be unique within its file
// alone. A database that already stores kSchemaHash is left as it is, so an edit here does not
// reach it while that hash stays the same.
constexpr const char* kSchemaBatch =
    "CREATE TABLE metadata(key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE files(path TEXT PRIMARY KEY, mtime INTEGER, hash TEXT NOT NULL);\n"
    "CREATE TABLE columns(file_path TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, kind TEXT, "
    "position INTEGER NOT NULL, PRIMARY KEY(file_path,id));\n"
    "CREATE TABLE tasks(id TEXT PRIMARY KEY, body TEXT NOT NULL, completed INTEGER NOT NULL,\n"
    "  column_id TEXT, indent_level INTEGER NOT NULL, parent_id TEXT, due TEXT,\n"
    "  tags TEXT NOT NULL, assignees TEXT NOT NULL, priority INTEGER, order_key INTEGER,\n"
    "  evidence TEXT NOT NULL, deps TEXT NOT NULL, progress INTEGER, failed_on TEXT, note TEXT,\n"
    "  file_path TEXT NOT NULL, line INTEGER NOT NULL, source_hash TEXT NOT NULL);\n"
    "CREATE INDEX tasks_file_line ON tasks(file_path,line);";

// projected_task_from_row reads these columns by position, from id at 0 to line at 17, so a column
// added in the middle shifts the numbers there. source_hash is stored but not read back.
constexpr std::string_view kSelectTasks =
    "SELECT id,body,completed,column_id,indent_level,parent_id,due,tags,assignees,priority,order_key,evidence,deps,"
    "progress,failed_on,note,file_path,line FROM tasks ORDER BY file_path,line";

#define DB_TRY(decl, expr) MIRL_TRY(decl, expr)
#define DB_TRY_VOID(expr) MIRL_TRY_VOID(expr)

std::string path_text(const std::filesystem::path& p) { return util::utf8_lossy(p.native()); }

// `first` decides on the separator rather than list.empty(), because an empty first item leaves
// the list empty too. The items "" and "a" give "\x1fa", which splits back into two; a single
// empty item gives "" and is read back as no items.
void append_list(std::string& list, std::string_view item, bool& first) {
  if (!first) list += kSeparator;
  list += item;
  first = false;
}

// SQLite counts parameters from 1, and `base` is the number of parameters taken by the rows before
// this one. The third row of a batch has base 38 and fills parameters 39 to 57. The order here
// must be that of the column list in insert_rows_sql.
DbResult<void> bind_row(Statement& st, int base, const TaskRow& r) {
  DB_TRY_VOID(st.bind_text(base + 1, std::string_view(r.id)));
  DB_TRY_VOID(st.bind_text(base + 2, std::string_view(r.body)));
  DB_TRY_VOID(st.bind_int64(base + 3, r.completed ? 1 : 0));
  DB_TRY_VOID(st.bind_optional_text(base + 4, r.column_id));
  DB_TRY_VOID(st.bind_int64(base + 5, static_cast<std::int64_t>(r.indent_level)));
  DB_TRY_VOID(st.bind_optional_text(base + 6, r.parent_id));
  DB_TRY_VOID(st.bind_optional_text(base + 7, r.due));
  DB_TRY_VOID(st.bind_text(base + 8, std::string_view(r.tags)));
  DB_TRY_VOID(st.bind_text(base + 9, std::string_view(r.assignees)));
  DB_TRY_VOID(st.bind_optional_int64(base + 10, r.priority));
  DB_TRY_VOID(st.bind_optional_int64(base + 11, r.order_key));
  DB_TRY_VOID(st.bind_text(base + 12, std::string_view(r.evidence)));
  DB_TRY_VOID(st.bind_text(base + 13, std::string_view(r.deps)));
  DB_TRY_VOID(st.bind_optional_int64(base + 14, r.progress));
  DB_TRY_VOID(st.bind_optional_text(base + 15, r.failed_on));
  DB_TRY_VOID(st.bind_optional_text(base + 16, r.note));
  DB_TRY_VOID(st.bind_text(base + 17, std::string_view(r.file_path)));
  DB_TRY_VOID(st.bind_int64(base + 18, static_cast<std::int64_t>(r.line)));
  DB_TRY_VOID(st.bind_text(base + 19, std::string_view(r.source_hash)));
  return {};
}

// One group of 19 marks per row, matching the 19 named columns and the stride of 19 in
// insert_rows. `n` must be at least 1, as VALUES with nothing behind it is not valid SQL. A full
// batch of 500 rows takes 9,500 parameters, so a larger batch or more columns can run into
// SQLite's limit on parameters.
std::string insert_rows_sql(std::size_t n) {
  std::string sql =
      "INSERT INTO tasks(id,body,completed,column_id,indent_level,parent_id,due,tags,assignees,priority,order_key,"
      "evidence,deps,progress,failed_on,note,file_path,line,source_hash) VALUES ";
  for (std::size_t k = 0; k < n; ++k) {
    if (k != 0) sql += ",";
    sql += "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  }
  return sql;
}

// Parsing the statement of a full batch costs about as much as running it,
// so that one is prepared once per rebuild and reset between batches.
DbResult<void> insert_rows(Database& db, std::optional<Statement>& full_batch, std::span<const TaskRow> rows) {
  // Declared outside the branches because `st` points into it until the statement has run.
  std::optional<Statement> partial;
  Statement* st = nullptr;
  if (rows.size() == kInsertBatch) {
    if (full_batch) {
      // SQLite refuses to bind to a statement that has been stepped and not reset. The old values
      // need no clearing, since bind_row sets all 19 parameters of each row again.
      full_batch->reset();
    } else {
      DB_TRY(Statement prepared, db.prepare(insert_rows_sql(rows.size())));
      full_batch.emplace(std::move(prepared));
    }
    st = &*full_batch;
  } else {
    DB_TRY(Statement prepared, db.prepare(insert_rows_sql(rows.size())));
    partial.emplace(std::move(prepared));
    st = &*partial;
  }
  for (std::size_t k = 0; k < rows.size(); ++k) DB_TRY_VOID(bind_row(*st, static_cast<int>(k * 19), rows[k]));
  return st->run();
}

}  // namespace

// A missing revision and a revision without a time give no value as well.
std::optional<std::int64_t> projection_mtime(const std::optional<parse::TaskRevision>& revision) {
  if (!revision || !revision->modified) return std::nullopt;
  using namespace std::chrono;
  // The file clock's epoch is not 1970: add its offset, saturating.
  const auto epoch_offset = duration_cast<nanoseconds>(file_clock::to_sys(file_clock::time_point{}).time_since_epoch());
  // With libstdc++ the file clock's epoch lies in 2174, so a present-day time is a negative count
  // here and the offset is positive. A file changed 10 s after the start of 1970 has minus the
  // offset plus 10 s, and the sum is 10 s.
  const std::int64_t since_file_epoch = duration_cast<nanoseconds>(revision->modified->time_since_epoch()).count();
  std::int64_t ns = 0;
  if (__builtin_add_overflow(since_file_epoch, epoch_offset.count(), &ns)) {
    // A sum can only overflow in the direction of its offset. With a positive offset the time is
    // too late and is capped; with a negative one it is too early, thus before 1970, and has no
    // value.
    return epoch_offset.count() > 0 ? std::numeric_limits<std::int64_t>::max() : std::optional<std::int64_t>{};
  }
  if (ns < 0) return std::nullopt;
  return ns;
}

// The inverse of append_list. An empty text is an empty list, not a list of one empty item. For
// "a\x1fb" the first cut is at 1 and yields "a"; the second search finds nothing, so the rest,
// "b", is the last item. A separator at the end yields a last item that is empty.
std::vector<std::string> split_projection_list(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (;;) {
    const std::size_t cut = text.find(kSeparator);
    out.emplace_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    text.remove_prefix(cut + 1);
  }
}

// Each call opens a new, empty database in memory, so the schema is created here each time, and
// the rows are gone once the connection closes.
DbResult<Database> open_projection() {
  DB_TRY(Database db, Database::open(":memory:"));
  DB_TRY_VOID(ensure_projection_schema(db));
  return db;
}

namespace {

// Whether the schema of this version is there. Its statements end before
// anything is dropped, or the drop would find the tables in use.
DbResult<bool> schema_current(Database& db) {
  // The table is looked up in sqlite_master first because preparing a SELECT on a table that does
  // not exist is an error, and a new database is no error here.
  DB_TRY(Statement exists, db.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='metadata')"));
  DB_TRY_VOID(exists.query_row());
  DB_TRY(std::int64_t has_metadata, exists.column_int64(0));
  if (has_metadata == 0) return false;
  DB_TRY(Statement q, db.prepare("SELECT value FROM metadata WHERE key='schema_hash'"));
  DB_TRY(bool found, q.step());
  // A metadata table without the hash row counts as outdated, just as a different hash does.
  if (!found) return false;
  DB_TRY(std::optional<std::string> value, q.column_optional_text(0));
  return value && *value == kSchemaHash;
}

}  // namespace

// Does nothing when the stored hash matches. Otherwise the old rows are not carried over: the
// tables are dropped with their contents and a rebuild has to fill them again. Drops, creation and
// the new hash share one transaction, so they take effect together at the commit.
DbResult<void> ensure_projection_schema(Database& db) {
  DB_TRY(bool current, schema_current(db));
  if (current) return {};
  DB_TRY(sqlite::Transaction tx, sqlite::Transaction::begin(db));
  // IF EXISTS lets the same loop serve a new database, which has none of these tables, and an
  // outdated one that has just some of them.
  for (const char* table : {"tasks", "columns", "files", "metadata"}) {
    DB_TRY_VOID(db.exec(std::string("DROP TABLE IF EXISTS ") + table));
  }
  DB_TRY_VOID(db.exec(kSchemaBatch));
  DB_TRY(Statement ins, db.prepare("INSERT INTO metadata(key,value) VALUES('schema_hash',?1)"));
  DB_TRY_VOID(ins.bind_text(1, kSchemaHash));
  DB_TRY_VOID(ins.run());
  return tx.commit();
}

// Makes one row for each task that has an ID, in the order of file.tasks. The task ranges are byte
// offsets into file.text and must lie within it.
std::vector<TaskRow> task_projection_rows(std::string_view file_path, const parse::TaskFile& file, bool source_hashes) {
  std::vector<TaskRow> rows;
  rows.reserve(file.tasks.size());
  const std::string_view text = file.text;
  std::uint64_t line = 1;
  std::size_t pos = 0;
  for (const parse::Task& task : file.tasks) {
    const std::size_t start = task.line_range.start;
    if (start > pos) {
      for (std::size_t k = pos; k < start; ++k) line += text[k] == '\n';
      pos = start;
    }
    // The ID is the key of the tasks table, so a task without one gets no row.
    if (!task.id) continue;

    TaskRow r;
    r.id = *task.id;
    r.body = task.body;
    r.completed = task.completed;
    if (task.column_id) r.column_id.emplace(*task.column_id);
    r.indent_level = task.indent_level;
    // `parent` is an index into file.tasks, but the row needs the parent's ID. If the index is out
    // of range or the parent has no ID, parent_id stays empty; no search is made for an ancestor
    // further up that has one.
    if (task.parent && *task.parent < file.tasks.size() && file.tasks[*task.parent].id) {
      r.parent_id.emplace(*file.tasks[*task.parent].id);
    }
    bool first_tag = true, first_assignee = true, first_evidence = true, first_dep = true;
    for (const parse::TaskToken& t : task.tokens) {
      using K = parse::TokenKind;
      // Repeated tokens are settled by kind. Tags, assignees, evidence and dependencies collect
      // all their values; for due, priority and order the last token wins; for progress and failed
      // the first one does.
      switch (t.kind) {
        case K::Tag: append_list(r.tags, t.value, first_tag); break;
        case K::Assignee: append_list(r.assignees, t.value, first_assignee); break;
        case K::Due: r.due = t.value; break;
        case K::Priority: r.priority = t.number; break;
        case K::Order: r.order_key = t.number; break;
        // The two halves of an evidence token become one item, so "a" and "b" are stored as
        // "a..b".
        case K::Evidence: append_list(r.evidence, t.value + ".." + t.value2, first_evidence); break;
        case K::Dependency: append_list(r.deps, t.value, first_dep); break;
        case K::Progress:
          if (!r.progress) r.progress = t.number;
          break;
        case K::Failed:
          if (!r.failed_on) r.failed_on = t.value;
          break;
        default: break;
      }
    }
    if (task.note) r.note = task.note->text;
    r.file_path = std::string(file_path);
    r.line = line;
    if (source_hashes) {
      // The hash runs from the start of the task to the end of its note, if it has one, so an edit
      // to the note changes it just as an edit to the task line does.
      const std::size_t end = task.note ? task.note->line_with_break_range.end : task.line_range.end;
      r.source_hash = text::hex16(text::fnv1a64(text.substr(start, end - start)));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// Replaces the whole contents: a file that is not in `files` has no rows afterwards. The TaskFile
// pointers are used without a check and must not be null. An error returns before the commit at
// the end.
DbResult<void> rebuild_projection(Database& db,
                                  std::span<const std::pair<std::filesystem::path, const parse::TaskFile*>> files) {
  DB_TRY(sqlite::Transaction tx, sqlite::Transaction::begin(db));
  for (const char* sql : {"DELETE FROM tasks", "DELETE FROM columns", "DELETE FROM files"}) DB_TRY_VOID(db.exec(sql));
  // Each statement is prepared on first use and then shared by all files. full_batch stays empty
  // unless some file has at least kInsertBatch rows.
  std::optional<Statement> column_insert, file_insert, full_batch;
  for (const auto& [path, file] : files) {
    const std::string file_path = path_text(path);
    // A column named by two headings breaks the key of `columns`, which
    // fails the whole projection.
    for (std::size_t k = 0; k < file->columns.size(); ++k) {
      const parse::TaskColumn& c = file->columns[k];
      if (column_insert) {
        column_insert->reset();
      } else {
        DB_TRY(Statement prepared,
               db.prepare("INSERT INTO columns(file_path,id,name,kind,position) VALUES(?1,?2,?3,?4,?5)"));
        column_insert.emplace(std::move(prepared));
      }
      Statement& ins = *column_insert;
      DB_TRY_VOID(ins.bind_text(1, std::string_view(file_path)));
      DB_TRY_VOID(ins.bind_text(2, std::string_view(c.id)));
      DB_TRY_VOID(ins.bind_text(3, std::string_view(c.name)));
      DB_TRY_VOID(ins.bind_optional_text(4, c.kind));
      // The position is the column's index in the file, counted from 0.
      DB_TRY_VOID(ins.bind_int64(5, static_cast<std::int64_t>(k)));
      DB_TRY_VOID(ins.run());
    }
    if (file_insert) {
      file_insert->reset();
    } else {
      // A path given twice overwrites its files row instead of failing. Its columns and task IDs,
      // if it has any, would still collide with those of the first copy.
      DB_TRY(Statement prepared,
             db.prepare("INSERT INTO files(path,mtime,hash) VALUES(?1,?2,?3) ON CONFLICT(path) DO UPDATE "
                        "SET mtime=excluded.mtime,hash=excluded.hash"));
      file_insert.emplace(std::move(prepared));
    }
    Statement& f = *file_insert;
    DB_TRY_VOID(f.bind_text(1, std::string_view(file_path)));
    DB_TRY_VOID(f.bind_optional_int64(2, projection_mtime(file->revision)));
    DB_TRY_VOID(f.bind_text(3, text::hex16(text::fnv1a64(file->text))));
    DB_TRY_VOID(f.run());

    const std::vector<TaskRow> rows = task_projection_rows(file_path, *file);
    // 1,200 rows go in as 500, 500 and 200. A file without rows skips the loop, so insert_rows is
    // never handed an empty span. A task ID that is already in the table, from this file or an
    // earlier one, fails the insert and with it the rebuild.
    for (std::size_t at = 0; at < rows.size(); at += kInsertBatch) {
      const std::size_t n = std::min(kInsertBatch, rows.size() - at);
      DB_TRY_VOID(insert_rows(db, full_batch, std::span<const TaskRow>(rows).subspan(at, n)));
    }
  }
  return tx.commit();
}

// The positions are those of kSelectTasks, and the statement must stand on a row. The first column
// that cannot be read ends the conversion with its error.
DbResult<ProjectedTask> projected_task_from_row(const Statement& row) {
  ProjectedTask t;
  DB_TRY(t.id, row.column_text(0));
  DB_TRY(t.body, row.column_text(1));
  DB_TRY(std::int64_t completed, row.column_int64(2));
  t.completed = completed != 0;
  DB_TRY(t.column_id, row.column_optional_text(3));
  DB_TRY(std::int64_t level, row.column_int64(4));
  // The level was cast to a signed integer when it was bound; casting back restores the same
  // value.
  t.indent_level = static_cast<std::uint64_t>(level);
  DB_TRY(t.parent_id, row.column_optional_text(5));
  DB_TRY(t.due, row.column_optional_text(6));
  DB_TRY(std::string tags, row.column_text(7));
  t.tags = split_projection_list(tags);
  DB_TRY(std::string assignees, row.column_text(8));
  t.assignees = split_projection_list(assignees);
  DB_TRY(std::optional<std::int64_t> priority, row.column_optional_int64(9));
  // Keeps the low eight bits, so a stored 261 is read as 5. Progress is cut the same way, and
  // projected_from_row has to do likewise for both paths to agree.
  if (priority) t.priority = static_cast<std::uint8_t>(*priority & 0xff);
  DB_TRY(t.order_key, row.column_optional_int64(10));
  DB_TRY(std::string evidence, row.column_text(11));
  t.evidence = split_projection_list(evidence);
  DB_TRY(std::string deps, row.column_text(12));
  t.deps = split_projection_list(deps);
  DB_TRY(std::optional<std::int64_t> progress, row.column_optional_int64(13));
  if (progress) t.progress = static_cast<std::uint8_t>(*progress & 0xff);
  DB_TRY(t.failed_on, row.column_optional_text(14));
  DB_TRY(t.note, row.column_optional_text(15));
  DB_TRY(t.file_path, row.column_text(16));
  DB_TRY(std::int64_t line, row.column_int64(17));
  t.line = static_cast<std::uint64_t>(line);
  return t;
}

// Reads all or nothing: an error in any row discards the ones already read. Files come in the byte
// order of their path text, SQLite's default for text.
DbResult<std::vector<ProjectedTask>> read_projected_tasks(Database& db) {
  DB_TRY(Statement q, db.prepare(kSelectTasks));
  std::vector<ProjectedTask> out;
  for (;;) {
    DB_TRY(bool has_row, q.step());
    if (!has_row) return out;
    DB_TRY(ProjectedTask t, projected_task_from_row(q));
    out.push_back(std::move(t));
  }
}

namespace {

// What read_projected_tasks reads back for a row that went in as `r`.
ProjectedTask projected_from_row(TaskRow&& r) {
  // Must be kept in step with projected_task_from_row, field by field. source_hash has no place in
  // a ProjectedTask and is dropped.
  ProjectedTask t;
  t.id = std::move(r.id);
  t.body = std::move(r.body);
  t.completed = r.completed;
  t.column_id = std::move(r.column_id);
  t.indent_level = r.indent_level;
  t.parent_id = std::move(r.parent_id);
  t.due = std::move(r.due);
  // The lists were joined a moment ago and are split again on purpose: a lone empty item, or one
  // that contains the separator, then comes out as it would from the table.
  t.tags = split_projection_list(r.tags);
  t.assignees = split_projection_list(r.assignees);
  if (r.priority) t.priority = static_cast<std::uint8_t>(*r.priority & 0xff);
  t.order_key = r.order_key;
  t.evidence = split_projection_list(r.evidence);
  t.deps = split_projection_list(r.deps);
  if (r.progress) t.progress = static_cast<std::uint8_t>(*r.progress & 0xff);
  t.failed_on = std::move(r.failed_on);
  t.note = std::move(r.note);
  t.file_path = std::move(r.file_path);
  t.line = r.line;
  return t;
}

}  // namespace

// One file's rows need no tables to come back in line order: they are made in
// it. The tables' keys still decide what fails, and with the same texts: a
// column named twice (inserted first), then a stable ID given twice.
Result<std::vector<ProjectedTask>> project_tasks(const std::filesystem::path& path, const parse::TaskFile& file) {
  std::unordered_set<std::string_view> column_ids;
  column_ids.reserve(file.columns.size());
  for (const parse::TaskColumn& c : file.columns) {
    // The table's key is the file path and the ID together; with a single file, the ID alone
    // decides.
    if (!column_ids.insert(c.id).second) {
      return std::unexpected(CoreError::sqlite("UNIQUE constraint failed: columns.file_path, columns.id"));
    }
  }
  // The hashes are skipped because these rows are not stored and the result does not carry them.
  std::vector<TaskRow> rows = task_projection_rows(path_text(path), file, false);
  std::unordered_set<std::string_view> ids;
  ids.reserve(rows.size());
  for (const TaskRow& r : rows) {
    if (!ids.insert(r.id).second) return std::unexpected(CoreError::sqlite("UNIQUE constraint failed: tasks.id"));
  }
  // The set holds views into the rows' id strings, which are moved away below. It is emptied first
  // so that no view outlives its text.
  ids.clear();
  std::vector<ProjectedTask> out;
  out.reserve(rows.size());
  for (TaskRow& r : rows) out.push_back(projected_from_row(std::move(r)));
  return out;
}

}  // namespace mirl::projection
