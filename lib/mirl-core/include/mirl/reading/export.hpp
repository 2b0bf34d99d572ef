#pragma once
// Taking articles out of the library: one article with its images as a
// Markdown file or a standalone HTML page in a folder of its own, a reference
// note, and a project's reading index.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/http.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::reading {

enum class ExportFormat : std::uint8_t { Html, Markdown };

struct ArticleExport {
  std::string path;  // the written file
  std::string dir;   // the article folder holding it and img/
  std::uint32_t images = 0;

  bool operator==(const ArticleExport&) const = default;
};

// The state one export hands to each image it makes local.
struct ExportImageContext {
  std::optional<std::filesystem::path> article_image_dir;  // the library's images/<id>
  std::filesystem::path img_dir;                          // FOLDER/img
  std::string referer;                                    // the article's url
  std::optional<http::Client> client;                     // none: web images stay remote
  std::map<std::string, std::string, std::less<>> memo;   // source -> "img/..." (successes only)
  std::uint32_t counter = 1;                              // stem of the next download
  // Stems the library's own top-level "N.<ext>" files hold: a download skips
  // them so it never overwrites a copied library image.
  std::set<std::uint32_t> taken_stems;
};

// The file name of the export marker that ties an article folder to its id.
inline constexpr std::string_view kExportMarkerName = ".mirl-export";

Result<ArticleExport> export_article(const ReadingStore& store, std::string_view id, ExportFormat format,
                                     const std::filesystem::path& dir, std::string_view prefix,
                                     std::string_view suffix);

// "img/..." for a local copy of the image `source` names, or nothing.
std::optional<std::string> export_article_image(ExportImageContext& context, std::string_view source);

// The export name's title part: cleaned, full stops trimmed, cut to `budget`
// characters.
std::string clean_export_title(std::string_view title, std::size_t budget);

// The standalone page of an article; `content` is sanitised before it goes in.
std::string render_reader_page(const ReadingArticleDetail& article, std::string_view content);

// A frontmatter value that reads back as `value`: plain when that is safe,
// else double-quoted with escapes.
std::string yaml_scalar(std::string_view value);

Result<std::string> export_reference_note(const ReadingStore& store, std::string_view id);
Result<std::string> export_project_reading_index(const ReadingStore& store, std::string_view project_ref);

}  // namespace mirl::reading
