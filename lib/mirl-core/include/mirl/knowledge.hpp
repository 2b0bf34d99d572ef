#pragma once
// The index of a registered project's Markdown documents: metadata rows in
// knowledge_documents and a full-text copy in knowledge_fts, rebuilt by every
// scan. The files stay the source of truth; a vanished file's row stays as a
// tombstone, and a confirmed classification survives every scan.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/json.hpp"

namespace mirl::sqlite {
class Database;
class Statement;
}  // namespace mirl::sqlite

namespace mirl::knowledge {

inline constexpr std::array<std::string_view, 11> KNOWLEDGE_LOGICAL_TYPES = {
    "tasks",   "brief",    "progress",       "architecture", "environment", "runbook", "agent_instructions",
    "decision", "implementation", "reference", "general"};

inline constexpr std::size_t MAX_KNOWLEDGE_DOCUMENTS = 2000;
inline constexpr std::uint64_t MAX_KNOWLEDGE_FILE_BYTES = 524288;
inline constexpr std::array<std::string_view, 8> KNOWLEDGE_EXCLUDED_NAMES = {
    ".git", "dist", "build", ".mirl", ".venv", "target", ".bresk", "node_modules"};

inline constexpr std::string_view kSuggested = "suggested";
inline constexpr std::string_view kConfirmed = "confirmed";

struct KnowledgeDocument {
  std::string id;
  std::string project_id;
  std::string relative_path;
  std::string logical_type;
  std::string title;
  std::string classification_source;
  std::int64_t modified_at = 0;
  std::int64_t indexed_at = 0;
  bool tombstone = false;

  bool operator==(const KnowledgeDocument&) const = default;
};

struct KnowledgeScanReport {
  std::uint64_t scanned = 0;
  std::uint64_t indexed = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t tombstoned = 0;
  std::vector<KnowledgeDocument> documents;
};

// One file the walk collected, held until the scan ends.
struct KnowledgeSourceFile {
  std::string relative_path;  // "/" separators
  std::string content;        // valid UTF-8
  std::int64_t modified_at = 0;
};

// ---- the index --------------------------------------------------------------------

// Walks the project's root folder and rewrites its rows and full-text rows.
Result<KnowledgeScanReport> scan_knowledge_documents(const std::filesystem::path& registry_folder,
                                                     std::string_view project_id);

// Live documents first, then tombstones, each by relative path (bytes).
Result<std::vector<KnowledgeDocument>> list_knowledge_documents(const std::filesystem::path& registry_folder,
                                                                std::string_view project_id);

// The row with this id; the SQLite error "Query returned no rows" when none.
Result<KnowledgeDocument> load_knowledge_document(sqlite::Database& db, std::string_view document_id);

// One row of these columns, in this order; a column of the wrong type is the
// SQLite error.
inline constexpr std::string_view kKnowledgeDocumentColumns =
    "id, project_id, relative_path, logical_type, title, classification_source, modified_at, indexed_at, tombstone";
Result<KnowledgeDocument> knowledge_document_from_row(const sqlite::Statement& row);

// The registered project's root_path.
Result<std::filesystem::path> registered_project_root(sqlite::Database& db, std::string_view project_id);

// The walk of a scan, sorted by relative path (bytes). Nothing in it fails.
std::vector<KnowledgeSourceFile> collect_knowledge_files(const std::filesystem::path& root);

// ---- classification ---------------------------------------------------------------

// One of KNOWLEDGE_LOGICAL_TYPES.
std::string_view classify_knowledge_document(std::string_view relative_path);
// The lower-cased file name without its trailing ".md" and then ".markdown" runs.
std::string knowledge_file_stem(std::string_view relative_path);
// The first "# " heading's text, else the stem.
std::string knowledge_title(std::string_view content, std::string_view stem);
// "kdoc" and 16 hexadecimal digits, stable for a project and path.
std::string knowledge_document_id(std::string_view project_id, std::string_view relative_path);

// One space between two adjacent CJK characters, so the full-text tokenizer
// sees each as a token of its own.
std::string space_cjk_text(std::string_view text);
bool is_cjk_char(char32_t c);

// ---- search, reading and confirmation ------------------------------------------------

inline constexpr std::size_t MAX_KNOWLEDGE_HITS = 20;

struct KnowledgeHit {
  KnowledgeDocument document;
  std::string snippet;  // plain text, matches between "【" and "】"

  bool operator==(const KnowledgeHit&) const = default;
};

struct KnowledgeDocumentContent {
  KnowledgeDocument document;
  std::string content_html;  // sanitised, from the file as it is now
};

// The project's live documents matching every term of the query, best first,
// at most MAX_KNOWLEDGE_HITS. A blank query gives none without opening the
// registry. The connection is kept for the next search of the same registry
// file, with what it read until another connection commits.
Result<std::vector<KnowledgeHit>> search_knowledge_documents(const std::filesystem::path& registry_folder,
                                                             std::string_view project_id, std::string_view query);
// One term as one FTS5 phrase: CJK spaced, quotes doubled, quoted.
std::string fts_phrase_query(std::string_view term);
// kKnowledgeDocumentColumns, then the raw snippet as column 9.
Result<KnowledgeHit> knowledge_hit_from_row(const sqlite::Statement& row);
// Drops each space (U+0020) between two CJK characters, except a first or last one.
std::string unspace_cjk_text(std::string_view text);
// The Unicode scalar values of valid UTF-8 text, in order.
std::vector<char32_t> collect_chars(std::string_view text);

// The document's row and its current file rendered as sanitised HTML.
Result<KnowledgeDocumentContent> read_knowledge_document(const std::filesystem::path& registry_folder,
                                                         std::string_view document_id);
// CommonMark with tables, footnotes and strikethrough, through the HTML sanitiser.
std::string render_knowledge_html(std::string_view markdown);
// Sets the type and marks the row confirmed, so that scans keep its type and title.
Result<KnowledgeDocument> confirm_knowledge_type(const std::filesystem::path& registry_folder,
                                                 std::string_view document_id, std::string_view logical_type);

// ---- JSON (keys in field order) ----------------------------------------------------

void serialize_knowledge_document(json::Writer& w, const KnowledgeDocument& d);
// The keys of one document inside an object the caller opened.
void serialize_knowledge_document_fields(json::Writer& w, const KnowledgeDocument& d);
void serialize_knowledge_documents(json::Writer& w, const std::vector<KnowledgeDocument>& docs);
void serialize_knowledge_scan_report(json::Writer& w, const KnowledgeScanReport& r);
void serialize_knowledge_hit(json::Writer& w, const KnowledgeHit& h);
void serialize_knowledge_hits(json::Writer& w, const std::vector<KnowledgeHit>& hits);
// One flat object: the document's keys, then content_html.
void serialize_knowledge_document_content(json::Writer& w, const KnowledgeDocumentContent& c);

}  // namespace mirl::knowledge
