#pragma once
// What the reading store's sources share: the database error as a core
// error, and the not-found error.

#include <string_view>

#include "mirl/error.hpp"
#include "util/sqlite.hpp"

#define READING_TRY(decl, expr) MIRL_TRY(decl, ::mirl::sqlite::core_result(expr))
#define READING_TRY_VOID(expr) MIRL_TRY_VOID(::mirl::sqlite::core_result(expr))

namespace mirl::reading {

inline CoreError reading_not_found(std::string_view id) {
  return CoreError::with_text(ErrorKind::ReadingNotFound, id);
}

}  // namespace mirl::reading
