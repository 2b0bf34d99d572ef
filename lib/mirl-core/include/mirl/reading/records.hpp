#pragma once
// The records in which the reading library hands out its rows, the reads that
// build them and the edits of reading (progress, marks, context, links,
// highlights, deletion).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::sqlite {
class Database;
class Statement;
}  // namespace mirl::sqlite

namespace mirl::reading {

struct ReadingArticle {
  std::string id;
  std::string url;
  std::string title;
  std::string site_name;
  std::string excerpt;
  std::optional<std::string> byline;
  std::optional<std::string> cover_path;
  std::uint32_t word_count = 0;
  std::uint32_t reading_minutes = 0;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> last_opened_at;
  std::uint32_t progress_percent = 0;
  std::optional<std::string> progress_anchor;
  std::optional<std::int64_t> read_at;
  std::uint32_t annotation_count = 0;
  std::string parse_status;
  std::string parse_error;
  std::string kind;
  std::optional<std::int64_t> updated_at;
  // A note made a task: where it went (the label after "triaged → "); read
  // from the note's context, never sent to or taken from the server.
  std::optional<std::string> triaged_to;

  bool operator==(const ReadingArticle&) const = default;
};

struct ReadingAnnotation {
  std::string id;
  std::string article_id;
  std::string quote;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string note;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const ReadingAnnotation&) const = default;
};

struct ReadingLink {
  std::string reference;
  std::string label;
  std::int64_t created_at = 0;

  bool operator==(const ReadingLink&) const = default;
};

struct ReadingContext {
  std::string saved_reason;
  std::string focus_questions;
  std::string revisit_condition;
  std::string personal_notes;
  std::string revisit_type;
  std::string parse_status;
  std::vector<ReadingLink> project_links;
  std::vector<ReadingLink> task_links;

  bool operator==(const ReadingContext&) const = default;
};

// The summary's fields come first, as in the JSON form.
struct ReadingArticleDetail {
  ReadingArticle article;
  std::string content_html;
  std::optional<std::string> markdown;
  std::string image_dir;  // '' when the id names no image folder
  std::vector<ReadingAnnotation> annotations;
  ReadingContext context;

  bool operator==(const ReadingArticleDetail&) const = default;
};

// Four empty texts, "NONE", "ok", no links.
ReadingContext reading_context_default();

// The two kinds of link, each with its own table and reference column.
enum class LinkKind { Project, Task };

// ---- Reads ----

// Every row, newest added first; one row that does not fit fails the list.
Result<std::vector<ReadingArticle>> list_articles(const ReadingStore& store);
Result<ReadingArticleDetail> get_article_detail(const ReadingStore& store, std::string_view id);
Result<ReadingArticle> get_article(const ReadingStore& store, std::string_view id);
// Stamps last_opened_at with the current time.
Result<void> mark_opened(const ReadingStore& store, std::string_view id);

// On the caller's connection. A missing row gives the default context.
Result<ReadingContext> read_context_and_links(sqlite::Database& db, std::string_view id);
Result<std::vector<ReadingLink>> read_links(sqlite::Database& db, std::string_view id, LinkKind kind);
// No row is the database layer's no-rows error.
Result<ReadingAnnotation> load_annotation(sqlite::Database& db, std::string_view annotation_id);
// A row of the summary query (19 columns, the annotation count at 14).
Result<ReadingArticle> article_from_row(const sqlite::Statement& row, const std::filesystem::path& root);

// ---- Edits ----

struct ReadingContextInput {
  std::string saved_reason;
  std::string focus_questions;
  std::string revisit_condition;
  std::string personal_notes;
  std::string revisit_type;
};

struct AnnotationPayload {
  std::string id;
  std::string article_id;
  std::string quote;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string note;
};

Result<ReadingArticle> set_progress(const ReadingStore& store, std::string_view id, std::uint32_t percent,
                                    const std::optional<std::string>& anchor);
Result<ReadingArticle> set_read(const ReadingStore& store, std::string_view id, bool read);
Result<ReadingArticleDetail> update_context(const ReadingStore& store, std::string_view id,
                                            const ReadingContextInput& input);
Result<void> link_article(const ReadingStore& store, std::string_view id, LinkKind kind, std::string_view reference,
                          std::string_view label);
// The reference matches exactly as given; no matching link is not found.
Result<void> unlink_article(const ReadingStore& store, std::string_view id, LinkKind kind,
                            std::string_view reference);
Result<ReadingAnnotation> upsert_annotation(const ReadingStore& store, const AnnotationPayload& payload);
Result<void> delete_annotation(const ReadingStore& store, std::string_view annotation_id);
// The row with its annotations and links, then its image folder.
Result<void> delete_article(const ReadingStore& store, std::string_view id);

}  // namespace mirl::reading
