#pragma once
// A hook into deleting an article, for tests: a failure injected between
// removing the annotations and removing the row.

#include <functional>
#include <string_view>

#include "mirl/reading/records.hpp"
#include "util/sqlite.hpp"

namespace mirl::reading {

struct DeleteArticleSeam {
  // An error stops the deletion like a failing statement.
  std::function<sqlite::DbResult<void>(sqlite::Database&)> before_row_delete;
};

Result<void> delete_article(const ReadingStore& store, std::string_view id, const DeleteArticleSeam& seam);

}  // namespace mirl::reading
