#pragma once
// `reading_export_article`: one article with its images into a folder the
// user chose, as Markdown or as a standalone page.

#include <filesystem>
#include <functional>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "mirl/reading/export.hpp"

namespace mirl::desktop::reading_export {

using ArticleExporter = std::function<Result<reading::ArticleExport>(
    const reading::ReadingStore&, std::string_view id, reading::ExportFormat, const std::filesystem::path& dir,
    std::string_view prefix, std::string_view suffix)>;

inline constexpr std::string_view kEmptyExportDir = "保存目录为空";

// The exporter is the library's own; tests put another in its place.
void route_reading_export_commands(commands::Dispatcher& dispatcher,
                                   ArticleExporter exporter = reading::export_article);

void serialize_article_export(json::Writer& w, const reading::ArticleExport& e);

}  // namespace mirl::desktop::reading_export
