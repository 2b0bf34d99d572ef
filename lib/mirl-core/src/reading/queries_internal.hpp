#pragma once
// Reads on a connection the edits already hold, so an edit returns its
// result without opening the database again.

#include <string_view>

#include "mirl/reading/records.hpp"
#include "util/sqlite.hpp"

namespace mirl::reading {

// The summary query of list_articles (the tests check its plan).
std::string_view list_articles_query();

Result<ReadingArticleDetail> article_detail_on(sqlite::Database& db, const ReadingStore& store, std::string_view id);

}  // namespace mirl::reading
