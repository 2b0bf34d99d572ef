#pragma once
// The reading library's database: opened afresh by every store operation,
// which creates the folder and tables when missing, adds the columns an older
// file lacks and runs the one data repair.

#include <filesystem>
#include <optional>
#include <string_view>

#include "mirl/error.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::sqlite {
class Database;
}

namespace mirl::reading {

inline constexpr std::string_view kReadingDbFileName = "reading.sqlite";

// A connection for one operation; the caller drops it when done.
Result<sqlite::Database> open_reading_db(const ReadingStore& store);

// Sets the account name of WeChat articles stored with the author as their
// site name, read from the excerpt's "原创" line. Never fails.
void repair_wechat_site_names(sqlite::Database& db);

// images/<id> under the root; none when the id is not one plain path
// component ('', '.', '..', a separator, a root or a drive).
std::optional<std::filesystem::path> article_images_dir(const std::filesystem::path& root, std::string_view id);

}  // namespace mirl::reading
