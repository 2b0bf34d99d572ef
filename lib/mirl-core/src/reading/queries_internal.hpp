#pragma once
// Reads on a connection the edits already hold, so an edit returns its
// result without opening the database again.

#include <string_view>

#include "mirl/reading/records.hpp"
#include "util/sqlite.hpp"

namespace mirl::reading {

Result<ReadingArticleDetail> article_detail_on(sqlite::Database& db, const ReadingStore& store, std::string_view id);

}  // namespace mirl::reading
