#pragma once
// Articles downloaded from the reading server, merged into the library: a new
// URL becomes a row, a stored row without text is filled once the server has
// text, and a stored row with text is never touched.

#include <string_view>

#include "mirl/error.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::reading {

// The stored row's detail (new, filled or untouched). `base` is the server's
// address; the images come from "<base>/images/<server id>/<name>" without
// any token. The server's HTML is sanitised before it is stored.
Result<ReadingArticleDetail> store_pulled_article(const ReadingStore& store, const ReadingArticleDetail& detail,
                                                  std::string_view base);

}  // namespace mirl::reading
