#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "knowledge/scan_seam.hpp"
#include "mirl/knowledge.hpp"
#include "support/error_text.hpp"
#include "support/knowledge_project.hpp"
#include "support/registry_scratch.hpp"

namespace mirl::knowledge {
namespace {

using mirl::testing::message;
using testing::rows_of;

class KnowledgeConcurrency : public testing::KnowledgeProject {};

// Runs one scan in each of `processes` children, all let go at once; true
// when every scan succeeded and collected `files` files.
bool scan_at_once(const std::filesystem::path& folder, const std::string& project, int processes,
                  std::uint64_t files) {
  int gate[2];
  if (::pipe(gate) != 0) return false;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::close(gate[1]);
      char c;
      // All start when the parent closes the gate.
      (void)!::read(gate[0], &c, 1);
      auto r = scan_knowledge_documents(folder, project);
      if (!r) std::fprintf(stderr, "scan: %s\n", message(r.error()).c_str());
      ::_exit(r && r->scanned == files ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  bool ok = true;
  for (const pid_t child : children) {
    int status = 0;
    ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

// Several processes scanning one project at once, round after round, with
// documents changed and removed between rounds: after each round every live
// document has one full-text row and is found once.
TEST_F(KnowledgeConcurrency, ScansAtOnceLeaveOneFullTextRowPerDocument) {
  // Several transactions per scan, so that the processes' writes interleave.
  const int files = static_cast<int>(KNOWLEDGE_SCAN_BATCH) * 3 + 17;
  const auto path = [](int i) { return fmt::format("d{}/f{:04}.md", i % 7, i); };
  for (int i = 0; i < files; ++i) write(path(i), fmt::format("# F{}\n\nT{:04} body of file {}\n", i, i, i));
  int live = files;
  for (int round = 0; round < 3; ++round) {
    if (round > 0) {
      // A third of the documents get a new text and a few go.
      for (int i = round; i < files; i += 3) {
        write(path(i), fmt::format("# F{}\n\nT{:04} body of file {} in round {}\n", i, i, i, round));
      }
      std::filesystem::remove(root() / path(files - round));
      --live;
    }
    ASSERT_TRUE(scan_at_once(s_.folder(), id_, 3, static_cast<std::uint64_t>(live))) << "round " << round;

    std::map<std::string, int> per_doc;
    for (const std::string& d : rows_of(s_.file(), "SELECT doc_id FROM knowledge_fts")) ++per_doc[d];
    EXPECT_EQ(per_doc.size(), static_cast<std::size_t>(live)) << "round " << round;
    int repeated = 0;
    for (const auto& [doc, n] : per_doc) repeated += n != 1 ? 1 : 0;
    EXPECT_EQ(repeated, 0) << "documents with more than one full-text row in round " << round;
    EXPECT_EQ(rows_of(s_.file(), "SELECT count(*) FROM knowledge_fts WHERE doc_id IN (SELECT id FROM "
                                 "knowledge_documents WHERE tombstone = 0)"),
              std::vector<std::string>{std::to_string(live)});

    for (const int i : {0, 1, 2, 127, files / 2}) {
      auto hits = search_knowledge_documents(s_.folder(), id_, fmt::format("T{:04}", i));
      ASSERT_TRUE(hits) << message(hits.error());
      ASSERT_EQ(hits->size(), 1u) << "T" << i << " in round " << round;
      EXPECT_EQ(hits->front().document.relative_path, path(i));
    }
  }
}

}  // namespace
}  // namespace mirl::knowledge
