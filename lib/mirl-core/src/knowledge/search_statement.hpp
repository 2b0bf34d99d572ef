#pragma once
// The search's statement on its own, for the benchmark that holds it against
// the sqlite3 command-line tool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mirl/knowledge.hpp"
#include "util/sqlite.hpp"

namespace mirl::knowledge {

// Each term of a trimmed query as a phrase, joined by one space; empty when
// the query holds no term.
std::string knowledge_match_expression(std::string_view trimmed_query);

// The phrases of that expression, in order.
std::vector<std::string> knowledge_match_phrases(std::string_view trimmed_query);

// ?1 the match expression, ?2 the project id.
const std::string& knowledge_search_sql();

// The same with the full-text rows limited to the rowids ?3 to ?4: the
// project's band. FTS5 then matches and ranks only the rows in it; the
// statistics its ranking uses are still those of the whole table, so the
// hits and their order are those of the statement above whenever every row
// of the project's live documents lies in the band.
const std::string& knowledge_band_search_sql();

// True when every live document of the project has its full-text row in its
// home slot of the project's band (and no two share one). A scan puts every
// row it writes in the band and removes the document's others in the same
// transaction; a row that an earlier version wrote or moved leaves its
// document's home slot empty.
Result<bool> project_rows_in_band(sqlite::Database& db, std::string_view project_id);

// The statement on an open connection, its rows as hits.
Result<std::vector<KnowledgeHit>> run_knowledge_search(sqlite::Database& db, std::string_view project_id,
                                                       std::string_view match);

// A registry connection kept for searches, with what its searches read that
// only a commit can change, kept until PRAGMA data_version tells of one (the
// connection itself never writes): which projects are registered, whether a
// project's rows are in its band,
// how many rows of the whole table hold a phrase and how many tokens a row
// holds. FTS5's bm25 counts the
// latter anew for every statement by reading the phrase's rows in every
// project, most of a statement's time for a CJK term; the rank function
// registered here computes bm25's score with bm25's own arithmetic from the
// kept counts, so the hits and their order are the same.
class KnowledgeSearchConnection {
 public:
  explicit KnowledgeSearchConnection(sqlite::Database db);
  KnowledgeSearchConnection(const KnowledgeSearchConnection&) = delete;
  KnowledgeSearchConnection& operator=(const KnowledgeSearchConnection&) = delete;

  sqlite::Database& db() { return db_; }

  // The hits of a trimmed query in one read transaction; the project must be
  // registered. False in `stale` (and no hits) when the registry's schema
  // version is no longer the one the connection was opened on.
  Result<std::vector<KnowledgeHit>> search(std::string_view project_id, std::string_view trimmed_query,
                                           bool* stale = nullptr);

  // The rows of the whole table holding each phrase, and the tokens of each
  // row ranked: kept, or counted.
  struct PhraseRows {
    std::unordered_map<std::string, std::int64_t> counts;
    std::unordered_map<std::int64_t, int> sizes;  // by rowid
    const std::vector<std::string>* phrases = nullptr;  // of the running statement
  };

 private:
  Result<bool> refresh();
  Result<std::vector<KnowledgeHit>> run(std::string_view project_id, const std::vector<std::string>& phrases);

  sqlite::Database db_;
  // Prepared once: the version, and the search with the kept counts or with
  // FTS5's bm25 (when the rank function could not be registered), limited to
  // the band or not.
  std::optional<sqlite::Statement> version_;
  std::optional<sqlite::Statement> statements_[4];
  bool ranked_ = false;  // the rank function is registered
  std::int64_t data_version_ = -1;
  std::unordered_set<std::string> registered_;  // project ids looked up
  std::unordered_map<std::string, bool> in_band_;
  PhraseRows rows_;
};

}  // namespace mirl::knowledge
