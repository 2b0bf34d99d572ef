// Full-text search over one project's live documents, with extracts.

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "knowledge/fts_rowid.hpp"
#include "knowledge/search_statement.hpp"
#include "mirl/knowledge.hpp"
#include "util/text.hpp"
#include "workspace/registry.hpp"

namespace mirl::knowledge {

namespace {

using sqlite::Database;
using sqlite::Statement;

// The terms of a trimmed query, split at runs of White_Space.
std::vector<std::string_view> query_terms(std::string_view query) {
  std::vector<std::string_view> terms;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < query.size()) {
    const text::Decoded d = text::decode_at(query, i);
    if (text::is_white_space(d.cp)) {
      if (i > start) terms.push_back(query.substr(start, i - start));
      start = i + d.len;
    }
    i += d.len;
  }
  if (query.size() > start) terms.push_back(query.substr(start));
  return terms;
}

}  // namespace

std::vector<std::string> knowledge_match_phrases(std::string_view trimmed_query) {
  std::vector<std::string> out;
  for (const std::string_view term : query_terms(trimmed_query)) out.push_back(fts_phrase_query(term));
  return out;
}

std::string knowledge_match_expression(std::string_view trimmed_query) {
  std::string out;
  for (const std::string& phrase : knowledge_match_phrases(trimmed_query)) {
    if (!out.empty()) out.push_back(' ');
    out += phrase;
  }
  return out;
}

namespace {

std::string search_sql(std::string_view band, std::string_view rank = "") {
  return fmt::format(
      "SELECT d.id, d.project_id, d.relative_path, d.logical_type, d.title, d.classification_source, "
      "d.modified_at, d.indexed_at, d.tombstone, snippet(knowledge_fts, 2, '【', '】', '…', 12) "
      "FROM knowledge_fts JOIN knowledge_documents d ON d.id = knowledge_fts.doc_id "
      "WHERE knowledge_fts MATCH ?1{} AND d.project_id = ?2 AND d.tombstone = 0{} ORDER BY rank LIMIT {}",
      rank, band, MAX_KNOWLEDGE_HITS);
}

constexpr std::string_view kBandLimit = " AND knowledge_fts.rowid BETWEEN ?3 AND ?4";
constexpr const char* kRankFunction = "mirl_knowledge_bm25";
const std::string kRankedBy = fmt::format(" AND knowledge_fts.rank MATCH '{}()'", kRankFunction);

// ---- bm25 from kept phrase counts ----------------------------------------------------

// The counts of the search running on this thread, if any.
thread_local KnowledgeSearchConnection::PhraseRows* t_knowledge_phrase_rows = nullptr;

// What bm25 computes once per statement.
struct KnowledgeRankData {
  int phrases = 0;
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;
};

// A phrase's count of rows, up to half the table: from there on its idf is
// bm25's floor whatever the count (a common phrase, the costliest to count).
struct PhraseRowCount {
  sqlite3_int64 n = 0;
  sqlite3_int64 enough = 0;
};

int count_knowledge_row(const Fts5ExtensionApi*, Fts5Context*, void* p) {
  auto* count = static_cast<PhraseRowCount*>(p);
  return ++count->n >= count->enough ? SQLITE_DONE : SQLITE_OK;
}

void free_knowledge_rank_data(void* p) { delete static_cast<KnowledgeRankData*>(p); }

// As FTS5's bm25 does on its first row, with a phrase's count of rows taken
// from the kept ones when the running search has them.
int knowledge_rank_data(const Fts5ExtensionApi* api, Fts5Context* fts, KnowledgeRankData** out) {
  if (auto* kept = static_cast<KnowledgeRankData*>(api->xGetAuxdata(fts, 0))) {
    *out = kept;
    return SQLITE_OK;
  }
  try {
    auto data = std::make_unique<KnowledgeRankData>();
    data->phrases = api->xPhraseCount(fts);
    data->idf.assign(static_cast<std::size_t>(data->phrases), 0.0);
    data->freq.assign(static_cast<std::size_t>(data->phrases), 0.0);
    sqlite3_int64 n_row = 0;
    sqlite3_int64 n_token = 0;
    int rc = api->xRowCount(fts, &n_row);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &n_token);
    if (rc == SQLITE_OK) data->avgdl = static_cast<double>(n_token) / static_cast<double>(n_row);
    // With one phrase its idf is one positive factor of every row's score,
    // which leaves the order as it is: the count over the whole table, most
    // of a new CJK term's cost, is not needed.
    if (rc == SQLITE_OK && data->phrases == 1) {
      data->idf[0] = 1.0;
      KnowledgeRankData* raw = data.release();
      rc = api->xSetAuxdata(fts, raw, free_knowledge_rank_data);
      if (rc == SQLITE_OK) *out = raw;
      return rc;
    }
    KnowledgeSearchConnection::PhraseRows* rows = t_knowledge_phrase_rows;
    const bool keyed = rows != nullptr && rows->phrases != nullptr &&
                       rows->phrases->size() == static_cast<std::size_t>(data->phrases);
    for (int i = 0; rc == SQLITE_OK && i < data->phrases; ++i) {
      sqlite3_int64 n_hit = 0;
      const auto found = keyed ? rows->counts.find((*rows->phrases)[static_cast<std::size_t>(i)])
                               : decltype(rows->counts.end()){};
      if (keyed && found != rows->counts.end()) {
        n_hit = found->second;
      } else {
        PhraseRowCount count{0, (n_row + 1) / 2};
        rc = api->xQueryPhrase(fts, i, &count, count_knowledge_row);
        n_hit = count.n;
        if (rc == SQLITE_OK && keyed) rows->counts.emplace((*rows->phrases)[static_cast<std::size_t>(i)], n_hit);
      }
      if (rc == SQLITE_OK) {
        double idf = std::log((n_row - n_hit + 0.5) / (n_hit + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        data->idf[static_cast<std::size_t>(i)] = idf;
      }
    }
    if (rc != SQLITE_OK) return rc;
    KnowledgeRankData* raw = data.release();
    rc = api->xSetAuxdata(fts, raw, free_knowledge_rank_data);  // frees it when it fails
    if (rc == SQLITE_OK) *out = raw;
    return rc;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

// bm25 with no column weights, its arithmetic unchanged.
void knowledge_bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  const double k1 = 1.2;
  const double b = 0.75;
  KnowledgeRankData* p = nullptr;
  int rc = knowledge_rank_data(api, fts, &p);
  // bm25 adds 1.0 for each instance of a phrase: the phrase's count of
  // positions, read phrase by phrase without sorting them all together.
  for (int i = 0; rc == SQLITE_OK && i < p->phrases; ++i) {
    Fts5PhraseIter it{};
    int column = 0, offset = 0;
    std::int64_t n = 0;
    rc = api->xPhraseFirst(fts, i, &it, &column, &offset);
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) ++n;
    p->freq[static_cast<std::size_t>(i)] = static_cast<double>(n);
  }
  double d = 0.0;
  if (rc == SQLITE_OK) {
    int n_tok = 0;
    KnowledgeSearchConnection::PhraseRows* rows = t_knowledge_phrase_rows;
    const sqlite3_int64 rowid = api->xRowid(fts);
    const auto kept = rows != nullptr ? rows->sizes.find(rowid) : decltype(rows->sizes.end()){};
    if (rows != nullptr && kept != rows->sizes.end()) {
      n_tok = kept->second;
    } else {
      rc = api->xColumnSize(fts, -1, &n_tok);
      if (rc == SQLITE_OK && rows != nullptr) {
        try {
          rows->sizes.emplace(rowid, n_tok);
        } catch (const std::bad_alloc&) {
          rc = SQLITE_NOMEM;
        }
      }
    }
    d = static_cast<double>(n_tok);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  double score = 0.0;
  for (int i = 0; i < p->phrases; ++i) {
    const double f = p->freq[static_cast<std::size_t>(i)];
    score += p->idf[static_cast<std::size_t>(i)] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * d / p->avgdl)));
  }
  sqlite3_result_double(ctx, -1.0 * score);
}

bool register_knowledge_rank(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
  if (api == nullptr || api->iVersion < 2) return false;
  return api->xCreateFunction(api, kRankFunction, nullptr, knowledge_bm25, nullptr) == SQLITE_OK;
}

// Binds a search statement's match, project and, for a band statement, the
// project's rowid band.
Result<void> bind_search(Statement& q, std::string_view match, std::string_view project_id, bool in_band) {
  REG_TRY_VOID(q.bind_text(1, match));
  REG_TRY_VOID(q.bind_text(2, project_id));
  if (in_band) {
    const FtsRowRange band = fts_row_range(project_id);
    REG_TRY_VOID(q.bind_int64(3, band.first));
    REG_TRY_VOID(q.bind_int64(4, band.last));
  }
  return {};
}

Result<std::vector<KnowledgeHit>> collect_hits(Statement& q) {
  std::vector<KnowledgeHit> hits;
  for (;;) {
    REG_TRY(const bool has_row, q.step());
    if (!has_row) return hits;
    MIRL_TRY(KnowledgeHit hit, knowledge_hit_from_row(q));
    hits.push_back(std::move(hit));
  }
}

}  // namespace

const std::string& knowledge_search_sql() {
  static const std::string sql = search_sql("");
  return sql;
}

const std::string& knowledge_band_search_sql() {
  static const std::string sql = search_sql(" AND knowledge_fts.rowid BETWEEN ?3 AND ?4");
  return sql;
}

Result<bool> project_rows_in_band(Database& db, std::string_view project_id) {
  const FtsRowRange band = fts_row_range(project_id);
  std::vector<std::int64_t> taken;
  {
    REG_TRY(Statement q, db.prepare("SELECT id FROM knowledge_fts_docsize WHERE id BETWEEN ?1 AND ?2"));
    REG_TRY_VOID(sqlite::bind_all(q, band.first, band.last));
    for (;;) {
      REG_TRY(const bool has_row, q.step());
      if (!has_row) break;
      REG_TRY(const std::int64_t rowid, q.column_int64(0));
      taken.push_back(rowid);
    }
  }
  std::vector<std::int64_t> homes;
  REG_TRY(Statement q, db.prepare("SELECT id FROM knowledge_documents WHERE project_id = ?1 AND tombstone = 0"));
  REG_TRY_VOID(q.bind_text(1, project_id));
  for (;;) {
    REG_TRY(const bool has_row, q.step());
    if (!has_row) break;
    REG_TRY(const std::string id, q.column_text(0));
    homes.push_back(fts_home_rowid(project_id, id));
  }
  // Rows come in rowid order.
  std::sort(homes.begin(), homes.end());
  if (std::adjacent_find(homes.begin(), homes.end()) != homes.end()) return false;
  return std::includes(taken.begin(), taken.end(), homes.begin(), homes.end());
}

Result<std::vector<KnowledgeHit>> run_knowledge_search(Database& db, std::string_view project_id,
                                                       std::string_view match) {
  MIRL_TRY(const bool in_band, project_rows_in_band(db, project_id));
  REG_TRY(Statement q, db.prepare(in_band ? knowledge_band_search_sql() : knowledge_search_sql()));
  MIRL_TRY_VOID(bind_search(q, match, project_id, in_band));
  return collect_hits(q);
}

// ---- Kept search connections ---------------------------------------------------------

KnowledgeSearchConnection::KnowledgeSearchConnection(Database db) : db_(std::move(db)) {
  // The pages a search reads stay for the next one: a three-term CJK query
  // reads about 10 MB of the index.
  (void)db_.exec("PRAGMA cache_size = -32768");
}

// False when the schema version is no longer this build's.
Result<bool> KnowledgeSearchConnection::refresh() {
  if (!version_) {
    REG_TRY(Statement q, db_.prepare("PRAGMA data_version"));
    version_.emplace(std::move(q));
  }
  Statement& version = *version_;
  auto read = version.query_row();
  auto value = read ? version.column_int64(0) : sqlite::DbResult<std::int64_t>(std::unexpected(read.error()));
  version.reset();
  REG_TRY(const std::int64_t now, std::move(value));
  if (now == data_version_) return true;
  REG_TRY(Statement schema, db_.prepare("SELECT CAST(value AS TEXT) FROM meta WHERE key = 'schema_version'"));
  REG_TRY(const bool found, schema.step());
  if (!found) return false;
  REG_TRY(const std::optional<std::string> text, schema.column_optional_text(0));
  if (!text || text::parse_i64(*text) != workspace::kRegistrySchemaVersion) return false;
  registered_.clear();
  in_band_.clear();
  rows_.counts.clear();
  rows_.sizes.clear();
  data_version_ = now;
  return true;
}

Result<std::vector<KnowledgeHit>> KnowledgeSearchConnection::search(std::string_view project_id,
                                                                    std::string_view trimmed_query, bool* stale) {
  if (stale) *stale = false;
  const std::vector<std::string> phrases = knowledge_match_phrases(trimmed_query);
  // One snapshot for the checks and the statement.
  REG_TRY_VOID(db_.exec("BEGIN"));
  struct EndRead {
    Database& db;
    ~EndRead() { (void)db.exec("ROLLBACK"); }
  } end{db_};
  MIRL_TRY(const bool current, refresh());
  if (!current) {
    if (stale) *stale = true;
    return std::vector<KnowledgeHit>{};
  }
  if (!registered_.contains(std::string(project_id))) {
    MIRL_TRY_VOID(workspace::load_registered_project(db_, project_id));
    registered_.emplace(project_id);
  }
  if (phrases.empty()) return std::vector<KnowledgeHit>{};
  return run(project_id, phrases);
}

Result<std::vector<KnowledgeHit>> KnowledgeSearchConnection::run(std::string_view project_id,
                                                                 const std::vector<std::string>& phrases) {
  const std::string project(project_id);
  auto band_known = in_band_.find(project);
  if (band_known == in_band_.end()) {
    MIRL_TRY(const bool in_band, project_rows_in_band(db_, project_id));
    band_known = in_band_.emplace(project, in_band).first;
  }
  const bool in_band = band_known->second;
  if (!ranked_) ranked_ = register_knowledge_rank(db_.handle());
  static const std::string ranked_band_sql = search_sql(kBandLimit, kRankedBy);
  static const std::string ranked_sql = search_sql("", kRankedBy);
  const int kind = (ranked_ ? 2 : 0) + (in_band ? 1 : 0);
  if (!statements_[kind]) {
    const std::string& sql = ranked_ ? (in_band ? ranked_band_sql : ranked_sql)
                                     : (in_band ? knowledge_band_search_sql() : knowledge_search_sql());
    REG_TRY(Statement prepared, db_.prepare(sql));
    statements_[kind].emplace(std::move(prepared));
  }
  std::string match;
  for (const std::string& phrase : phrases) {
    if (!match.empty()) match.push_back(' ');
    match += phrase;
  }
  Statement& q = *statements_[kind];
  struct Reset {
    Statement& q;
    ~Reset() { q.reset(); }
  } reset{q};
  MIRL_TRY_VOID(bind_search(q, match, project_id, in_band));
  // Counts of phrases long out of use go with the rest now and then.
  if (rows_.counts.size() > 4096) rows_.counts.clear();
  rows_.phrases = &phrases;
  struct Running {
    PhraseRows* rows;
    PhraseRows* before;
    ~Running() {
      t_knowledge_phrase_rows = before;
      rows->phrases = nullptr;
    }
  } running{&rows_, t_knowledge_phrase_rows};
  t_knowledge_phrase_rows = &rows_;
  return collect_hits(q);
}

namespace {

// Search connections not in use, by registry file, the file's device and
// inode beside each: a file put in the old one's place is another inode (the
// kept connection holds the old one open), and the connection is dropped.
class KeptSearchConnections {
 public:
  struct Kept {
    std::string file;
    dev_t dev = 0;
    ino_t ino = 0;
    std::unique_ptr<KnowledgeSearchConnection> connection;
  };

  std::optional<Kept> take(const std::string& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    if (::getpid() != owner_) {
      // Inherited over a fork: another process's connections, which must
      // not be used or closed here. They stay reachable and untouched.
      for (Kept& k : kept_) inherited_.push_back(std::move(k.connection));
      kept_.clear();
      owner_ = ::getpid();
    }
    std::optional<Kept> out;
    for (auto it = kept_.end(); it != kept_.begin();) {
      --it;
      if (it->file != file) continue;
      if (!out && it->dev == st.st_dev && it->ino == st.st_ino) {
        out = std::move(*it);
      }
      it = kept_.erase(it);  // taken, or another file's connection now
      if (out) break;
    }
    return out;
  }

  void give_back(Kept k) {
    std::lock_guard lock(mutex_);
    if (closed_ || ::getpid() != owner_) return;  // closed here, or not ours to keep
    kept_.push_back(std::move(k));
    if (kept_.size() > kMaxKept) kept_.erase(kept_.begin());
  }

  // At exit the kept connections close (the last close checkpoints the
  // log); a search still running then closes its own when it ends.
  void close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (::getpid() == owner_) kept_.clear();
  }

 private:
  // Each holds up to 32 MB of pages; more than two searches at once are rare.
  static constexpr std::size_t kMaxKept = 2;
  std::mutex mutex_;
  std::vector<Kept> kept_;  // the one given back last at the end
  pid_t owner_ = ::getpid();
  bool closed_ = false;
  std::vector<std::unique_ptr<KnowledgeSearchConnection>> inherited_;
};

// Never destroyed, so a search that ends during exit still finds it.
KeptSearchConnections& kept_search_connections() {
  static KeptSearchConnections* kept = [] {
    auto* made = new KeptSearchConnections;
    std::atexit([] { kept_search_connections().close_all(); });
    return made;
  }();
  return *kept;
}

Result<KeptSearchConnections::Kept> open_search_connection(const std::filesystem::path& registry_folder,
                                                           const std::string& file) {
  struct stat before{};
  const bool existed = ::stat(file.c_str(), &before) == 0;
  MIRL_TRY(Database db, workspace::open_workspace_registry(registry_folder));
  KeptSearchConnections::Kept k;
  k.file = file;
  struct stat after{};
  if (::stat(file.c_str(), &after) == 0 && (!existed || (before.st_dev == after.st_dev && before.st_ino == after.st_ino))) {
    k.dev = after.st_dev;
    k.ino = after.st_ino;
  } else {
    k.file.clear();  // not kept: which file it holds is not known
  }
  k.connection = std::make_unique<KnowledgeSearchConnection>(std::move(db));
  return k;
}

}  // namespace

std::vector<char32_t> collect_chars(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const text::Decoded d = text::decode_at(text, i);
    chars.push_back(d.cp);
    i += d.len;
  }
  return chars;
}

std::string unspace_cjk_text(std::string_view text) {
  const std::vector<char32_t> chars = collect_chars(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const std::size_t len = text::decode_at(text, pos).len;
    const bool drop = chars[k] == U' ' && k > 0 && k + 1 < chars.size() && is_cjk_char(chars[k - 1]) &&
                      is_cjk_char(chars[k + 1]);
    if (!drop) out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

std::string fts_phrase_query(std::string_view term) {
  const std::string spaced = space_cjk_text(term);
  std::string out;
  out.reserve(spaced.size() + 2);
  out.push_back('"');
  for (const char c : spaced) {
    if (c == '"') out.push_back('"');
    // The expression parser would end the query at a NUL; the tokenizer
    // separates words at it, as at a space.
    out.push_back(c == '\0' ? ' ' : c);
  }
  out.push_back('"');
  return out;
}

Result<KnowledgeHit> knowledge_hit_from_row(const Statement& row) {
  KnowledgeHit hit;
  MIRL_TRY(hit.document, knowledge_document_from_row(row));
  REG_TRY(const std::string raw, row.column_text(9));
  hit.snippet = unspace_cjk_text(raw);
  return hit;
}

Result<std::vector<KnowledgeHit>> search_knowledge_documents(const std::filesystem::path& registry_folder,
                                                             std::string_view project_id, std::string_view query) {
  const std::string_view trimmed = text::trim_white_space(query);
  if (trimmed.empty()) return std::vector<KnowledgeHit>{};
  const std::string file = (registry_folder / workspace::kRegistryFileName).native();
  std::optional<KeptSearchConnections::Kept> kept = kept_search_connections().take(file);
  for (int attempt = 0;; ++attempt) {
    if (!kept) {
      MIRL_TRY(KeptSearchConnections::Kept fresh, open_search_connection(registry_folder, file));
      kept = std::move(fresh);
    }
    bool stale = false;
    Result<std::vector<KnowledgeHit>> hits = kept->connection->search(project_id, trimmed, &stale);
    if (stale && attempt == 0) {
      // Opened again, so that a schema this build cannot read is refused as at any open.
      kept.reset();
      continue;
    }
    if (stale) return std::unexpected(workspace::registry_invalid("workspace.sqlite 在搜索时被改动；请重试"));
    // A failed search may leave the connection in any state: not kept.
    if (hits && !kept->file.empty()) kept_search_connections().give_back(std::move(*kept));
    return hits;
  }
}

void serialize_knowledge_hit(json::Writer& w, const KnowledgeHit& h) {
  w.begin_object();
  w.key("document");
  serialize_knowledge_document(w, h.document);
  w.key("snippet").string(h.snippet);
  w.end_object();
}

void serialize_knowledge_hits(json::Writer& w, const std::vector<KnowledgeHit>& hits) {
  w.begin_array();
  for (const KnowledgeHit& h : hits) serialize_knowledge_hit(w, h);
  w.end_array();
}

}  // namespace mirl::knowledge
