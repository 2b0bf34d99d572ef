/*
 * Checks the summary that joins registered projects with their profiles, latest sessions and
 * document counts. The projects, profiles and documents are real entries in a scratch registry,
 * while sessions come from a fake lister keyed by root folder. The two sources fail differently: a
 * root the lister cannot read leaves that project's session fields empty, but a failed profile
 * read fails the whole summary. The JSON form is checked along with the values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mirl/knowledge.hpp"
#include "mirl/workspace.hpp"
#include "support/registry_scratch.hpp"
#include "workspace/overview_seam.hpp"
#include "workspace/registry.hpp"
#include "support/error_text.hpp"

namespace mirl::workspace {
namespace {

namespace fs = std::filesystem;
using testing::exec_sql;
using testing::raw_db;

using mirl::testing::message;

// Sessions by root folder, newest first; a root not in the map fails like a
// folder that is gone.
struct FakeSessions {
  std::map<std::string, std::vector<OverviewSession>> by_root;
  // The returned function keeps a pointer to this object, so the object must outlive it. The map
  // is searched at call time, so sessions added after lister() are found too.
  SessionLister lister() const {
    return [this](const fs::path& root) -> Result<std::vector<OverviewSession>> {
      const auto it = by_root.find(root.native());
      if (it == by_root.end()) return std::unexpected(registry_invalid(root.native() + " 不是目录"));
      return it->second;
    };
  }
};

// Collects the state a test needs before build(): add registers folders and remembers their roots,
// scan indexes their documents, and sessions_ is filled by the test.
class Overview : public ::testing::Test {
 protected:
  std::string add(const std::string& rel) {
    // The workspace is created with the first project, so a test that never calls add has none at
    // all.
    if (ws_.empty()) {
      auto ws = create_workspace(s_.folder(), "w", "");
      EXPECT_TRUE(ws);
      ws_ = ws ? ws->id : "";
    }
    auto added = add_project_to_workspace(s_.folder(), ws_, s_.tree().mkdir(rel));
    EXPECT_TRUE(added) << message(added.error());
    // Keeps the root path as the registry returned it, so the keys put into sessions_ are spelled
    // the way the registry spells them.
    roots_[added->project.id] = added->project.root_path;
    return added->project.id;
  }
  OverviewSummary build() const {
    auto r = overview_summary_build(s_.folder(), sessions_.lister());
    EXPECT_TRUE(r) << message(r.error());
    return r.value_or(OverviewSummary{});
  }
  void scan(const std::string& id) const {
    auto r = knowledge::scan_knowledge_documents(s_.folder(), id);
    ASSERT_TRUE(r) << message(r.error());
  }

  testing::RegistryScratch s_;
  std::string ws_;
  std::map<std::string, std::string> roots_;
  FakeSessions sessions_;
};

TEST_F(Overview, NoProjects) {
  const OverviewSummary s = build();
  EXPECT_TRUE(s.projects.empty());
  EXPECT_EQ(s.total_projects, 0u);
  EXPECT_EQ(s.missing_projects, 0u);
  EXPECT_EQ(s.active_sessions, 0u);
  EXPECT_EQ(s.unclassified_documents, 0u);
  std::string out;
  json::Writer w(out);
  serialize_overview_summary(w, s);
  EXPECT_EQ(out, "{\"projects\":[],\"total_projects\":0,\"missing_projects\":0,\"active_sessions\":0,"
                 "\"unclassified_documents\":0}");
}

TEST_F(Overview, SessionsProfilesAndCounts) {
  const std::string a = add("a");  // active latest session, with a profile
  const std::string b = add("b");  // completed latest, an older active one
  const std::string c = add("c");  // active with an empty goal, no profile
  const std::string gone = add("gone");

  ProjectProfile profile;
  profile.lifecycle_status = "paused";
  profile.current_milestone = "M2";
  profile.next_action = "ship";
  profile.blockers = "none";
  ASSERT_TRUE(set_project_profile(s_.folder(), a, profile));
  // The folder that is removed later gets a profile as well, to show that stored data outlives the
  // folder.
  ASSERT_TRUE(set_project_profile(s_.folder(), gone, profile));

  // The first session in a list is the latest one. The project "gone" gets no entry, so the lister
  // fails for it.
  sessions_.by_root[roots_[a]] = {{"active", "write docs", {"x", "y"}}};
  sessions_.by_root[roots_[b]] = {{"completed", "old goal", {"next 1", "next 2"}}, {"active", "older", {}}};
  sessions_.by_root[roots_[c]] = {{"active", "", {"z"}}};

  // Documents: a has one unclassified and one confirmed general; b has one
  // unclassified; a tombstone in c counts nowhere.
  s_.tree().write("a/notes.md", "# N\n");
  s_.tree().write("a/other.md", "# O\n");
  s_.tree().write("b/notes.md", "# N\n");
  s_.tree().write("c/old.md", "# Old\n");
  s_.tree().write("gone/README.md", "# R\n");
  for (const std::string& id : {a, b, c, gone}) scan(id);
  // A confirmed "general" no longer counts as unclassified, although the type is the general one.
  ASSERT_TRUE(knowledge::confirm_knowledge_type(s_.folder(), knowledge::knowledge_document_id(a, "other.md"), "general"));
  // The file is removed and the folder scanned again; that second scan is what turns the entry
  // into a tombstone.
  fs::remove(s_.tree() / "c/old.md");
  scan(c);
  // Removed without another scan, so the indexed README.md stays in the registry and is still
  // counted below. This has to come after the scan loop, which needs the folder.
  fs::remove_all(s_.tree() / "gone");

  const OverviewSummary s = build();
  ASSERT_EQ(s.projects.size(), 4u);
  EXPECT_EQ(s.total_projects, 4u);
  EXPECT_EQ(s.missing_projects, 1u);
  // Counts projects by their latest session: a and c. The older active session of b does not
  // count.
  EXPECT_EQ(s.active_sessions, 2u);
  // These are the two notes.md files, in a and b.
  EXPECT_EQ(s.unclassified_documents, 2u);

  const ProjectOverview& pa = s.projects[0];
  EXPECT_EQ(pa.id, a);
  EXPECT_EQ(pa.path_status, "reachable");
  EXPECT_EQ(pa.lifecycle_status, "paused");
  EXPECT_EQ(pa.current_milestone, "M2");
  EXPECT_EQ(pa.session_status, "active");
  EXPECT_EQ(pa.session_goal, "write docs");
  // With an active latest session the goal itself is the outstanding work, and the listed next
  // steps "x" and "y" are not used. For b, whose latest session is completed, the next steps are
  // taken instead.
  EXPECT_EQ(pa.outstanding, std::vector<std::string>{"write docs"});
  EXPECT_EQ(pa.knowledge_documents, 2u);
  EXPECT_EQ(pa.unclassified_documents, 1u);

  const ProjectOverview& pb = s.projects[1];
  EXPECT_EQ(pb.session_status, "completed");
  EXPECT_EQ(pb.session_goal, "old goal");
  EXPECT_EQ(pb.outstanding, (std::vector<std::string>{"next 1", "next 2"}));
  EXPECT_EQ(pb.unclassified_documents, 1u);

  const ProjectOverview& pc = s.projects[2];
  // Without a stored profile the lifecycle status reads "active" and the text fields are empty.
  EXPECT_EQ(pc.lifecycle_status, "active");
  EXPECT_EQ(pc.current_milestone, "");
  EXPECT_EQ(pc.next_action, "");
  EXPECT_EQ(pc.blockers, "");
  EXPECT_EQ(pc.session_goal, "");
  // An empty goal still makes one entry, an empty string, so the list is not empty for an active
  // session.
  EXPECT_EQ(pc.outstanding, std::vector<std::string>{""});
  EXPECT_EQ(pc.knowledge_documents, 0u);

  const ProjectOverview& pg = s.projects[3];
  EXPECT_EQ(pg.path_status, "missing");
  // The lister's failure ends here as missing values; the project stays in the summary with its
  // profile and document count.
  EXPECT_EQ(pg.session_status, std::nullopt);
  EXPECT_EQ(pg.session_goal, std::nullopt);
  EXPECT_TRUE(pg.outstanding.empty());
  EXPECT_EQ(pg.lifecycle_status, "paused");
  EXPECT_EQ(pg.blockers, "none");
  EXPECT_EQ(pg.knowledge_documents, 1u);

  std::string out;
  json::Writer w(out);
  serialize_overview_summary(w, s);
  EXPECT_NE(out.find("\"blockers\":\"none\",\"session_status\":null,\"session_goal\":null,\"outstanding\":[],"
                     "\"knowledge_documents\":1,\"unclassified_documents\":0}"),
            std::string::npos)
      << out;
  // The start and end are compared separately, because the root paths in between depend on the
  // scratch folder.
  EXPECT_TRUE(out.starts_with("{\"projects\":[{\"id\":\"" + a + "\",\"name\":\"a\",\"root_path\":")) << out;
  EXPECT_TRUE(out.ends_with("],\"total_projects\":4,\"missing_projects\":1,\"active_sessions\":2,"
                            "\"unclassified_documents\":2}"))
      << out;
}

TEST_F(Overview, AFailingProfileReadFailsTheWholeSummary) {
  add("a");
  const std::string b = add("b");
  // Replaces the profile reader and fails for b alone. The read for a succeeds, so the test shows
  // that no partial summary is returned.
  const ProfileReader failing = [&](const fs::path& folder, std::string_view id) -> Result<ProjectProfile> {
    if (id == b) return std::unexpected(CoreError::sqlite("database is locked"));
    return get_project_profile(folder, id);
  };
  auto r = overview_summary_build(s_.folder(), sessions_.lister(), failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "SQLite projection error: database is locked");
}

}  // namespace
}  // namespace mirl::workspace
