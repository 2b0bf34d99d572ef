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

// The statement on an open connection, its rows as hits.
Result<std::vector<KnowledgeHit>> run_knowledge_search(sqlite::Database& db, std::string_view project_id,
                                                       std::string_view match);

}  // namespace mirl::knowledge
