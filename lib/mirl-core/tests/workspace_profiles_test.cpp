/*
 * Saves and reads back a project's profile through the registry and checks three views of it: the
 * returned record, a fresh read, and the raw row in the database file. Each test starts with one
 * registered project whose id the fixture holds, because a profile belongs to a registered
 * project. Most tests go through save and get, which report an error as a test failure. The list
 * of technologies is stored as JSON text, so several tests look at that text or replace it
 * directly.
 */
#include <gtest/gtest.h>

#include "support/registry_scratch.hpp"
#include "workspace/registry.hpp"
#include "support/error_text.hpp"

namespace mirl::workspace {
namespace {

namespace fs = std::filesystem;
using testing::rows_of;

using mirl::testing::message;

class WorkspaceProfiles : public ::testing::Test {
 protected:
  void SetUp() override { id_ = s_.register_project("p"); }
  fs::path folder() const { return s_.folder(); }
  std::vector<std::string> rows(const std::string& sql) const { return rows_of(s_.file(), sql); }
  // Writes the column over a raw connection, past the registry's own JSON writer, so a test can
  // plant text that saving a profile would not produce.
  void set_tech_text(const std::string& text) const {
    sqlite::Database db = testing::raw_db(s_.file());
    auto st = db.prepare("UPDATE project_profiles SET tech_stack = ?1 WHERE project_id = ?2");
    ASSERT_TRUE(st);
    ASSERT_TRUE(sqlite::bind_all(*st, text, id_));
    ASSERT_TRUE(st->run());
  }
  // A failed call is recorded and an empty profile returned, so the test goes on to its other
  // checks. The streamed message is evaluated only on failure, when there is an error to read.
  ProjectProfile save(const ProjectProfile& p) const {
    auto r = set_project_profile(folder(), id_, p);
    EXPECT_TRUE(r) << message(r.error());
    return r.value_or(ProjectProfile{});
  }
  ProjectProfile get() const {
    auto r = get_project_profile(folder(), id_);
    EXPECT_TRUE(r) << message(r.error());
    return r.value_or(ProjectProfile{});
  }

  testing::RegistryScratch s_;
  std::string id_;
};

ProjectProfile full_profile() {
  // The repeated rust, the spaces around the description and the time 42 are there on purpose: the
  // first two must survive a save, the last must be replaced by it.
  return ProjectProfile{" 描述 ", "cli", "active", {"rust", "c", "rust"}, "m1", "half", "none", "ship", 42};
}

TEST_F(WorkspaceProfiles, NeverSavedIsTheEmptyProfile) {
  EXPECT_EQ(get(), ProjectProfile{});
  EXPECT_EQ(get().lifecycle_status, "");
  // Reading made no row: the empty profile is an answer, not a stored default.
  EXPECT_EQ(rows("SELECT count(*) FROM project_profiles"), std::vector<std::string>{"0"});
}

TEST_F(WorkspaceProfiles, SavedProfileReadsBackWithTheSaveTime) {
  const std::int64_t t0 = now_unix_ms();
  ProjectProfile saved = save(full_profile());
  const std::int64_t t1 = now_unix_ms();
  EXPECT_GE(saved.updated_at, t0);
  EXPECT_LE(saved.updated_at, t1);
  ProjectProfile want = full_profile();
  want.updated_at = saved.updated_at;
  EXPECT_EQ(saved, want);
  EXPECT_EQ(get(), saved);
  // Order and repeats kept, description's spaces kept.
  EXPECT_EQ(rows("SELECT description, tech_stack, updated_at FROM project_profiles"),
            std::vector<std::string>{" 描述 |[\"rust\",\"c\",\"rust\"]|" + std::to_string(saved.updated_at)});
}

TEST_F(WorkspaceProfiles, LifecycleStatusIsTrimmedAndBlankMeansActive) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ", "active"}, {"\u3000", "active"}, {"", "active"}, {" x ", "x"}, {"\u3000暂停 中\t", "暂停 中"}};
  for (const auto& [given, stored] : cases) {
    ProjectProfile p = full_profile();
    p.lifecycle_status = given;
    // The returned record already has the trimmed form, so callers need not read it back. Only the
    // ends are trimmed: the space inside the fourth word pair stays.
    EXPECT_EQ(save(p).lifecycle_status, stored) << given;
    EXPECT_EQ(get().lifecycle_status, stored) << given;
  }
}

TEST_F(WorkspaceProfiles, ItemsWithQuotesBackslashesAndLineBreaksRoundTrip) {
  ProjectProfile p = full_profile();
  p.tech_stack = {"a\"b\\c\nd", "", "中\x01"};
  save(p);
  EXPECT_EQ(rows("SELECT tech_stack FROM project_profiles"),
            std::vector<std::string>{R"(["a\"b\\c\nd","","中\u0001"])"});
  EXPECT_EQ(get().tech_stack, p.tech_stack);
}

TEST_F(WorkspaceProfiles, UnreadableListTextsReadAsEmpty) {
  save(full_profile());
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"null", {}},
      {"{}", {}},
      {"[\"a\",1]", {}},
      {"[\"a\"] x", {}},
      {"[\"a\",]", {}},
      {"\"a\"", {}},
      {"[ \"a\" ,\n\"b\" ]", {"a", "b"}},
      {"\r\n\t[]\n", {}},
      {"[\"\\u4e2d\"]", {"中"}},
  };
  for (const auto& [text, items] : cases) {
    set_tech_text(text);
    const ProjectProfile p = get();
    EXPECT_EQ(p.tech_stack, items) << text;
    // The other fields still load, so a bad list costs only the list and does not fail the read.
    EXPECT_EQ(p.description, " 描述 ") << text;
  }
}

TEST_F(WorkspaceProfiles, ListTextFormAndItsReadingErrors) {
  // Starting from a non-empty string shows that the writer appends and does not clear its target.
  std::string out = "x";
  json_string_list({}, out);
  json_string_list({"a", "b\tc"}, out);
  EXPECT_EQ(out, R"(x[]["a","b\tc"])");
  EXPECT_EQ(parse_json_string_list("[1]"), std::unexpected(std::string("invalid type: integer `1`, expected a string")));
  EXPECT_EQ(parse_json_string_list("null"), std::unexpected(std::string("invalid type: null, expected a sequence")));
  // Columns count from 1: the list takes columns 1 to 5, the space is 6 and the x is 7.
  EXPECT_EQ(parse_json_string_list("[\"a\"] x"),
            std::unexpected(std::string("trailing characters at line 1 column 7")));
  EXPECT_EQ(parse_json_string_list(""), std::unexpected(std::string("EOF while parsing a value at line 1 column 0")));
}

TEST_F(WorkspaceProfiles, UnknownProjectIsRefusedAndNothingIsStored) {
  for (auto r : {set_project_profile(folder(), "x", full_profile()), get_project_profile(folder(), "x")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "注册项目不存在: x");
  }
  EXPECT_EQ(rows("SELECT count(*) FROM project_profiles"), std::vector<std::string>{"0"});
}

TEST_F(WorkspaceProfiles, SecondSaveReplacesEveryField) {
  save(full_profile());
  // The status is not blank, since a blank one would be stored as active. The time 0 is replaced
  // on saving, so the read is compared with the returned record.
  const ProjectProfile second{"", "", "done", {}, "", "", "", "", 0};
  ProjectProfile saved = save(second);
  EXPECT_EQ(get(), saved);
  EXPECT_EQ(saved.tech_stack, std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT description, project_type, lifecycle_status, tech_stack, current_milestone, "
                 "progress_summary, blockers, next_action FROM project_profiles"),
            std::vector<std::string>{"||done|[]||||"});
}

TEST_F(WorkspaceProfiles, ProfileAsJsonKeepsFieldOrder) {
  ProjectProfile p = full_profile();
  p.next_action = "say \"hi\"\\";
  std::string out;
  json::Writer w(out);
  serialize_project_profile(w, p);
  EXPECT_EQ(out, R"({"description":" 描述 ","project_type":"cli","lifecycle_status":"active",)"
                 R"("tech_stack":["rust","c","rust"],"current_milestone":"m1","progress_summary":"half",)"
                 R"("blockers":"none","next_action":"say \"hi\"\\","updated_at":42})");
}

}  // namespace
}  // namespace mirl::workspace
