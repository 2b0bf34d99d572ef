/*
 * Runs the workspace registry against a real database file under conditions that a single fresh
 * process does not meet. One test builds an old registry with the sqlite3 tool, opens it and
 * checks that the upgrade keeps its rows and that the listing functions read them. Two tests fork
 * groups of processes, hold them at a pipe and release them together, then collect their results
 * through exit statuses or a second pipe. The last one reads while another connection holds the
 * write lock.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include "support/registry_scratch.hpp"
#include "workspace/registry.hpp"
#include "support/error_text.hpp"

namespace mirl::workspace {
namespace {

namespace fs = std::filesystem;
using testing::rows_of;

using mirl::testing::message;

// A registry as a version-3 build left it, written by the sqlite3 command-line
// tool in its default (rollback journal) mode, with a row in every table.
constexpr const char* kVersion3Script = R"SQL(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE workspaces(id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE projects(id TEXT PRIMARY KEY, canonical_path TEXT NOT NULL UNIQUE, root_path TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, last_opened_at INTEGER);
CREATE TABLE workspace_projects(workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, sort_order INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL, PRIMARY KEY(workspace_id, project_id));
CREATE TABLE project_profiles(project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  description TEXT NOT NULL DEFAULT '', project_type TEXT NOT NULL DEFAULT '',
  lifecycle_status TEXT NOT NULL DEFAULT '', tech_stack TEXT NOT NULL DEFAULT '[]',
  current_milestone TEXT NOT NULL DEFAULT '', progress_summary TEXT NOT NULL DEFAULT '',
  blockers TEXT NOT NULL DEFAULT '', next_action TEXT NOT NULL DEFAULT '', updated_at INTEGER NOT NULL DEFAULT 0);
CREATE TABLE environment_profiles(project_id TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
  declared_json TEXT NOT NULL DEFAULT '{}', observed_json TEXT, scanned_at INTEGER, confirmed_at INTEGER,
  status TEXT NOT NULL DEFAULT 'unscanned');
CREATE TABLE knowledge_documents(id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, relative_path TEXT NOT NULL,
  logical_type TEXT NOT NULL DEFAULT 'general', title TEXT NOT NULL DEFAULT '',
  classification_source TEXT NOT NULL DEFAULT 'suggested', content_hash TEXT NOT NULL DEFAULT '',
  modified_at INTEGER NOT NULL DEFAULT 0, indexed_at INTEGER NOT NULL DEFAULT 0,
  tombstone INTEGER NOT NULL DEFAULT 0, UNIQUE(project_id, relative_path));
INSERT INTO meta VALUES('schema_version','3');
INSERT INTO workspaces VALUES('w000000000a1','日常','说明',1000,1500);
INSERT INTO workspaces VALUES('w000000000b2','空的','',900,900);
INSERT INTO projects VALUES('p000000000a1','@ALPHA@','@ALPHA@','alpha',2000,2100,2500);
INSERT INTO projects VALUES('p000000000b2','/gone/beta','/gone/beta','beta',1900,1900,NULL);
INSERT INTO workspace_projects VALUES('w000000000a1','p000000000a1',1,3000);
INSERT INTO workspace_projects VALUES('w000000000a1','p000000000b2',0,3100);
INSERT INTO project_profiles VALUES('p000000000a1','工具','cli','active','["c++","sqlite"]','v1','半','无','发布',4000);
INSERT INTO environment_profiles VALUES('p000000000a1','{"os":"linux"}',NULL,NULL,NULL,'unscanned');
INSERT INTO knowledge_documents VALUES('d1','p000000000a1','docs/a.md','design','A','user','h',5,6,0);
)SQL";

// Each step depends on the one before: write the script, build the file with the tool, record its
// rows, open it through the registry, then read it through the public functions.
TEST(WorkspaceRegistryFromCli, Version3RegistryOpensAndKeepsItsRows) {
  testing::RegistryScratch s;
  const fs::path alpha = s.tree().mkdir("alpha");
  std::string script = kVersion3Script;
  // The marker is 7 characters long and stands for both the canonical and the root path of the
  // first project. The loop ends when no marker is left. The real folder must be filled in so that
  // the project is found reachable and can be matched when it is added again.
  for (std::size_t at; (at = script.find("@ALPHA@")) != std::string::npos;) script.replace(at, 7, alpha.native());
  s.tree().write("v3.sql", script);
  // sqlite3 creates a database file but not its parent folder, so the folder has to exist before
  // the tool runs.
  fs::create_directories(s.folder());
  ASSERT_EQ(s.tree().run("sqlite3 registry/workspace.sqlite < v3.sql"), 0) << "the sqlite3 tool is needed";
  // Confirms the starting point: the file is in rollback journal mode, not in the WAL mode that a
  // registry created by this code uses.
  ASSERT_EQ(rows_of(s.file(), "PRAGMA journal_mode"), std::vector<std::string>{"delete"});

  // Puts six tables into one result with a letter marking the source. UNION ALL needs the same
  // number of columns everywhere, six here, so short rows are padded with ''. NULLs go through
  // ifnull, since joining text with NULL would turn the whole value into NULL. The meta table is
  // left out because the upgrade changes it.
  const std::string dump =
      "SELECT 'w', id, name, description, created_at, updated_at FROM workspaces UNION ALL "
      "SELECT 'p', id, canonical_path || root_path || name, created_at, updated_at, ifnull(last_opened_at, '-') "
      "FROM projects UNION ALL SELECT 'm', workspace_id, project_id, sort_order, added_at, '' FROM workspace_projects "
      "UNION ALL SELECT 'f', project_id, description || project_type || lifecycle_status || tech_stack, "
      "current_milestone || progress_summary || blockers || next_action, updated_at, '' FROM project_profiles "
      "UNION ALL SELECT 'e', project_id, declared_json, ifnull(observed_json, '-'), status, '' FROM environment_profiles "
      "UNION ALL SELECT 'k', id, project_id || relative_path || logical_type || title, classification_source, "
      "content_hash || modified_at || indexed_at || tombstone, '' FROM knowledge_documents";
  const auto before = rows_of(s.file(), dump);
  // Two workspaces, two projects, two memberships, one project profile, one environment profile
  // and one document make 9. A script that stopped halfway would fail here and not later.
  ASSERT_EQ(before.size(), 9u);

  {
    auto db = open_workspace_registry(s.folder());
    ASSERT_TRUE(db) << message(db.error());
    // Opening is what upgrades the file: the version goes from 3 to 4 and the knowledge_fts table
    // appears, while the rows in the dump stay the same.
    EXPECT_EQ(rows_of(*db, "SELECT value FROM meta"), std::vector<std::string>{"4"});
    EXPECT_EQ(rows_of(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'knowledge_fts'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows_of(*db, dump), before);
  }

  auto projects = list_registered_projects(s.folder());
  ASSERT_TRUE(projects) << message(projects.error());
  ASSERT_EQ(projects->size(), 2u);
  // Beta comes first although alpha was inserted first and has the lower id: beta's times are
  // 1900, alpha's start at 2000. Its folder does not exist, so it is listed as "missing" instead
  // of being left out.
  const RegisteredProject& beta = (*projects)[0];
  const RegisteredProject& a = (*projects)[1];
  EXPECT_EQ(beta, (RegisteredProject{"p000000000b2", "/gone/beta", "beta", "missing", 1900, 1900, std::nullopt,
                                     {"w000000000a1"}}));
  EXPECT_EQ(a, (RegisteredProject{"p000000000a1", alpha.native(), "alpha", "reachable", 2000, 2100, 2500,
                                  {"w000000000a1"}}));

  auto workspaces = list_workspaces(s.folder());
  ASSERT_TRUE(workspaces) << message(workspaces.error());
  ASSERT_EQ(workspaces->size(), 2u);
  // The workspace created at 900 precedes the one created at 1000, again the reverse of the order
  // of insertion.
  EXPECT_EQ((*workspaces)[0].name, "空的");
  EXPECT_TRUE((*workspaces)[0].projects.empty());
  const Workspace& daily = (*workspaces)[1];
  EXPECT_EQ(daily.name, "日常");
  EXPECT_EQ(daily.description, "说明");
  ASSERT_EQ(daily.projects.size(), 2u);
  // Members follow sort_order, not the time they were added: beta has 0 and was added at 3100,
  // alpha has 1 and was added at 3000.
  EXPECT_EQ(daily.projects[0].id, "p000000000b2");
  EXPECT_EQ(daily.projects[1].id, "p000000000a1");

  auto profile = get_project_profile(s.folder(), "p000000000a1");
  ASSERT_TRUE(profile) << message(profile.error());
  // The tech stack is stored as a JSON array in a text column and comes back as a list of strings.
  EXPECT_EQ(*profile, (ProjectProfile{"工具", "cli", "active", {"c++", "sqlite"}, "v1", "半", "无", "发布", 4000}));

  // The file is in use by this build now: adding the same folder finds it.
  auto again = add_project_to_workspace(s.folder(), "w000000000b2", alpha);
  ASSERT_TRUE(again) << message(again.error());
  // The folder is matched to the existing project, so created is false and the old id is returned.
  // The dump grows by one row, from 9 to 10: the new membership in the second workspace.
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->project.id, "p000000000a1");
  EXPECT_EQ(rows_of(s.file(), dump).size(), before.size() + 1);
}

// Outcomes of one child's add, as its exit status.
enum Outcome : int { kRegistered = 10, kFound = 11, kUniqueFailure = 12, kOtherFailure = 13 };

// Six at once: one registers the folder, every other finds it registered;
// none is answered a database's constraint failure.
TEST(WorkspaceRegistryConcurrency, SixProcessesAddingOneFolderMakeOneProject) {
  testing::RegistryScratch s;
  // The workspace is created before any fork, so the registry already exists and the children
  // compete just over adding the folder.
  auto ws = create_workspace(s.folder(), "w", "");
  ASSERT_TRUE(ws) << message(ws.error());
  constexpr int kRounds = 8;
  int registered = 0;
  for (int round = 0; round < kRounds; ++round) {
    // A new folder for each round, since a folder can be registered for the first time just once.
    const fs::path dir = s.tree().mkdir("p" + std::to_string(round));
    // The pipe serves as a starting gate and nothing is ever written to it. A read on it blocks
    // until the last write end is closed and then returns 0, which releases the waiting children
    // together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[6];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      // The child must close its inherited write end first; otherwise it would keep the gate open
      // and its own read would never return. It leaves through _exit, so it never runs on into the
      // parent's part of the test or the test framework's exit code.
      if (child == 0) {
        ::close(gate[1]);
        char c;
        // Both start when the parent closes the gate.
        (void)!::read(gate[0], &c, 1);
        auto r = add_project_to_workspace(s.folder(), ws->id, dir);
        // Stands unless the add succeeds or fails with exactly the constraint message compared
        // below.
        int outcome = kOtherFailure;
        if (r) {
          outcome = r->created ? kRegistered : kFound;
        } else if (message(r.error()) == "SQLite projection error: UNIQUE constraint failed: projects.canonical_path") {
          outcome = kUniqueFailure;
        }
        ::_exit(outcome);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<int> outcomes;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // WEXITSTATUS has a meaning just for a child that exited normally, so one killed by a signal
      // has to stop the test here.
      ASSERT_TRUE(WIFEXITED(status));
      outcomes.push_back(WEXITSTATUS(status));
    }
    // The children finish in no fixed order. Sorting puts kRegistered, the lowest value, in front,
    // so a good round reads 10, 11, 11, 11, 11, 11. Two registrations would give 10, 10 and fail
    // at the second place.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes[0], kRegistered) << "round " << round;
    for (std::size_t k = 1; k < outcomes.size(); ++k) EXPECT_EQ(outcomes[k], kFound) << "round " << round;
    registered += outcomes[0] == kRegistered ? 1 : 0;
    // Looks into the table as well, because the exit statuses show just what the children were
    // told.
    EXPECT_EQ(rows_of(s.file(), "SELECT count(*) FROM projects WHERE canonical_path = '" + dir.native() + "'"),
              std::vector<std::string>{"1"});
  }
  EXPECT_EQ(registered, kRounds);
  auto listed = list_workspaces(s.folder());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(0).projects.size(), static_cast<std::size_t>(kRounds));
}

// Every command opens the registry; on a fresh install several programs
// started at once all meet at its very first open.
TEST(WorkspaceRegistryConcurrency, FirstOpensOfANewFolderInSeveralProcessesAllSucceed) {
  testing::RegistryScratch s;
  constexpr int kRounds = 20;
  constexpr int kProcesses = 6;
  for (int round = 0; round < kRounds; ++round) {
    // Neither the folder nor its parent exists yet, so creating them is part of the race between
    // the first opens.
    const fs::path folder = s.tree().root() / ("fresh" + std::to_string(round)) / "registry";
    int gate[2];
    // The second pipe carries text back, so a failed open shows its error message in the test
    // output.
    int answers[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(answers), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < kProcesses; ++n) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        ::close(answers[0]);
        char c;
        // All start when the parent closes the gate.
        (void)!::read(gate[0], &c, 1);
        // Listing is used because it opens the registry, and on a new folder the opening has to
        // create the database.
        auto listed = list_workspaces(folder);
        // One short line each: a pipe write of this size is never split.
        std::string line = listed ? "ok" : message(listed.error());
        // At most 201 bytes with the newline, below the 512 that POSIX guarantees to be written to
        // a pipe in one piece.
        line = line.substr(0, 200) + "\n";
        (void)!::write(answers[1], line.data(), line.size());
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    ::close(answers[1]);
    std::string out;
    char buf[512];
    // Reads until end of file, which comes when every write end is closed: the parent's own copy
    // just above and the children's as they exit. An interrupted read is tried again; 0 or another
    // error ends the loop.
    for (;;) {
      const ssize_t got = ::read(answers[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    ::close(answers[0]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    // The lines are identical on success, so the order in which the children answer does not
    // matter.
    std::string expected;
    for (int n = 0; n < kProcesses; ++n) expected += "ok\n";
    EXPECT_EQ(out, expected) << "round " << round;
    const fs::path file = folder / "workspace.sqlite";
    // Six racing opens must leave a single version row, and the file must have ended up in WAL
    // mode.
    EXPECT_EQ(rows_of(file, "SELECT key || '=' || value FROM meta"), std::vector<std::string>{"schema_version=4"});
    EXPECT_EQ(rows_of(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  }
}

// Another connection in the middle of a write: the registry's reads open
// and answer with what was committed.
TEST(WorkspaceRegistryConcurrency, ReadsGoOnWhileAnotherConnectionHoldsTheWriteLock) {
  testing::RegistryScratch s;
  const std::string project = s.register_project("alpha");
  sqlite::Database writer = testing::raw_db(s.file());
  // IMMEDIATE takes the write lock at once instead of waiting for the first write, so the lock is
  // held during the reads below.
  testing::exec_sql(writer, "BEGIN IMMEDIATE");
  testing::exec_sql(writer, "UPDATE workspaces SET name = 'uncommitted'");
  auto workspaces = list_workspaces(s.folder());
  ASSERT_TRUE(workspaces) << message(workspaces.error());
  ASSERT_EQ(workspaces->size(), 1u);
  // The other connection has already renamed the workspace, but without a commit the reader still
  // sees "w". The open itself must also manage without the write lock, or listing would fail.
  EXPECT_EQ(workspaces->front().name, "w");
  auto projects = list_registered_projects(s.folder());
  ASSERT_TRUE(projects) << message(projects.error());
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ(projects->front().id, project);
  testing::exec_sql(writer, "ROLLBACK");
}

}  // namespace
}  // namespace mirl::workspace
