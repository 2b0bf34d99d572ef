#pragma once
// A registry with one registered project folder "p" in a scratch tree, for
// the knowledge index and search tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "error_text.hpp"
#include "mirl/knowledge.hpp"
#include "mirl/workspace.hpp"
#include "registry_scratch.hpp"

namespace mirl::testing {

class KnowledgeProject : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ws = workspace::create_workspace(s_.folder(), "w", "");
    ASSERT_TRUE(ws);
    ws_ = ws->id;
    id_ = add("p");
  }

  // Registers another folder of the tree in the same workspace; gives its id.
  std::string add(const std::string& rel) {
    auto added = workspace::add_project_to_workspace(s_.folder(), ws_, s_.tree().mkdir(rel));
    EXPECT_TRUE(added) << message(added.error());
    return added ? added->project.id : std::string();
  }
  std::filesystem::path write(const std::string& rel, std::string_view content) const {
    return s_.tree().write("p/" + rel, content);
  }
  std::filesystem::path root() const { return s_.tree() / "p"; }
  void sql(const std::string& text) const {
    sqlite::Database db = raw_db(s_.file());
    exec_sql(db, text);
  }
  std::string id_of(const std::string& rel) const { return knowledge::knowledge_document_id(id_, rel); }
  // Writes the full-text rows that the condition picks again as an earlier
  // version wrote them: deleted and inserted again, in their order, with the
  // rowid SQLite chooses (one more than the largest).
  void to_older_rowids(const std::string& where) const {
    sqlite::Database db = raw_db(s_.file());
    exec_sql(db, "BEGIN");
    exec_sql(db, "CREATE TEMP TABLE moved AS SELECT rowid AS r, doc_id, title, body FROM knowledge_fts WHERE " +
                     where);
    exec_sql(db, "DELETE FROM knowledge_fts WHERE rowid IN (SELECT r FROM moved)");
    exec_sql(db, "INSERT INTO knowledge_fts (doc_id, title, body) SELECT doc_id, title, body FROM moved ORDER BY r");
    exec_sql(db, "DROP TABLE moved");
    exec_sql(db, "COMMIT");
  }

  RegistryScratch s_;
  std::string ws_;
  std::string id_;
};

}  // namespace mirl::testing
