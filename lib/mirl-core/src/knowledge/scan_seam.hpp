#pragma once
// Hooks into the scan for tests and the benchmark: a failure injected inside
// each document's transaction, and where a scan's time goes.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "mirl/knowledge.hpp"
#include "util/sqlite.hpp"

namespace mirl::knowledge {

// Documents (and tombstones) whose full-text rows are written per
// transaction: a writer waiting on the registry waits for one batch (about a
// tenth of a second), not the scan.
constexpr std::size_t KNOWLEDGE_SCAN_BATCH = 200;
// Documents per transaction in all, most of them unchanged ones whose row
// alone is written (a few microseconds each).
constexpr std::size_t KNOWLEDGE_SCAN_BATCH_ITEMS = 2000;

// Time spent in each phase of one scan.
struct KnowledgeScanTimings {
  std::chrono::nanoseconds walk{0};  // the walk without the reads
  std::chrono::nanoseconds reads{0};
  std::chrono::nanoseconds upserts{0};  // with the title read back
  std::chrono::nanoseconds fts_deletes{0};
  std::chrono::nanoseconds fts_inserts{0};  // with the CJK spacing
  std::chrono::nanoseconds commits{0};      // BEGIN and COMMIT
  std::chrono::nanoseconds open{0};         // the registry opened and the project looked up
  std::chrono::nanoseconds lookups{0};      // the stored hashes and the full-text rows' ids
  std::chrono::nanoseconds hashes{0};       // the content hashes
  std::chrono::nanoseconds close{0};        // the connection closed: the log checkpointed
  std::chrono::nanoseconds listing{0};      // the documents listed for the report
};

struct KnowledgeScanSeam {
  // Given the connection and the document's place in the sorted list; an
  // error stops the scan like a failing statement.
  std::function<sqlite::DbResult<void>(sqlite::Database&, std::size_t)> after_upsert;
  KnowledgeScanTimings* timings = nullptr;  // filled when given
};

// The walk, with its time and the reads' time added to the timings when given.
std::vector<KnowledgeSourceFile> collect_knowledge_files(const std::filesystem::path& root,
                                                         KnowledgeScanTimings* timings);

Result<KnowledgeScanReport> scan_knowledge_documents(const std::filesystem::path& registry_folder,
                                                     std::string_view project_id, const KnowledgeScanSeam& seam);

}  // namespace mirl::knowledge
