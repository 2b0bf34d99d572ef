// The scan of a project's Markdown documents into knowledge_documents and
// knowledge_fts, and the reads of those rows.

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <utility>
#include <unordered_set>

#include "knowledge/fts_rowid.hpp"
#include "util/project_paths.hpp"
#include "knowledge/scan_seam.hpp"
#include "mirl/text_hash.hpp"
#include "util/gitignore.hpp"
#include "util/utf8_text.hpp"
#include "util/walk.hpp"
#include "workspace/registry.hpp"

namespace mirl::knowledge {

namespace {

using util::lies_inside;
using util::real_path;
using sqlite::Database;
using sqlite::Statement;

// Adds the time from its creation to its end to a phase, when timings are kept.
class PhaseTimer {
 public:
  explicit PhaseTimer(std::chrono::nanoseconds* into)
      : into_(into), start_(into ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
  ~PhaseTimer() {
    if (into_) *into_ += std::chrono::steady_clock::now() - start_;
  }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  std::chrono::nanoseconds* into_;
  std::chrono::steady_clock::time_point start_;
};

template <class F>
decltype(auto) timed(std::chrono::nanoseconds* into, F&& f) {
  PhaseTimer t(into);
  return std::forward<F>(f)();
}

bool is_excluded_name(std::string_view name) {
  return std::find(KNOWLEDGE_EXCLUDED_NAMES.begin(), KNOWLEDGE_EXCLUDED_NAMES.end(), name) !=
         KNOWLEDGE_EXCLUDED_NAMES.end();
}

bool has_excluded_component(std::string_view rel) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    if (is_excluded_name(rel.substr(start, slash == std::string_view::npos ? slash : slash - start))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool has_markdown_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext == "md" || ext == "markdown";
}

std::int64_t unix_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec / 1'000'000);
}

// The whole file when it is a regular file within the size limit holding
// UTF-8; size and time come from the descriptor the bytes are read from.
std::optional<KnowledgeSourceFile> read_source(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > MAX_KNOWLEDGE_FILE_BYTES) return std::nullopt;
  KnowledgeSourceFile file;
  file.content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == file.content.size()) file.content.resize(got + 4096);
    const ssize_t n = ::read(fd, file.content.data() + got, file.content.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // A file that grew past the limit while being read.
    if (got > MAX_KNOWLEDGE_FILE_BYTES) return std::nullopt;
  }
  file.content.resize(got);
  if (!util::is_valid_utf8(file.content)) return std::nullopt;
  file.modified_at = unix_ms(st.st_mtim);
  return file;
}

// BEGIN IMMEDIATE on construction, ROLLBACK when dropped without commit():
// the full-text rows are looked up before the first write, and a read
// transaction upgraded to a write one later fails at once when another
// process has written meanwhile.
class WriteTransaction {
 public:
  static sqlite::DbResult<WriteTransaction> begin(Database& db) {
    MIRL_TRY_VOID(db.exec("BEGIN IMMEDIATE"));
    return WriteTransaction(&db);
  }
  WriteTransaction(WriteTransaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction() {
    if (db_ != nullptr) (void)db_->exec("ROLLBACK");
  }
  sqlite::DbResult<void> commit() {
    auto r = db_->exec("COMMIT");
    if (r) db_ = nullptr;
    return r;
  }

 private:
  explicit WriteTransaction(Database* db) : db_(db) {}
  Database* db_;
};

Result<void> run_reset(Statement& st) {
  auto r = st.run();
  st.reset();
  return sqlite::core_result(std::move(r));
}

// The full-text rows that can be this project's, by document id, as this
// connection last saw them: those in the project's rowid band and those that
// no scan placed (an earlier version's). doc_id is not indexed, so they are
// read from the content table by rowid (through the full-text table every
// body would be read as well), and read again only when another connection
// has written since: looked at inside each write transaction, while the lock
// keeps every other writer out, so a document's rows deleted are all it has
// and a free slot stays free.
class FtsRows {
 public:
  explicit FtsRows(std::string_view project_id)
      : project_id_(project_id), band_(fts_row_range(project_id)) {}

  Result<void> refresh(Database& db, std::chrono::nanoseconds* time) {
    PhaseTimer timer(time);
    REG_TRY(Statement version, db.prepare("PRAGMA data_version"));
    REG_TRY_VOID(version.query_row());
    REG_TRY(const std::int64_t now, version.column_int64(0));
    if (valid_ && now == data_version_) return {};
    rows_.clear();
    taken_.clear();
    const auto note = [&](Statement& q) -> Result<void> {
      for (;;) {
        REG_TRY(bool has_row, q.step());
        if (!has_row) return {};
        REG_TRY(std::int64_t rowid, q.column_int64(0));
        REG_TRY(std::optional<std::string> doc, q.column_optional_text(1));
        if (band_.contains(rowid)) taken_.insert(rowid);
        if (doc) rows_[*doc].push_back(rowid);
      }
    };
    // Outside the band, the rows that no scan placed: their rowids alone tell.
    std::vector<std::int64_t> strays;
    {
      REG_TRY(Statement q, db.prepare("SELECT id FROM knowledge_fts_docsize WHERE id < 0 AND (id < ?1 OR id > ?2)"));
      REG_TRY_VOID(sqlite::bind_all(q, band_.first, band_.last));
      for (;;) {
        REG_TRY(bool has_row, q.step());
        if (!has_row) break;
        REG_TRY(std::int64_t rowid, q.column_int64(0));
        if (!fts_rowid_is_placed(rowid)) strays.push_back(rowid);
      }
    }
    REG_TRY(Statement q, db.prepare("SELECT id, c0 FROM knowledge_fts_content WHERE id BETWEEN ?1 AND ?2 "
                                    "UNION ALL SELECT id, c0 FROM knowledge_fts_content WHERE id >= 0"));
    REG_TRY_VOID(sqlite::bind_all(q, band_.first, band_.last));
    MIRL_TRY_VOID(note(q));
    if (!strays.empty()) {
      REG_TRY(Statement one, db.prepare("SELECT id, c0 FROM knowledge_fts_content WHERE id = ?1"));
      for (const std::int64_t rowid : strays) {
        REG_TRY_VOID(one.bind_int64(1, rowid));
        MIRL_TRY_VOID(note(one));
        one.reset();
      }
    }
    data_version_ = now;
    valid_ = true;
    return {};
  }
  // After a rollback what was noted in the transaction is wrong.
  void forget() { valid_ = false; }

  // True when the document has exactly one row, in its home slot or, when
  // another row holds that, elsewhere in the band: where a scan puts it.
  bool in_place(const std::string& doc_id) const {
    const auto it = rows_.find(doc_id);
    if (it == rows_.end() || it->second.size() != 1) return false;
    const std::int64_t rowid = it->second.front();
    const std::int64_t home = fts_home_rowid(project_id_, doc_id);
    return rowid == home || (band_.contains(rowid) && taken_.contains(home));
  }
  // Queues the document's rows for deletion and, with a title and body, a new
  // row in their place. Nothing is written before flush().
  void rewrite(const std::string& doc_id, std::string title, std::string body) {
    pending_.push_back(Pending{doc_id, true, std::move(title), std::move(body)});
  }
  void drop(const std::string& doc_id) { pending_.push_back(Pending{doc_id, false, {}, {}}); }

  // Writes the queued work in ascending rowid order, a deletion before an
  // insertion at the same rowid: FTS5 starts a new index segment whenever a
  // write's rowid is below the previous one's, and the home slots of the
  // documents of one batch are scattered over the band.
  Result<void> flush(Statement& fts_delete, Statement& fts_insert, KnowledgeScanTimings* t) {
    struct Op {
      std::int64_t rowid;
      const Pending* insert;  // null for a deletion
    };
    std::vector<Op> ops;
    for (const Pending& p : pending_) {
      const auto it = rows_.find(p.doc_id);
      if (it == rows_.end()) continue;
      for (const std::int64_t rowid : it->second) {
        ops.push_back(Op{rowid, nullptr});
        taken_.erase(rowid);
      }
      rows_.erase(it);
    }
    // A slot held by another document's row (of this project or of one
    // sharing the band) is never written over: the next free one is taken.
    for (const Pending& p : pending_) {
      if (!p.insert) continue;
      std::int64_t rowid = fts_home_rowid(project_id_, p.doc_id);
      while (taken_.contains(rowid)) rowid = fts_next_rowid(rowid);
      taken_.insert(rowid);
      rows_[p.doc_id].push_back(rowid);
      ops.push_back(Op{rowid, &p});
    }
    std::sort(ops.begin(), ops.end(), [](const Op& x, const Op& y) {
      return x.rowid != y.rowid ? x.rowid < y.rowid : (x.insert == nullptr && y.insert != nullptr);
    });
    for (const Op& op : ops) {
      if (op.insert == nullptr) {
        PhaseTimer timer(t ? &t->fts_deletes : nullptr);
        REG_TRY_VOID(fts_delete.bind_int64(1, op.rowid));
        MIRL_TRY_VOID(run_reset(fts_delete));
      } else {
        PhaseTimer timer(t ? &t->fts_inserts : nullptr);
        REG_TRY_VOID(sqlite::bind_all(fts_insert, op.rowid, op.insert->doc_id, op.insert->title, op.insert->body));
        MIRL_TRY_VOID(run_reset(fts_insert));
      }
    }
    pending_.clear();
    return {};
  }
  void discard() { pending_.clear(); }

 private:
  struct Pending {
    std::string doc_id;
    bool insert;
    std::string title;  // spaced
    std::string body;   // spaced
  };
  std::string project_id_;
  FtsRowRange band_;
  std::vector<Pending> pending_;
  std::unordered_map<std::string, std::vector<std::int64_t>> rows_;
  std::unordered_set<std::int64_t> taken_;  // rowids in the band
  std::int64_t data_version_ = 0;
  bool valid_ = false;
};

Result<std::unordered_set<std::string>> stored_hashes(Database& db, std::string_view project_id) {
  std::unordered_set<std::string> hashes;
  REG_TRY(Statement q, db.prepare("SELECT content_hash FROM knowledge_documents WHERE project_id = ?1"));
  REG_TRY_VOID(q.bind_text(1, project_id));
  for (;;) {
    REG_TRY(bool has_row, q.step());
    if (!has_row) break;
    REG_TRY(std::string h, q.column_text(0));
    hashes.insert(std::move(h));
  }
  return hashes;
}

// The statements of one scan, prepared once.
struct ScanStatements {
  Statement stored;
  Statement upsert;
  Statement title_of;
  Statement fts_delete;
  Statement fts_insert;
  Statement live_rows;
  Statement tombstone;
};

constexpr std::string_view kUpsertSql =
    "INSERT INTO knowledge_documents (id, project_id, relative_path, logical_type, title, classification_source, "
    "content_hash, modified_at, indexed_at, tombstone) VALUES (?1, ?2, ?3, ?4, ?5, 'suggested', ?6, ?7, ?8, 0) "
    "ON CONFLICT (project_id, relative_path) DO UPDATE SET content_hash = excluded.content_hash, "
    "modified_at = excluded.modified_at, indexed_at = excluded.indexed_at, tombstone = 0, "
    "logical_type = CASE WHEN classification_source = 'confirmed' THEN logical_type ELSE excluded.logical_type END, "
    "title = CASE WHEN classification_source = 'confirmed' THEN title ELSE excluded.title END";

Result<ScanStatements> prepare_scan(Database& db) {
  REG_TRY(Statement stored, db.prepare("SELECT content_hash, title, tombstone FROM knowledge_documents "
                                       "WHERE project_id = ?1 AND relative_path = ?2"));
  REG_TRY(Statement upsert, db.prepare(kUpsertSql));
  REG_TRY(Statement title_of, db.prepare("SELECT title FROM knowledge_documents WHERE id = ?1"));
  REG_TRY(Statement fts_delete, db.prepare("DELETE FROM knowledge_fts WHERE rowid = ?1"));
  REG_TRY(Statement fts_insert,
          db.prepare("INSERT INTO knowledge_fts (rowid, doc_id, title, body) VALUES (?1, ?2, ?3, ?4)"));
  REG_TRY(Statement live_rows,
          db.prepare("SELECT relative_path, id FROM knowledge_documents WHERE project_id = ?1 AND tombstone = 0"));
  REG_TRY(Statement tombstone,
          db.prepare("UPDATE knowledge_documents SET tombstone = 1 WHERE project_id = ?1 AND relative_path = ?2"));
  return ScanStatements{std::move(stored),     std::move(upsert),    std::move(title_of), std::move(fts_delete),
                        std::move(fts_insert), std::move(live_rows), std::move(tombstone)};
}

// Runs write(k) for every k below count in transactions of up to
// KNOWLEDGE_SCAN_BATCH items that queue full-text work (write(k) gives true)
// and KNOWLEDGE_SCAN_BATCH_ITEMS items in all; the queued full-text work is
// written at the end of each transaction. When an item fails (its own
// statements or its full-text work), the batch is rolled back and written
// again item by item, each under a savepoint with its full-text work right
// after it, up to the failing one, which is undone: everything before the
// failing item stays, nothing of it does, as with a transaction per item.
// A commit per item cost the log another copy of the same full-text
// structure pages and the index a new segment each time: half a rescan.
// Counting only full-text writes keeps the few changes of a rescan in one
// or two segments instead of one per batch of files.
// Each transaction first brings the full-text rows up to date.
template <class Write>
Result<void> in_batches(Database& db, FtsRows& fts, ScanStatements& s, std::size_t count, KnowledgeScanTimings* t,
                        Write&& write) {
  for (std::size_t first = 0; first < count;) {
    bool failed = false;
    std::size_t k = first;
    {
      REG_TRY(WriteTransaction tx, timed(t ? &t->commits : nullptr, [&] { return WriteTransaction::begin(db); }));
      MIRL_TRY_VOID(fts.refresh(db, t ? &t->lookups : nullptr));
      std::size_t heavy = 0;
      for (; k < count && heavy < KNOWLEDGE_SCAN_BATCH && k - first < KNOWLEDGE_SCAN_BATCH_ITEMS; ++k) {
        Result<bool> r = write(k);
        if (!r) {
          failed = true;
          break;
        }
        heavy += *r ? 1 : 0;
      }
      if (!failed && fts.flush(s.fts_delete, s.fts_insert, t)) {
        REG_TRY_VOID(timed(t ? &t->commits : nullptr, [&] { return tx.commit(); }));
        first = k;
        continue;
      }
    }
    fts.discard();
    fts.forget();
    // Again one item at a time, up to the one that fails.
    REG_TRY(WriteTransaction tx, WriteTransaction::begin(db));
    MIRL_TRY_VOID(fts.refresh(db, t ? &t->lookups : nullptr));
    std::optional<CoreError> error;
    std::size_t j = first;
    while (j < count && j - first < KNOWLEDGE_SCAN_BATCH_ITEMS) {
      REG_TRY_VOID(db.exec("SAVEPOINT knowledge_item"));
      Result<bool> r = write(j);
      Result<void> flushed = r ? fts.flush(s.fts_delete, s.fts_insert, t) : Result<void>{};
      if (!r || !flushed) {
        error = !r ? std::move(r).error() : std::move(flushed).error();
        fts.discard();
        fts.forget();
        REG_TRY_VOID(db.exec("ROLLBACK TO knowledge_item; RELEASE knowledge_item"));
        break;
      }
      REG_TRY_VOID(db.exec("RELEASE knowledge_item"));
      ++j;
      if (j > k) break;  // past the item that failed in the batch: it did not fail again
    }
    REG_TRY_VOID(tx.commit());
    if (error) return std::unexpected(std::move(*error));
    first = j;
  }
  return {};
}

// The first column of the first row as text; the statement is reset after.
sqlite::DbResult<std::string> first_text(Statement& q) {
  auto found = q.query_row();
  sqlite::DbResult<std::string> text = found ? q.column_text(0) : std::unexpected(found.error());
  q.reset();
  return text;
}

// Every row of two text columns; the statement is reset after.
sqlite::DbResult<std::vector<std::pair<std::string, std::string>>> path_id_rows(Statement& q) {
  std::vector<std::pair<std::string, std::string>> rows;
  sqlite::DbResult<void> failed;
  for (;;) {
    auto more = q.step();
    if (!more) {
      failed = std::unexpected(more.error());
      break;
    }
    if (!*more) break;
    auto a = q.column_text(0);
    auto b = q.column_text(1);
    if (!a || !b) {
      failed = std::unexpected(!a ? a.error() : b.error());
      break;
    }
    rows.emplace_back(std::move(*a), std::move(*b));
  }
  q.reset();
  if (!failed) return std::unexpected(failed.error());
  return rows;
}

struct Counts {
  std::uint64_t indexed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t tombstoned = 0;
};

// What a document's row held before this scan wrote it.
struct StoredRow {
  std::string hash;
  std::string title;
  bool tombstone = false;
};

sqlite::DbResult<std::optional<StoredRow>> stored_row(Statement& q) {
  sqlite::DbResult<std::optional<StoredRow>> out = std::optional<StoredRow>{};
  auto more = q.step();
  if (!more) {
    out = std::unexpected(more.error());
  } else if (*more) {
    auto hash = q.column_text(0);
    auto title = q.column_text(1);
    auto tombstone = q.column_int64(2);
    if (!hash || !title || !tombstone) {
      out = std::unexpected(!hash ? hash.error() : !title ? title.error() : tombstone.error());
    } else {
      out = StoredRow{std::move(*hash), std::move(*title), *tombstone != 0};
    }
  }
  q.reset();
  return out;
}

// True when the full-text row was written.
Result<bool> write_document(Database& db, ScanStatements& s, FtsRows& fts, std::string_view project_id,
                            const KnowledgeSourceFile& file, const std::string& hash, std::int64_t now, std::size_t n,
                            const KnowledgeScanSeam& seam) {
  const std::string id = knowledge_document_id(project_id, file.relative_path);
  const std::string_view type = classify_knowledge_document(file.relative_path);
  const std::string title = knowledge_title(file.content, knowledge_file_stem(file.relative_path));

  KnowledgeScanTimings* t = seam.timings;
  std::string kept_title;
  std::optional<StoredRow> before;
  {
    PhaseTimer timer(t ? &t->upserts : nullptr);
    REG_TRY_VOID(sqlite::bind_all(s.stored, project_id, file.relative_path));
    REG_TRY(before, stored_row(s.stored));
    REG_TRY_VOID(sqlite::bind_all(s.upsert, id, project_id, file.relative_path, type, title, hash, file.modified_at,
                                  now));
    MIRL_TRY_VOID(run_reset(s.upsert));
    if (seam.after_upsert) REG_TRY_VOID(seam.after_upsert(db, n));
    // A confirmed row keeps its own title.
    REG_TRY_VOID(s.title_of.bind_text(1, id));
    REG_TRY(kept_title, first_text(s.title_of));
  }
  // The full-text row of a live document is written with its row, so the
  // same content and title mean the same full-text row: writing it again
  // cost most of a rescan that found a tenth of the documents changed.
  if (before && !before->tombstone && before->hash == hash && before->title == kept_title && fts.in_place(id)) {
    return false;
  }
  fts.rewrite(id, space_cjk_text(kept_title), space_cjk_text(file.content));
  return true;
}

Result<void> tombstone_missing(Database& db, ScanStatements& s, FtsRows& fts, std::string_view project_id, const std::vector<KnowledgeSourceFile>& files,
                               Counts& counts, KnowledgeScanTimings* t) {
  std::unordered_set<std::string_view> collected;
  for (const KnowledgeSourceFile& f : files) collected.insert(f.relative_path);
  REG_TRY_VOID(s.live_rows.bind_text(1, project_id));
  REG_TRY(const auto live, path_id_rows(s.live_rows));
  std::vector<std::pair<std::string, std::string>> gone;  // path, id
  for (const auto& row : live) {
    if (!collected.contains(row.first)) gone.push_back(row);
  }

  MIRL_TRY_VOID(in_batches(db, fts, s, gone.size(), t, [&](std::size_t k) -> Result<bool> {
    REG_TRY_VOID(sqlite::bind_all(s.tombstone, project_id, gone[k].first));
    MIRL_TRY_VOID(run_reset(s.tombstone));
    fts.drop(gone[k].second);
    return true;
  }));
  counts.tombstoned += gone.size();
  return {};
}

}  // namespace

std::vector<KnowledgeSourceFile> collect_knowledge_files(const std::filesystem::path& root) {
  return collect_knowledge_files(root, nullptr);
}

std::vector<KnowledgeSourceFile> collect_knowledge_files(const std::filesystem::path& root,
                                                         KnowledgeScanTimings* timings) {
  PhaseTimer whole(timings ? &timings->walk : nullptr);
  std::chrono::nanoseconds reading{0};
  util::WalkOptions opt;
  opt.root = root;
  opt.ignore_files = {".ignore"};
  opt.parent_ignores = true;
  opt.git_exclude = true;
  opt.skip_hidden = true;
  opt.sorted = true;
  // The walker reads the global excludes file outside a repository too.
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(root, ec).lexically_normal();
  std::string abs_text = abs.native();
  while (abs_text.size() > 1 && abs_text.back() == '/') abs_text.pop_back();
  opt.global_excludes = !ec && util::find_repository_top(abs_text).has_value();
  opt.filter = [](const util::WalkEntry& e) { return !(e.is_dir() && is_excluded_name(e.name())); };

  // Links are collected only when what they lead to lies inside the project.
  const std::optional<std::string> canonical_root = real_path(abs_text);

  std::vector<KnowledgeSourceFile> files;
  std::string walk_root;
  util::walk(opt, [&](const util::WalkItem& item) {
    if (item.is_error) return util::WalkControl::Continue;
    if (files.size() >= MAX_KNOWLEDGE_DOCUMENTS) return util::WalkControl::Stop;
    const util::WalkEntry& e = item.entry;
    if (e.depth == 0) {
      walk_root = e.path;
      return util::WalkControl::Continue;
    }
    if (e.kind != util::EntryKind::File && e.kind != util::EntryKind::Symlink) return util::WalkControl::Continue;
    if (e.path.size() <= walk_root.size() + 1 || !e.path.starts_with(walk_root)) {
      return util::WalkControl::Continue;
    }
    std::string rel = e.path.substr(walk_root == "/" ? 1 : walk_root.size() + 1);
    if (has_excluded_component(rel) || !has_markdown_extension(e.name())) return util::WalkControl::Continue;
    // A stored path that is not UTF-8 would name no file when read back.
    if (!util::is_valid_utf8(rel)) return util::WalkControl::Continue;
    if (e.kind == util::EntryKind::Symlink) {
      struct stat st{};
      if (::stat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return util::WalkControl::Continue;
      const std::optional<std::string> target = real_path(e.path);
      if (!canonical_root || !target || !lies_inside(*target, *canonical_root)) return util::WalkControl::Continue;
    }
    std::optional<KnowledgeSourceFile> file = timed(timings ? &reading : nullptr, [&] { return read_source(e.path); });
    if (!file) return util::WalkControl::Continue;
    file->relative_path = std::move(rel);
    files.push_back(std::move(*file));
    return util::WalkControl::Continue;
  });
  std::sort(files.begin(), files.end(),
            [](const KnowledgeSourceFile& a, const KnowledgeSourceFile& b) { return a.relative_path < b.relative_path; });
  if (timings) {
    timings->reads += reading;
    timings->walk -= reading;
  }
  return files;
}

Result<KnowledgeDocument> knowledge_document_from_row(const Statement& row) {
  KnowledgeDocument d;
  REG_TRY(d.id, row.column_text(0));
  REG_TRY(d.project_id, row.column_text(1));
  REG_TRY(d.relative_path, row.column_text(2));
  REG_TRY(d.logical_type, row.column_text(3));
  REG_TRY(d.title, row.column_text(4));
  REG_TRY(d.classification_source, row.column_text(5));
  REG_TRY(d.modified_at, row.column_int64(6));
  REG_TRY(d.indexed_at, row.column_int64(7));
  REG_TRY(std::int64_t tombstone, row.column_int64(8));
  d.tombstone = tombstone != 0;
  return d;
}

Result<KnowledgeDocument> load_knowledge_document(Database& db, std::string_view document_id) {
  REG_TRY(Statement q,
          db.prepare(fmt::format("SELECT {} FROM knowledge_documents WHERE id = ?1", kKnowledgeDocumentColumns)));
  REG_TRY_VOID(q.bind_text(1, document_id));
  REG_TRY_VOID(q.query_row());
  return knowledge_document_from_row(q);
}

Result<std::filesystem::path> registered_project_root(Database& db, std::string_view project_id) {
  MIRL_TRY(workspace::RegisteredProject p, workspace::load_registered_project(db, project_id));
  return std::filesystem::path(p.root_path);
}

Result<std::vector<KnowledgeDocument>> list_knowledge_documents(const std::filesystem::path& registry_folder,
                                                                std::string_view project_id) {
  MIRL_TRY(Database db, workspace::open_workspace_registry(registry_folder));
  MIRL_TRY_VOID(workspace::load_registered_project(db, project_id));
  REG_TRY(Statement q, db.prepare(fmt::format("SELECT {} FROM knowledge_documents WHERE project_id = ?1 "
                                              "ORDER BY tombstone ASC, relative_path ASC",
                                              kKnowledgeDocumentColumns)));
  REG_TRY_VOID(q.bind_text(1, project_id));
  std::vector<KnowledgeDocument> docs;
  for (;;) {
    REG_TRY(bool has_row, q.step());
    if (!has_row) return docs;
    MIRL_TRY(KnowledgeDocument d, knowledge_document_from_row(q));
    docs.push_back(std::move(d));
  }
}

Result<KnowledgeScanReport> scan_knowledge_documents(const std::filesystem::path& registry_folder,
                                                     std::string_view project_id) {
  return scan_knowledge_documents(registry_folder, project_id, KnowledgeScanSeam{});
}

Result<KnowledgeScanReport> scan_knowledge_documents(const std::filesystem::path& registry_folder,
                                                     std::string_view project_id, const KnowledgeScanSeam& seam) {
  KnowledgeScanReport report;
  Counts counts;
  KnowledgeScanTimings* t = seam.timings;
  {
    std::optional<PhaseTimer> closing;  // ends after the connection has closed
    std::optional<PhaseTimer> opening(std::in_place, t ? &t->open : nullptr);
    MIRL_TRY(Database db, workspace::open_workspace_registry(registry_folder));
    // An unregistered id fails here, before anything is walked or written.
    MIRL_TRY(std::filesystem::path root, registered_project_root(db, project_id));
    opening.reset();
    // Only how this derived index survives a power cut changes.
    REG_TRY_VOID(db.exec("PRAGMA synchronous = NORMAL"));
    // A scan's commits append many copies of the same few b-tree and
    // full-text structure pages to the log: checkpointing every 64 MB instead of
    // every 4 MB copies each of them once and syncs a tenth as often. The
    // log is cut back to 8 MB after each checkpoint.
    REG_TRY_VOID(db.exec("PRAGMA wal_autocheckpoint = 16000; PRAGMA journal_size_limit = 8388608"));

    const std::vector<KnowledgeSourceFile> files = collect_knowledge_files(root, t);
    std::optional<PhaseTimer> looking(std::in_place, t ? &t->lookups : nullptr);
    MIRL_TRY(const std::unordered_set<std::string> hashes, stored_hashes(db, project_id));
    const std::int64_t now = workspace::now_unix_ms();
    MIRL_TRY(ScanStatements s, prepare_scan(db));
    FtsRows fts(project_id);
    looking.reset();

    std::vector<std::string> file_hashes;
    file_hashes.reserve(files.size());
    {
      PhaseTimer hashing(t ? &t->hashes : nullptr);
      for (const KnowledgeSourceFile& file : files) {
        file_hashes.push_back(text_hash(file.content));
        if (hashes.contains(file_hashes.back())) {
          ++counts.unchanged;
        } else {
          ++counts.indexed;
        }
      }
    }
    MIRL_TRY_VOID(in_batches(db, fts, s, files.size(), t, [&](std::size_t n) {
      return write_document(db, s, fts, project_id, files[n], file_hashes[n], now, n, seam);
    }));
    MIRL_TRY_VOID(tombstone_missing(db, s, fts, project_id, files, counts, t));
    report.scanned = files.size();
    closing.emplace(t ? &t->close : nullptr);
  }
  PhaseTimer listing(t ? &t->listing : nullptr);
  MIRL_TRY(report.documents, list_knowledge_documents(registry_folder, project_id));
  report.indexed = counts.indexed;
  report.unchanged = counts.unchanged;
  report.tombstoned = counts.tombstoned;
  return report;
}

// ---- JSON ----------------------------------------------------------------------------

void serialize_knowledge_document(json::Writer& w, const KnowledgeDocument& d) {
  w.begin_object();
  serialize_knowledge_document_fields(w, d);
  w.end_object();
}

void serialize_knowledge_document_fields(json::Writer& w, const KnowledgeDocument& d) {
  w.key("id").string(d.id);
  w.key("project_id").string(d.project_id);
  w.key("relative_path").string(d.relative_path);
  w.key("logical_type").string(d.logical_type);
  w.key("title").string(d.title);
  w.key("classification_source").string(d.classification_source);
  w.key("modified_at").integer(d.modified_at);
  w.key("indexed_at").integer(d.indexed_at);
  w.key("tombstone").boolean(d.tombstone);
}

void serialize_knowledge_documents(json::Writer& w, const std::vector<KnowledgeDocument>& docs) {
  w.begin_array();
  for (const KnowledgeDocument& d : docs) serialize_knowledge_document(w, d);
  w.end_array();
}

void serialize_knowledge_scan_report(json::Writer& w, const KnowledgeScanReport& r) {
  w.begin_object();
  w.key("scanned").uinteger(r.scanned);
  w.key("indexed").uinteger(r.indexed);
  w.key("unchanged").uinteger(r.unchanged);
  w.key("tombstoned").uinteger(r.tombstoned);
  w.key("documents");
  serialize_knowledge_documents(w, r.documents);
  w.end_object();
}

}  // namespace mirl::knowledge
