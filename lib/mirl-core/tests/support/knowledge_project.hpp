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

  RegistryScratch s_;
  std::string ws_;
  std::string id_;
};

}  // namespace mirl::testing
