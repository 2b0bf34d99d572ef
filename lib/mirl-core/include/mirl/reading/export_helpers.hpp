#pragma once
// Helpers the library's rows and exports share: row identifiers, clean and
// free export names, the Markdown export header and the record defaults.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/io.hpp"

namespace mirl::reading {

// "r" and 12 base-36 digits of one random 64-bit number, least significant
// first. Fails only when the random source fails.
Result<std::string> new_article_id(const io::RandomFill& fill = io::os_random_fill);

// A character no export name holds: a control character or one of the nine
// that file names on some systems cannot hold.
bool is_dropped_file_name_char(char32_t c);

// The user's prefix (is_suffix false) or suffix of an export name without
// control characters and the nine characters no file name may hold, trimmed
// on its joining side and cut to 40 characters.
std::string clean_file_name_part(std::string_view text, bool is_suffix);

// folder/stem.ext, else folder/stem-2.ext, -3 and so on: the first name no
// entry (file, folder or link, dangling or not) holds. Nothing is reserved:
// the export takes the name by publishing its file there exclusively.
std::filesystem::path unique_export_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view extension);

// What the Markdown header reads of an article.
struct ArticleHeaderFields {
  std::string title;
  std::optional<std::string> byline;
  std::string site_name;
  std::string url;
};

// The exported Markdown file: title, byline, source and link, then the
// trimmed body when there is one.
std::string render_markdown_header(const ArticleHeaderFields& article, const std::optional<std::string>& body);

// The values records read from JSON take when the key is absent.
std::string default_article_kind();
std::string default_parse_status();
std::string default_revisit_type();

}  // namespace mirl::reading
