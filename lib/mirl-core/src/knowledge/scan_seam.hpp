#pragma once
// A hook into the scan for tests: runs inside each document's transaction,
// after its row is written and before its full-text rows change.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "mirl/knowledge.hpp"
#include "util/sqlite.hpp"

namespace mirl::knowledge {

struct KnowledgeScanSeam {
  // Given the connection and the document's place in the sorted list; an
  // error stops the scan like a failing statement.
  std::function<sqlite::DbResult<void>(sqlite::Database&, std::size_t)> after_upsert;
};

Result<KnowledgeScanReport> scan_knowledge_documents(const std::filesystem::path& registry_folder,
                                                     std::string_view project_id, const KnowledgeScanSeam& seam);

}  // namespace mirl::knowledge
