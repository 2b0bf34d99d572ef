/*
 * Checks how a parsed task file becomes flat task rows by two routes: project_tasks straight from
 * one file, and rebuild_projection into an SQLite database that read_projected_tasks then reads
 * back. Texts are built in memory on a shared front matter, parsed, and sent down one or both
 * routes, which have to agree on rows and on error text. Further tests pin batching, rollback,
 * schema renewal and file times by querying the tables directly. Tests that need a database open
 * their own, so no rows pass from one test to the next.
 */
#include "mirl/projection.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "projection_db.hpp"

namespace mirl::projection {
namespace {

using parse::TaskFile;

constexpr std::string_view kHead =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n";

// A parse failure is recorded with EXPECT, since ASSERT needs a function returning void. The test
// then goes on with an empty TaskFile. The streamed message is evaluated only on failure, so
// f.error() is not touched on success.
TaskFile parsed(std::string text) {
  auto f = parse::parse_task_file(std::move(text));
  EXPECT_TRUE(f) << fmt_core_error(f.error());
  return f ? std::move(*f) : TaskFile{};
}

// Expects text with bare line feeds; input that already had CRLF would end up with two carriage
// returns per line.
std::string crlf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> v(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

TEST(Projection, FoldsTokensAndKeepsFields) {
  // The literal is cut after \x1f because a hex escape takes in every hex digit that follows, and
  // the next letter, c, is one.
  const std::string text = std::string(kHead) +
                           "\n## Todo\n\n"
                           "- [ ] Plain <!--t:aaaaaa-->\n"
                           "- [x] Busy #a #b\x1f" "c @ann @bo 📅2025-01-01 📅2025-02-01 !3 !1 ^5 ^-2 ◐20 ◐40 "
                           "⚠2025-03-01 ⚠2025-04-01 🔗abc..def 🔗x..y ⛔aaaaaa ✅2025-01-02 <!--t:bbbbbb-->\n"
                           "  - [ ] Child <!--t:cccccc-->\n"
                           "    ↳ a note <!--n:cccccc-->\n"
                           "- [ ] No id\n"
                           "  - [ ] Orphan <!--t:dddddd-->\n"
                           "\n## Done\n\n"
                           "- [x] Old <!--t:eeeeee-->\n";
  const TaskFile f = parsed(text);
  auto r = project_tasks("/p/MIRL.md", f);
  ASSERT_TRUE(r) << fmt_core_error(r.error());
  // Six tasks go in and five rows come out: "No id" has no stable ID and so gets no row, though it
  // still counts as a line and as a parent.
  ASSERT_EQ(r->size(), 5u);
  const ProjectedTask& plain = (*r)[0];
  EXPECT_EQ(plain.id, "aaaaaa");
  EXPECT_EQ(plain.body, "Plain");
  EXPECT_EQ(plain.column_id, "todo");
  EXPECT_EQ(plain.line, 10u);
  EXPECT_TRUE(plain.tags.empty());
  EXPECT_FALSE(plain.due || plain.priority || plain.order_key || plain.progress || plain.failed_on || plain.note);
  EXPECT_EQ(plain.file_path, "/p/MIRL.md");

  const ProjectedTask& busy = (*r)[1];
  EXPECT_TRUE(busy.completed);
  EXPECT_EQ(busy.tags, v({"a", "b", "c"}));  // the tag holding U+001F comes back as two
  EXPECT_EQ(busy.assignees, v({"ann", "bo"}));
  // Repeated tokens do not all resolve alike. For due, priority and order key the second value is
  // expected (!3 !1 gives 1, ^5 ^-2 gives -2), while progress and the failure date keep the first
  // (20, not 40).
  EXPECT_EQ(busy.due, "2025-02-01");
  EXPECT_EQ(busy.priority, 1);
  EXPECT_EQ(busy.order_key, -2);
  EXPECT_EQ(busy.progress, 20);
  EXPECT_EQ(busy.failed_on, "2025-03-01");
  EXPECT_EQ(busy.evidence, v({"abc..def", "x..y"}));
  EXPECT_EQ(busy.deps, v({"aaaaaa"}));
  EXPECT_FALSE(busy.parent_id);
  EXPECT_EQ(busy.line, 11u);

  const ProjectedTask& child = (*r)[2];
  EXPECT_EQ(child.parent_id, "bbbbbb");
  EXPECT_EQ(child.indent_level, 1u);
  EXPECT_EQ(child.note, "a note");
  EXPECT_EQ((*r)[3].id, "dddddd");
  EXPECT_FALSE((*r)[3].parent_id);  // its parent has no stable ID
  EXPECT_EQ((*r)[3].line, 15u);
  EXPECT_EQ((*r)[4].column_id, "done");
  EXPECT_EQ((*r)[4].line, 19u);

  // CRLF endings count each line once.
  auto r2 = project_tasks("/p/MIRL.md", parsed(crlf(text)));
  // The parsed file was a temporary and is gone by now, so the projected rows must not refer into
  // it.
  ASSERT_TRUE(r2);
  ASSERT_EQ(r2->size(), r->size());
  for (std::size_t k = 0; k < r->size(); ++k) EXPECT_EQ((*r2)[k], (*r)[k]);
}

TEST(Projection, ThousandAndOneTasksGoInThreeBatchesAndComeBackInLineOrder) {
  std::string text = std::string(kHead) + "\n## Todo\n\n";
  for (int k = 0; k < 1001; ++k) {
    // IDs in descending order, so the read-back order is the line order, not the key order.
    text += "- [ ] t" + std::to_string(k) + " <!--t:" + std::to_string(9'000'000 - k) + "-->\n";
  }
  const TaskFile f = parsed(text);
  auto db = open_projection();
  ASSERT_TRUE(db);
  std::vector<int> batch_rows;
  // Counts rows per INSERT from outside. The callback runs as a statement starts and divides its
  // bound parameters by 19, the number of values in one task row, so 9500 parameters mean 500
  // rows. It has to be a plain function pointer, so the lambda captures nothing and reaches the
  // vector through ctx.
  sqlite3_trace_v2(
      db->handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* stmt, void*) -> int {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        std::string_view s = sql ? sql : "";
        if (s.starts_with("INSERT INTO tasks")) {
          static_cast<std::vector<int>*>(ctx)->push_back(sqlite3_bind_parameter_count(static_cast<sqlite3_stmt*>(stmt)) / 19);
        }
        return 0;
      },
      &batch_rows);
  const std::pair<std::filesystem::path, const TaskFile*> one[] = {{"/p/MIRL.md", &f}};
  ASSERT_TRUE(rebuild_projection(*db, one));
  // 1001 tasks are two full batches and a remainder of one, the smallest case where the last
  // statement must be sized differently from the full ones.
  EXPECT_EQ(batch_rows, (std::vector<int>{500, 500, 1}));
  auto tasks = read_projected_tasks(*db);
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 1001u);
  for (std::size_t k = 0; k < tasks->size(); ++k) {
    EXPECT_EQ((*tasks)[k].body, "t" + std::to_string(k));
    EXPECT_EQ((*tasks)[k].line, 10 + k);
  }
}

// The statements are prepared once per rebuild: every file gets its own
// column, file and task rows, whichever file prepared them.
TEST(Projection, TwoFilesKeepTheirOwnRowsAcrossFullAndPartialBatches) {
  // The tasks stand under the first heading.
  auto file_text = [](std::string_view first, std::string_view second, int tasks, int first_id) {
    std::string text = std::string(kHead) + "\n## " + std::string(first) + "\n\n";
    for (int k = 0; k < tasks; ++k) {
      text += "- [ ] " + std::string(first) + std::to_string(k) + " <!--t:" + std::to_string(first_id + k) + "-->\n";
    }
    return text + "\n## " + std::string(second) + "\n";
  };
  // With batches of 500, file a needs a full one and 100 more rows, while file b fills one
  // exactly. The ID ranges start a million apart because tasks.id is unique across all files, not
  // per file.
  const TaskFile a = parsed(file_text("Todo", "Done", 600, 1'000'000));
  const TaskFile b = parsed(file_text("Done", "Todo", 500, 2'000'000));
  auto db = open_projection();
  ASSERT_TRUE(db);
  // The pairs hold raw pointers, so both TaskFile objects must outlive the rebuild.
  const std::pair<std::filesystem::path, const TaskFile*> two[] = {{"/p/a/MIRL.md", &a}, {"/p/b/MIRL.md", &b}};
  ASSERT_TRUE(rebuild_projection(*db, two));

  auto cols = db->prepare("SELECT file_path, id, name, position FROM columns ORDER BY file_path, position");
  ASSERT_TRUE(cols);
  std::vector<std::string> got;
  while (*cols->step()) {
    got.push_back(*cols->column_text(0) + " " + *cols->column_text(1) + " " + *cols->column_text(2) + " " +
                  std::to_string(*cols->column_int64(3)));
  }
  // Position follows the order of the headings in each file, not the order of the front matter:
  // file b opens with Done, so done gets 0 there although it is declared second.
  EXPECT_EQ(got, v({"/p/a/MIRL.md todo Todo 0", "/p/a/MIRL.md done Done 1", "/p/b/MIRL.md done Done 0",
                    "/p/b/MIRL.md todo Todo 1"}));
  auto files = db->prepare("SELECT path, hash FROM files ORDER BY path");
  ASSERT_TRUE(files && *files->step());
  EXPECT_EQ(*files->column_text(0), "/p/a/MIRL.md");
  const std::string hash_a = *files->column_text(1);
  ASSERT_TRUE(*files->step());
  EXPECT_EQ(*files->column_text(0), "/p/b/MIRL.md");
  EXPECT_NE(*files->column_text(1), hash_a);
  EXPECT_FALSE(*files->step());

  auto tasks = read_projected_tasks(*db);
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 1100u);
  for (std::size_t k = 0; k < tasks->size(); ++k) {
    const bool in_a = k < 600;
    const std::size_t n = in_a ? k : k - 600;
    EXPECT_EQ((*tasks)[k].file_path, in_a ? "/p/a/MIRL.md" : "/p/b/MIRL.md");
    EXPECT_EQ((*tasks)[k].body, (in_a ? "Todo" : "Done") + std::to_string(n));
    EXPECT_EQ((*tasks)[k].column_id, in_a ? "todo" : "done");
    EXPECT_EQ((*tasks)[k].line, 10 + n);
  }
}

// One file's projection gives exactly what its rows give when they go
// through the tables and are read back, failures included.
TEST(Projection, OneFileGivesWhatTheTablesGiveBack) {
  // Different divisors mix the features so that they meet in many combinations. For k = 12 the
  // task is open and not indented, with tags, !12, order -588 and ID 4999916. Every ninth task has
  // no ID, which leaves 1066 rows, more than two batches. IDs fall as k grows, so sorting by key
  // would not give line order.
  std::string many = std::string(kHead) + "\n## Todo\n\n";
  for (int k = 0; k < 1200; ++k) {
    const std::string id = std::to_string(5'000'000 - 7 * k);
    many += std::string(static_cast<std::size_t>(2 * (k % 3)), ' ') + (k % 5 == 0 ? "- [x] " : "- [ ] ") + "t" +
            std::to_string(k) + (k % 4 == 0 ? " #x\x1f" "y @p !" + std::to_string(k % 300) : "") +
            (k % 6 == 0 ? " ^" + std::to_string(k - 600) + " \xE2\x97\x90" + std::to_string(k % 260) : "") +
            (k % 9 == 0 ? "" : " <!--t:" + id + "-->") + "\n";
    // Written even when the task above got no ID, as at k = 0 and k = 99; such a note names an ID
    // that no task carries.
    if (k % 11 == 0) many += "      \xE2\x86\xB3 n" + std::to_string(k) + " <!--n:" + id + "-->\n";
    // The heading comes after task 600, so the first task under Done is 601, which is indented by
    // two spaces with no shallower task before it in that section.
    if (k == 600) many += "\n## Done\n\n";
  }
  // The third and fourth texts must fail. The fourth breaks two constraints at once, a repeated
  // heading and a repeated task ID, so both routes must also agree on which one they report.
  const std::vector<std::string> texts = {
      std::string(kHead) + "\n## Todo\n\n- [ ] Plain <!--t:aaaaaa-->\n- [x] Busy #a #b\x1f" "c @ann 📅2025-01-01 "
                           "!3 ^5 ◐20 ⚠2025-03-01 🔗abc..def 🔗x..y ⛔aaaaaa <!--t:bbbbbb-->\n"
                           "  - [ ] Child <!--t:cccccc-->\n    ↳ a note <!--n:cccccc-->\n- [ ] No id\n"
                           "  - [ ] Orphan <!--t:dddddd-->\n\n## Done\n\n- [x] Old <!--t:eeeeee-->\n",
      std::string(kHead) + "\n## Todo\n\n- [ ] 中文\t任务 <!--t:aaaaaa--> #标签\n  - [ ]  spaced  <!--t:bbbbbb-->\n"
                           "    - [x] deep 🔗a..b 🔗c..d <!--t:cccccc-->\n",
      std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:aaaaaa-->\n",
      std::string(kHead) + "\n## Todo\n\n- [ ] a <!--t:aaaaaa-->\n\n## Todo\n\n- [ ] b <!--t:aaaaaa-->\n",
      std::string(kHead) + "\n## Todo\n\n## Done\n",
      many,
      crlf(many),
  };
  for (std::size_t n = 0; n < texts.size(); ++n) {
    const TaskFile f = parsed(texts[n]);
    auto db = open_projection();
    ASSERT_TRUE(db);
    const std::pair<std::filesystem::path, const TaskFile*> one[] = {{"/p/MIRL.md", &f}};
    auto built = rebuild_projection(*db, one);
    auto direct = project_tasks("/p/MIRL.md", f);
    // A failed rebuild has no rows to compare, so the errors are compared instead: project_tasks
    // must give the same SQLite message behind its own prefix.
    if (!built) {
      ASSERT_FALSE(direct) << n;
      EXPECT_EQ(fmt_core_error(direct.error()), "SQLite projection error: " + built.error().message) << n;
      continue;
    }
    auto tables = read_projected_tasks(*db);
    ASSERT_TRUE(tables) << n;
    ASSERT_TRUE(direct) << n << ": " << fmt_core_error(direct.error());
    EXPECT_EQ(*direct, *tables) << n;
    // Keeps the comparison from passing on two empty lists. Only the text at index 4, which has
    // headings but no tasks, may give no rows.
    EXPECT_FALSE(tables->empty() && n != 4) << n;
  }
}

// One clash yields an error and no partial list, so the first task is not returned either.
TEST(Projection, DuplicateStableIdFailsTheWholeProjection) {
  auto r = project_tasks("/p/MIRL.md", parsed(std::string(kHead) + "- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:aaaaaa-->\n"));
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "SQLite projection error: UNIQUE constraint failed: tasks.id");
}

TEST(Projection, RepeatedColumnHeadingFailsTheWholeProjection) {
  // The task IDs differ here, so the column key is the only thing that can clash.
  const TaskFile f = parsed(std::string(kHead) + "\n## Todo\n\n- [ ] a <!--t:aaaaaa-->\n\n## Todo\n\n- [ ] b <!--t:bbbbbb-->\n");
  // The parser itself accepts the repeated heading and keeps two columns; the failure comes from
  // the projection.
  ASSERT_EQ(f.columns.size(), 2u);
  const std::string message = "UNIQUE constraint failed: columns.file_path, columns.id";
  auto whole = project_tasks("/p/MIRL.md", f);
  ASSERT_FALSE(whole);
  EXPECT_EQ(fmt_core_error(whole.error()), "SQLite projection error: " + message);

  // A rebuild over earlier rows rolls back to them.
  auto db = open_projection();
  ASSERT_TRUE(db);
  const TaskFile ok = parsed(std::string(kHead) + "\n## Todo\n\n- [ ] kept <!--t:cccccc-->\n");
  const std::pair<std::filesystem::path, const TaskFile*> before[] = {{"/p/MIRL.md", &ok}};
  ASSERT_TRUE(rebuild_projection(*db, before));
  const std::pair<std::filesystem::path, const TaskFile*> one[] = {{"/p/MIRL.md", &f}};
  auto r = rebuild_projection(*db, one);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, message);
  auto q = db->prepare("SELECT count(*) FROM columns");
  ASSERT_TRUE(q);
  ASSERT_TRUE(*q->step());
  // The earlier file had a single heading. A count of 1 shows that its column row survived and
  // that none of the failed rebuild's rows stayed behind.
  EXPECT_EQ(*q->column_int64(0), 1);
  auto tasks = read_projected_tasks(*db);
  ASSERT_TRUE(tasks);
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].body, "kept");
}

TEST(Projection, FileRowWithoutTasksAndItsTime) {
  // The only task has no ID, so the file contributes a file row and a column row but no task row.
  // One column is expected although the front matter declares two, since just the headings present
  // are stored.
  const TaskFile empty = parsed(std::string(kHead) + "\n## Todo\n\n- [ ] no id\n");
  auto db = open_projection();
  ASSERT_TRUE(db);
  const std::pair<std::filesystem::path, const TaskFile*> one[] = {{"/p/MIRL.md", &empty}};
  ASSERT_TRUE(rebuild_projection(*db, one));
  EXPECT_TRUE(read_projected_tasks(*db)->empty());
  auto q = db->prepare("SELECT path, mtime, hash, (SELECT count(*) FROM columns) FROM files");
  ASSERT_TRUE(q && *q->step());
  EXPECT_EQ(*q->column_text(0), "/p/MIRL.md");
  // The text was parsed from memory, with no file time, and that has to be stored as NULL rather
  // than 0.
  EXPECT_EQ(*q->column_optional_int64(1), std::nullopt);
  EXPECT_EQ(q->column_text(2)->size(), 16u);
  EXPECT_EQ(*q->column_int64(3), 1);
}

TEST(Projection, MtimeSinceUnixEpochNullBeforeSaturatedAfter) {
  using namespace std::chrono;
  // Takes a system time and converts it to the file clock, whose epoch may differ, so the expected
  // values can be written as nanoseconds since 1970.
  auto rev = [](sys_time<nanoseconds> t) {
    return std::optional<parse::TaskRevision>(parse::TaskRevision{0, file_clock::from_sys(t)});
  };
  EXPECT_EQ(projection_mtime(std::nullopt), std::nullopt);
  EXPECT_EQ(projection_mtime(parse::TaskRevision{}), std::nullopt);
  EXPECT_EQ(projection_mtime(rev(sys_time<nanoseconds>{nanoseconds{1'700'000'000'123'456'789}})),
            1'700'000'000'123'456'789);
  // A single nanosecond before 1970 already gives no value, so a negative number is never stored
  // for it.
  EXPECT_EQ(projection_mtime(rev(sys_time<nanoseconds>{nanoseconds{-1}})), std::nullopt);
  // Here the tick count is the largest the file clock is given. Where that clock's epoch lies
  // after 1970, shifting to the Unix epoch would overflow, so the result must stop at the int64
  // maximum.
  const auto far = parse::TaskRevision{0, file_clock::time_point{nanoseconds{std::numeric_limits<std::int64_t>::max()}}};
  EXPECT_EQ(projection_mtime(far), std::numeric_limits<std::int64_t>::max());
}

TEST(Projection, SchemaWithItsHashIsKeptOtherwiseRebuilt) {
  auto db = open_projection();
  ASSERT_TRUE(db);
  // A marker row: it shows whether the next call left the tables alone or built them anew.
  ASSERT_TRUE(db->exec("INSERT INTO files(path,hash) VALUES('kept','h')"));
  ASSERT_TRUE(ensure_projection_schema(*db));
  auto count = [&] {
    auto q = db->prepare("SELECT count(*) FROM files");
    // Returns -1 when the query itself fails, so a missing table is not mistaken for an empty one.
    return q && *q->step() ? *q->column_int64(0) : -1;
  };
  EXPECT_EQ(count(), 1);
  // With a stored hash that no longer matches, the next call must drop the marker row and write
  // the current hash back.
  ASSERT_TRUE(db->exec("UPDATE metadata SET value='other'"));
  ASSERT_TRUE(ensure_projection_schema(*db));
  EXPECT_EQ(count(), 0);
  auto q = db->prepare("SELECT value FROM metadata WHERE key='schema_hash'");
  ASSERT_TRUE(q && *q->step());
  EXPECT_EQ(*q->column_text(0), kSchemaHash);
}

TEST(Projection, ReadBackChecksColumnTypes) {
  auto db = open_projection();
  ASSERT_TRUE(db);
  // SQLite accepts the text 'yes' at zero-based index 2, so the insert succeeds and the wrong type
  // has to be caught on reading, with an error that names the index.
  ASSERT_TRUE(db->exec("INSERT INTO tasks VALUES('aaaaaa','b','yes',NULL,0,NULL,NULL,'','',NULL,NULL,'','',NULL,"
                       "NULL,NULL,'f',1,'h')"));
  auto r = read_projected_tasks(*db);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("index 2"), std::string::npos) << r.error().message;
}

TEST(SplitProjectionList, EmptyPiecesKept) {
  // An empty string means no items, not one empty item. Otherwise each separator adds a piece,
  // even at the end: three separators give four pieces.
  EXPECT_TRUE(split_projection_list("").empty());
  EXPECT_EQ(split_projection_list("a"), v({"a"}));
  EXPECT_EQ(split_projection_list("a\x1f\x1f" "b\x1f"), v({"a", "", "b", ""}));
}

}  // namespace
}  // namespace mirl::projection
