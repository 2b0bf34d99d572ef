#pragma once
// The search's statement on its own, for the benchmark that holds it against
// the sqlite3 command-line tool.

#include <string>
#include <string_view>
#include <vector>

#include "mirl/knowledge.hpp"
#include "util/sqlite.hpp"

namespace mirl::knowledge {

// Each term of a trimmed query as a phrase, joined by one space; empty when
// the query holds no term.
std::string knowledge_match_expression(std::string_view trimmed_query);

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

}  // namespace mirl::knowledge
