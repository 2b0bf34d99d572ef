// Full-text search over one project's live documents, with extracts.

#include <fmt/format.h>

#include <algorithm>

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

std::string knowledge_match_expression(std::string_view trimmed_query) {
  std::string out;
  for (const std::string_view term : query_terms(trimmed_query)) {
    if (!out.empty()) out.push_back(' ');
    out += fts_phrase_query(term);
  }
  return out;
}

namespace {

std::string search_sql(std::string_view band) {
  return fmt::format(
      "SELECT d.id, d.project_id, d.relative_path, d.logical_type, d.title, d.classification_source, "
      "d.modified_at, d.indexed_at, d.tombstone, snippet(knowledge_fts, 2, '【', '】', '…', 12) "
      "FROM knowledge_fts JOIN knowledge_documents d ON d.id = knowledge_fts.doc_id "
      "WHERE knowledge_fts MATCH ?1 AND d.project_id = ?2 AND d.tombstone = 0{} ORDER BY rank LIMIT {}",
      band, MAX_KNOWLEDGE_HITS);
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
  REG_TRY_VOID(q.bind_text(1, match));
  REG_TRY_VOID(q.bind_text(2, project_id));
  if (in_band) {
    const FtsRowRange band = fts_row_range(project_id);
    REG_TRY_VOID(q.bind_int64(3, band.first));
    REG_TRY_VOID(q.bind_int64(4, band.last));
  }
  std::vector<KnowledgeHit> hits;
  for (;;) {
    REG_TRY(const bool has_row, q.step());
    if (!has_row) return hits;
    MIRL_TRY(KnowledgeHit hit, knowledge_hit_from_row(q));
    hits.push_back(std::move(hit));
  }
}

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
  MIRL_TRY(Database db, workspace::open_workspace_registry(registry_folder));
  MIRL_TRY_VOID(workspace::load_registered_project(db, project_id));
  const std::string match = knowledge_match_expression(trimmed);
  if (match.empty()) return std::vector<KnowledgeHit>{};
  return run_knowledge_search(db, project_id, match);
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
