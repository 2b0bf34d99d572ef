#pragma once
// Inserts of rows with a URL identity race other adds of the same URL: the
// unique url index lets one win. The loser gives back the winner's row and
// leaves no image folder behind.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/reading/add.hpp"  // find_article_by_url
#include "mirl/reading/records.hpp"
#include "util/sqlite.hpp"

namespace mirl::reading {

// Runs `insert` (one statement adding the row `new_id` under `url`) on a
// fresh connection and returns the new row's detail. When it fails on a
// constraint and a row now holds the url, images/<new_id> is removed unless
// a row has that id, and that row's detail is returned; any other failure
// is returned unchanged.
Result<ReadingArticleDetail> guarded_insert(const ReadingStore& store, std::string_view url, std::string_view new_id,
                                            const std::function<sqlite::DbResult<void>(sqlite::Database&)>& insert);

}  // namespace mirl::reading
