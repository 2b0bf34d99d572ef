/*
 * Drives workspaces, registered projects and the memberships between them through the registry's
 * public calls, then checks the results, the error texts and the stored rows. A project stands for
 * one resolved folder and can belong to several workspaces or to none; a membership holds its
 * place and its time of joining. Tests usually make a workspace, add folders from a scratch tree
 * to it, and sometimes rewrite times or order with raw SQL so that sorting becomes visible. Calls
 * take the registry folder, not an open connection, except for the two load functions tested near
 * the end.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "support/registry_scratch.hpp"
#include "workspace/registry.hpp"
#include "support/error_text.hpp"

namespace mirl::workspace {
namespace {

namespace fs = std::filesystem;
using testing::exec_sql;
using testing::read_text;
using testing::rows_of;

using mirl::testing::message;

// Unwraps a result for steps a test relies on. An error is thrown with its text, which ends the
// test as failed even from inside a helper that returns a value, where a fatal assertion cannot be
// used. For a void result there is nothing to return and the second branch drops out.
template <class T>
T ok(Result<T> r) {
  if (!r) throw std::runtime_error(message(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

class WorkspaceProjects : public ::testing::Test {
 protected:
  fs::path folder() const { return s_.folder(); }
  const testing::ScratchTree& tree() const { return s_.tree(); }
  std::vector<std::string> rows(const std::string& sql) const { return rows_of(s_.file(), sql); }
  // Changes the database over a separate raw connection that lives only for this call, so tests
  // can set times and order that the registry would choose itself.
  void exec(const std::string& sql) const {
    sqlite::Database db = testing::raw_db(s_.file());
    exec_sql(db, sql);
  }
  // Names need not be unique: a test may call this twice with the default name and gets two
  // workspaces.
  Workspace workspace(const std::string& name = "w") const { return ok(create_workspace(folder(), name, "")); }
  AddedProject add(const Workspace& ws, const fs::path& p) const {
    return ok(add_project_to_workspace(folder(), ws.id, p));
  }
  // Keeps the order in which the registry returned the members, since that order is what the
  // callers check.
  std::vector<std::string> member_ids(const Workspace& ws) const {
    std::vector<std::string> ids;
    for (const RegisteredProject& p : ws.projects) ids.push_back(p.id);
    return ids;
  }

  testing::RegistryScratch s_;
};

// ---- workspaces ----

TEST_F(WorkspaceProjects, NamesAndDescriptionsAreTrimmedOfUnicodeWhiteSpace) {
  const std::int64_t before = now_unix_ms();
  Workspace ws = ok(create_workspace(folder(), "  名称\u3000", "\u3000 说 明 \t"));
  const std::int64_t after = now_unix_ms();
  EXPECT_EQ(ws.name, "名称");
  EXPECT_EQ(ws.description, "说 明");
  EXPECT_EQ(ws.id.size(), 12u);
  EXPECT_GE(ws.created_at, before);
  EXPECT_LE(ws.created_at, after);
  // A new workspace has a single time for both fields, so equality holds exactly and not just
  // nearly.
  EXPECT_EQ(ws.updated_at, ws.created_at);
  EXPECT_TRUE(ws.projects.empty());
  EXPECT_EQ(rows("SELECT name, description FROM workspaces"), std::vector<std::string>{"名称|说 明"});

  Workspace renamed = ok(rename_workspace(folder(), ws.id, "\u2003新 名 "));
  EXPECT_EQ(renamed.name, "新 名");
  EXPECT_EQ(renamed.description, "说 明");
  EXPECT_EQ(renamed.created_at, ws.created_at);
  // Not strictly greater, because both calls can fall within the same millisecond.
  EXPECT_GE(renamed.updated_at, ws.updated_at);
}

TEST_F(WorkspaceProjects, EmptyNameIsRefusedBeforeTheRegistryIsOpened) {
  const std::string want = "工作空间注册表无效: 工作空间名称不能为空";
  // A file where the registry folder should be: opening would fail otherwise.
  const fs::path blocked = tree().write("blocked", "x");
  for (const fs::path& f : {folder(), blocked}) {
    auto created = create_workspace(f, "\u3000 ", "d");
    ASSERT_FALSE(created);
    EXPECT_EQ(message(created.error()), want);
    auto renamed = rename_workspace(f, "x", "");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(message(renamed.error()), want);
  }
  // The refused calls did not even create the registry folder.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(WorkspaceProjects, UnknownWorkspaceIdsAreReported) {
  // Gives the registry one real workspace, so the final check can show that the failed calls left
  // it alone.
  workspace();
  auto renamed = rename_workspace(folder(), "x", "n");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(message(renamed.error()), "工作空间不存在: x");
  auto deleted = delete_workspace(folder(), "x");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(message(deleted.error()), "工作空间不存在: x");
  EXPECT_EQ(rows("SELECT name FROM workspaces"), std::vector<std::string>{"w"});
}

TEST_F(WorkspaceProjects, ListIsOldestFirstWithMembersInWorkspaceOrder) {
  Workspace a = workspace("a");
  Workspace b = workspace("b");
  Workspace c = workspace("c");
  // Creation times against the order of creation, so the list must sort.
  exec("UPDATE workspaces SET created_at = 300 WHERE name = 'a';"
       "UPDATE workspaces SET created_at = 100 WHERE name = 'b';"
       "UPDATE workspaces SET created_at = 200 WHERE name = 'c';");
  // Added as p1, p2, p3, so the order expected below cannot come from the order of adding.
  const std::string p1 = add(a, tree().mkdir("p1")).project.id;
  const std::string p2 = add(a, tree().mkdir("p2")).project.id;
  const std::string p3 = add(a, tree().mkdir("p3")).project.id;
  // p3 first by sort_order; p1 and p2 tie on it and go by added_at.
  exec("UPDATE workspace_projects SET sort_order = 0 WHERE project_id = '" + p3 + "';"
       "UPDATE workspace_projects SET sort_order = 5, added_at = 50 WHERE project_id = '" + p1 + "';"
       "UPDATE workspace_projects SET sort_order = 5, added_at = 40 WHERE project_id = '" + p2 + "';");

  const std::vector<Workspace> all = ok(list_workspaces(folder()));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "b");
  EXPECT_EQ(all[1].name, "c");
  EXPECT_EQ(all[2].name, "a");
  // p3 has sort order 0 and leads. p2 and p1 both have 5, and p2 joined at 40, before p1 at 50.
  EXPECT_EQ(member_ids(all[2]), (std::vector<std::string>{p3, p2, p1}));
  for (const RegisteredProject& p : all[2].projects) {
    EXPECT_EQ(p.path_status, "reachable");
    // Members listed inside a workspace leave their own workspace list empty; only the project
    // list fills it.
    EXPECT_TRUE(p.workspace_ids.empty());
  }
  EXPECT_EQ(member_ids(ok(rename_workspace(folder(), a.id, "a2"))), (std::vector<std::string>{p3, p2, p1}));
}

TEST_F(WorkspaceProjects, DeletingAWorkspaceKeepsItsProjectsRegistered) {
  Workspace a = workspace("a");
  const std::string p = add(a, tree().mkdir("p")).project.id;
  ok(delete_workspace(folder(), a.id));
  EXPECT_TRUE(ok(list_workspaces(folder())).empty());
  const auto projects = ok(list_registered_projects(folder()));
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].id, p);
  EXPECT_TRUE(projects[0].workspace_ids.empty());
  // The membership row went with the workspace, while the project row stayed.
  EXPECT_EQ(rows("SELECT count(*) FROM workspace_projects"), std::vector<std::string>{"0"});
}

// ---- registering folders ----

TEST_F(WorkspaceProjects, OneFolderBySeveralSpellingsIsOneProject) {
  Workspace ws = workspace();
  const fs::path dir = tree().mkdir("code/proj");
  fs::create_directory_symlink(dir, tree() / "link");

  const std::int64_t before = now_unix_ms();
  AddedProject first = add(ws, dir);
  const std::int64_t after = now_unix_ms();
  EXPECT_TRUE(first.created);
  // The path is stored in resolved form, which is what lets the other spellings below find the
  // same project.
  EXPECT_EQ(first.project.root_path, dir.native());
  EXPECT_EQ(first.project.name, "proj");
  EXPECT_EQ(first.project.path_status, "reachable");
  EXPECT_GE(first.project.created_at, before);
  EXPECT_LE(first.project.created_at, after);
  EXPECT_EQ(first.project.updated_at, first.project.created_at);
  EXPECT_EQ(first.project.last_opened_at, std::nullopt);
  EXPECT_TRUE(first.project.workspace_ids.empty());

  // The working directory belongs to the whole process, so it is put back before the assertion
  // that could leave the test early.
  const fs::path old = fs::current_path();
  fs::current_path(tree() / "code");
  auto relative = add_project_to_workspace(folder(), ws.id, "./proj/../proj");
  fs::current_path(old);
  ASSERT_TRUE(relative) << message(relative.error());
  AddedProject linked = add(ws, tree() / "link");
  // This adds a new membership, yet created is still false: the flag tells whether the project was
  // new, not the membership.
  AddedProject dotted = add(workspace("other"), dir / ".");
  for (const AddedProject& again : {*relative, linked, dotted}) {
    EXPECT_FALSE(again.created);
    // Whole records are compared, so adding again must not move the project's update time either.
    EXPECT_EQ(again.project, first.project);
  }
  // The first column is 1 when both stored paths are equal, the second counts the projects.
  EXPECT_EQ(rows("SELECT canonical_path = root_path, count(*) FROM projects"), std::vector<std::string>{"1|1"});
  // One membership in each of the two workspaces; the repeated adds to the first made no more.
  EXPECT_EQ(rows("SELECT count(*) FROM workspace_projects"), std::vector<std::string>{"2"});
}

TEST_F(WorkspaceProjects, PathsThatAreNotFoldersAreRefusedAndNothingIsWritten) {
  Workspace ws = workspace();
  const fs::path file = tree().write("real/file.txt", "x");
  // The link resolves to a file, and the message names that target rather than the link.
  fs::create_symlink(file, tree() / "to-file");
  const fs::path missing = tree() / "gone" / "deeper";
  // Not UTF-8: stored as text it would name no folder.
  const fs::path latin1 = tree().mkdir(std::string("caf\xE9-\xFF"));

  const std::vector<std::pair<fs::path, std::string>> cases = {
      {tree() / "to-file", "工作空间注册表无效: " + file.native() + " 不是目录"},
      {missing, "I/O error for " + missing.native() + ": No such file or directory"},
      {"", "I/O error for : No such file or directory"},
      {latin1, "工作空间注册表无效: " + (tree().root() / "caf\uFFFD-\uFFFD").native() + " 不是有效的 UTF-8 路径"},
  };
  for (const auto& [path, want] : cases) {
    // Adding and plain resolving must fail with the same text, since a folder is resolved before
    // it is registered.
    auto added = add_project_to_workspace(folder(), ws.id, path);
    ASSERT_FALSE(added) << path;
    EXPECT_EQ(message(added.error()), want);
    auto canonical = canonical_project_path(path);
    ASSERT_FALSE(canonical);
    EXPECT_EQ(message(canonical.error()), want);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM projects"), std::vector<std::string>{"0"});
  // The path check comes before the registry is opened.
  auto refused = add_project_to_workspace(tree().write("blocked", "x"), ws.id, missing);
  // The registry folder given here is a file and could not be opened, yet the error speaks of the
  // missing project path.
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "I/O error for " + missing.native() + ": No such file or directory");
}

TEST_F(WorkspaceProjects, CanonicalPathResolvesLinksAndRelativeParts) {
  const fs::path dir = tree().mkdir("x/y");
  fs::create_directory_symlink(tree() / "x", tree() / "lx");
  // The link lx leads to x, and going up from y and down again ends at x/y.
  EXPECT_EQ(ok(canonical_project_path(tree() / "lx" / "y" / ".." / "y")), dir);
  EXPECT_EQ(ok(canonical_project_path("/")), fs::path("/"));
  // A folder without a last component is named by its whole path.
  EXPECT_EQ(add(workspace(), "/").project.name, "/");
  // Here the name is the last component of the path, y.
  EXPECT_EQ(add(workspace(), dir).project.name, "y");
}

TEST_F(WorkspaceProjects, SortOrderContinuesAfterTheLargestMember) {
  Workspace ws = workspace();
  Workspace other = workspace("other");
  std::vector<std::string> ids;
  for (const char* name : {"p0", "p1", "p2"}) ids.push_back(add(ws, tree().mkdir(name)).project.id);
  // Another workspace has its own numbering.
  add(other, tree() / "p2");
  // Reads the stored number directly, because the public records show only the resulting order.
  auto order_of = [&](const std::string& ws_id, const std::string& id) {
    return rows("SELECT sort_order FROM workspace_projects WHERE workspace_id = '" + ws_id + "' AND project_id = '" +
                id + "'");
  };
  EXPECT_EQ(order_of(ws.id, ids[0]), std::vector<std::string>{"0"});
  EXPECT_EQ(order_of(ws.id, ids[2]), std::vector<std::string>{"2"});
  // p2 is third in the first workspace but the first member here, so its number is 0.
  EXPECT_EQ(order_of(other.id, ids[2]), std::vector<std::string>{"0"});

  ok(remove_project_from_workspace(folder(), ws.id, ids[0]));
  ok(remove_project_from_workspace(folder(), ws.id, ids[1]));
  const std::string p3 = add(ws, tree().mkdir("p3")).project.id;
  // Only p2 is left, with number 2, so the next is 3. Counting the members would give 1 and place
  // p3 before p2.
  EXPECT_EQ(order_of(ws.id, p3), std::vector<std::string>{"3"});
  // Re-adding a removed project appends it too.
  add(ws, tree() / "p0");
  // p0 does not get its old number 0 back; it goes behind p3, which has 3.
  EXPECT_EQ(order_of(ws.id, ids[0]), std::vector<std::string>{"4"});
  EXPECT_EQ(member_ids(ok(list_workspaces(folder()))[0]), (std::vector<std::string>{ids[2], p3, ids[0]}));
}

TEST_F(WorkspaceProjects, AddingTwiceKeepsTheFirstMembership) {
  Workspace ws = workspace();
  add(ws, tree().mkdir("a"));
  add(ws, tree().mkdir("b"));
  // A made-up joining time, so a second add that rewrote the membership would show as a changed
  // row.
  exec("UPDATE workspace_projects SET added_at = 5");
  const auto before = rows("SELECT * FROM workspace_projects ORDER BY sort_order");
  AddedProject again = add(ws, tree() / "a");
  EXPECT_FALSE(again.created);
  // The complete rows are compared, which covers both the place and the joining time.
  EXPECT_EQ(rows("SELECT * FROM workspace_projects ORDER BY sort_order"), before);
}

TEST_F(WorkspaceProjects, UnknownWorkspaceLeavesTheProjectRegistered) {
  const fs::path dir = tree().mkdir("p");
  // Creates the registry without any workspace, so the id used next has nothing to refer to.
  ok(open_workspace_registry(folder()));
  auto added = add_project_to_workspace(folder(), "x", dir);
  ASSERT_FALSE(added);
  // The project row is stored before the membership is tried, and the foreign key then refuses
  // only the membership. The call therefore fails but leaves a registered project behind.
  EXPECT_EQ(message(added.error()), "SQLite projection error: FOREIGN KEY constraint failed");
  const auto projects = ok(list_registered_projects(folder()));
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_TRUE(projects[0].workspace_ids.empty());

  AddedProject later = add(workspace(), dir);
  // The leftover row is found by its folder and reused with the same id, so trying again with a
  // real workspace works and makes no duplicate.
  EXPECT_FALSE(later.created);
  EXPECT_EQ(later.project.id, projects[0].id);
}

TEST_F(WorkspaceProjects, RemovingAMembershipThatIsNotThereIsReported) {
  Workspace ws = workspace();
  Workspace other = workspace("other");
  const std::string p = add(ws, tree().mkdir("p")).project.id;
  // The project exists and is a member of ws, but not of other. What counts is the pair, and the
  // error still names the project.
  auto r = remove_project_from_workspace(folder(), other.id, p);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "注册项目不存在: " + p);
  ok(remove_project_from_workspace(folder(), ws.id, p));
  auto twice = remove_project_from_workspace(folder(), ws.id, p);
  ASSERT_FALSE(twice);
  EXPECT_EQ(message(twice.error()), "注册项目不存在: " + p);
  // Still registered in no workspace.
  EXPECT_EQ(ok(list_registered_projects(folder())).size(), 1u);
}

TEST_F(WorkspaceProjects, RelinkMovesTheProjectUnlessAnotherHasTheFolder) {
  Workspace ws = workspace();
  const RegisteredProject a = add(ws, tree().mkdir("a")).project;
  const RegisteredProject b = add(ws, tree().mkdir("b")).project;

  // The extra dot shows that the new path is resolved before it is compared with the folders of
  // other projects.
  auto taken = relink_registered_project(folder(), a.id, tree() / "b" / ".");
  ASSERT_FALSE(taken);
  EXPECT_EQ(message(taken.error()), "路径已被其他项目注册: " + (tree() / "b").native());

  // The update time is left out of this query, as it is the one field that relinking to the same
  // folder may change.
  const auto row = "SELECT id, canonical_path, root_path, name, created_at, ifnull(last_opened_at, 'NULL') "
                   "FROM projects WHERE id = '" + a.id + "'";
  const auto before = rows(row);
  const std::int64_t t0 = now_unix_ms();
  RegisteredProject same = ok(relink_registered_project(folder(), a.id, tree() / "a"));
  const std::int64_t t1 = now_unix_ms();
  EXPECT_EQ(rows(row), before);
  EXPECT_GE(same.updated_at, t0);
  EXPECT_LE(same.updated_at, t1);
  // With the time set back, one comparison covers all remaining fields.
  same.updated_at = a.updated_at;
  EXPECT_EQ(same, a);

  const fs::path moved = tree().mkdir("moved/here");
  RegisteredProject relinked = ok(relink_registered_project(folder(), a.id, moved));
  EXPECT_EQ(relinked.root_path, moved.native());
  // The name was taken from the folder when the project was added and stays a, though the new
  // folder is called here.
  EXPECT_EQ(relinked.name, "a");
  EXPECT_TRUE(relinked.workspace_ids.empty());
  EXPECT_EQ(rows("SELECT canonical_path FROM projects WHERE id = '" + a.id + "'"),
            std::vector<std::string>{moved.native()});
  // Memberships refer to the id, so the project keeps its place before b after the move.
  EXPECT_EQ(member_ids(ok(list_workspaces(folder()))[0]), (std::vector<std::string>{a.id, b.id}));
  // Its old folder is free again.
  EXPECT_TRUE(add(ws, tree() / "a").created);

  // The folder is real, so the error can only come from the unknown id.
  auto unknown = relink_registered_project(folder(), "x", tree().mkdir("c"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(message(unknown.error()), "注册项目不存在: x");
}

TEST_F(WorkspaceProjects, PathStatusFollowsTheFolderWithoutWriting) {
  Workspace ws = workspace();
  const fs::path dir = tree().mkdir("p");
  add(ws, dir);
  // Each call reads the list afresh, so it sees what is on disk at that moment.
  auto status = [&] { return ok(list_registered_projects(folder())).at(0).path_status; };
  EXPECT_EQ(status(), "reachable");
  const std::string bytes = read_text(s_.file());
  fs::remove(dir);
  EXPECT_EQ(status(), "missing");
  EXPECT_EQ(ok(list_workspaces(folder())).at(0).projects.at(0).path_status, "missing");
  // A file in the folder's place is not enough: the status asks for a directory.
  tree().write("p", "now a file");
  EXPECT_EQ(status(), "missing");
  fs::remove(dir);
  fs::create_directory(dir);
  EXPECT_EQ(status(), "reachable");
  // The status is worked out on every read and not stored, so the database file has the same bytes
  // after all these changes.
  EXPECT_EQ(read_text(s_.file()), bytes);
}

TEST_F(WorkspaceProjects, TouchSetsLastOpenedAndIgnoresUnknownIds) {
  const std::string id = add(workspace(), tree().mkdir("p")).project.id;
  // Succeeds without doing anything, unlike removing, relinking or deleting, which report an
  // unknown id. The count at the end shows that no row was made for it.
  ok(touch_project_opened(folder(), "x"));
  const std::int64_t t0 = now_unix_ms();
  ok(touch_project_opened(folder(), id));
  const std::int64_t t1 = now_unix_ms();
  const auto projects = ok(list_registered_projects(folder()));
  ASSERT_TRUE(projects.at(0).last_opened_at);
  EXPECT_GE(*projects[0].last_opened_at, t0);
  EXPECT_LE(*projects[0].last_opened_at, t1);
  EXPECT_EQ(rows("SELECT count(*) FROM projects"), std::vector<std::string>{"1"});
}

TEST_F(WorkspaceProjects, OnlyTheProjectListCarriesMemberships) {
  Workspace w1 = workspace("w1");
  Workspace w2 = workspace("w2");
  const std::string first = add(w2, tree().mkdir("first")).project.id;
  const std::string p = add(w2, tree().mkdir("p")).project.id;
  AddedProject second = add(w1, tree() / "p");
  EXPECT_TRUE(second.project.workspace_ids.empty());
  // The later membership made the older one, so the list must sort by time.
  exec("UPDATE workspace_projects SET added_at = 900 WHERE workspace_id = '" + w1.id + "'");
  // Moves p before first, although first was registered earlier, so the list has to sort by
  // creation time.
  exec("UPDATE projects SET created_at = 1 WHERE id = '" + p + "'");

  const auto projects = ok(list_registered_projects(folder()));
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0].id, p);
  // w1 now carries the joining time 900, far before the real clock time of w2, and so comes first.
  EXPECT_EQ(projects[0].workspace_ids, (std::vector<std::string>{w1.id, w2.id}));
  EXPECT_EQ(projects[1].id, first);
  EXPECT_EQ(projects[1].workspace_ids, (std::vector<std::string>{w2.id}));
  for (const Workspace& ws : ok(list_workspaces(folder()))) {
    for (const RegisteredProject& m : ws.projects) EXPECT_TRUE(m.workspace_ids.empty());
  }
  // A relinked record does not carry memberships either, although this project has two.
  EXPECT_TRUE(ok(relink_registered_project(folder(), p, tree() / "p")).workspace_ids.empty());
}

TEST_F(WorkspaceProjects, FindGivesTheRootFolderOrTheErrorText) {
  const fs::path dir = tree().mkdir("p");
  const std::string id = add(workspace(), dir).project.id;
  // Here the error is plain text rather than an error object, so the whole result can be compared
  // at once.
  EXPECT_EQ(find_registered_project(folder(), id), dir);
  EXPECT_EQ(find_registered_project(folder(), "x"), std::unexpected(std::string("注册项目不存在: x")));
  // Ids are matched exactly.
  std::string upper = id;
  // toupper is defined only for values of unsigned char and EOF, hence the cast from a char that
  // may be negative.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id made of digits alone has no upper case form, and looking it up would rightly succeed.
  if (upper != id) {
    EXPECT_FALSE(find_registered_project(folder(), upper));
  }
  const fs::path blocked = tree().write("blocked", "x");
  auto broken = find_registered_project(blocked, id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "I/O error for " + blocked.native() + ": Not a directory");
}

TEST_F(WorkspaceProjects, DeletingAProjectTakesItsRowsButNotItsSearchRows) {
  Workspace ws = workspace();
  const std::string p = add(ws, tree().mkdir("p")).project.id;
  const std::string keep = add(ws, tree().mkdir("keep")).project.id;
  // Both projects get the same kinds of rows, so the checks show that deleting removes one
  // project's rows and not the whole table.
  for (const std::string& id : {p, keep}) {
    exec("INSERT INTO project_profiles (project_id, description) VALUES ('" + id + "', 'd');"
         "INSERT INTO environment_profiles (project_id) VALUES ('" + id + "');"
         "INSERT INTO knowledge_documents (id, project_id, relative_path) VALUES ('doc-" + id + "', '" + id +
         "', 'README.md');"
         "INSERT INTO knowledge_fts (doc_id, title, body) VALUES ('doc-" + id + "', 't', 'b');");
  }
  ok(delete_registered_project(folder(), p));
  // Only the registration is deleted; the folder on disk stays.
  EXPECT_TRUE(fs::is_directory(tree() / "p"));
  for (const char* table : {"projects", "workspace_projects", "project_profiles", "environment_profiles"}) {
    // The projects table calls the project's id id, the others project_id.
    const std::string key = std::string(table) == "projects" ? "id" : "project_id";
    EXPECT_EQ(rows("SELECT " + key + " FROM " + table), std::vector<std::string>{keep}) << table;
  }
  EXPECT_EQ(rows("SELECT id FROM knowledge_documents"), std::vector<std::string>{"doc-" + keep});
  std::vector<std::string> fts = {"doc-" + keep, "doc-" + p};
  // Ids are random, so which of the two comes first varies from run to run; sorting matches the
  // order of the query.
  std::sort(fts.begin(), fts.end());
  EXPECT_EQ(rows("SELECT doc_id FROM knowledge_fts ORDER BY doc_id"), fts);

  auto again = delete_registered_project(folder(), p);
  ASSERT_FALSE(again);
  EXPECT_EQ(message(again.error()), "注册项目不存在: " + p);
}

TEST_F(WorkspaceProjects, LoadOnAConnectionFailsForUnknownIds) {
  // These two functions work on a connection the caller has opened and keeps, so several loads can
  // share it.
  sqlite::Database db = ok(open_workspace_registry(folder()));
  auto p = load_registered_project(db, "x");
  ASSERT_FALSE(p);
  EXPECT_EQ(message(p.error()), "注册项目不存在: x");
  auto w = load_workspace(db, "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(message(w.error()), "工作空间不存在: x");
}

TEST_F(WorkspaceProjects, RowsOfTheWrongTypeAreSqliteErrors) {
  const std::string id = add(workspace(), tree().mkdir("p")).project.id;
  // SQLite keeps text that is not a number as text even in an integer column, so the update itself
  // succeeds and the trouble appears on reading.
  exec("UPDATE projects SET created_at = 'soon' WHERE id = '" + id + "'");
  auto listed = list_registered_projects(folder());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ErrorKind::Sqlite);
  // The message has to name the column, so that a damaged row can be traced.
  EXPECT_NE(message(listed.error()).find("created_at"), std::string::npos);
}

TEST_F(WorkspaceProjects, RecordsAsJsonKeepFieldOrder) {
  // The last opening is unset here and must be written as null, not left out.
  RegisteredProject p{"abc", "/r/\"q\"", "名", "missing", 1, 2, std::nullopt, {"w1", "w2"}};
  std::string out;
  json::Writer w(out);
  serialize_registered_project(w, p);
  EXPECT_EQ(out,
            R"({"id":"abc","root_path":"/r/\"q\"","name":"名","path_status":"missing","created_at":1,)"
            R"("updated_at":2,"last_opened_at":null,"workspace_ids":["w1","w2"]})");

  // The other side of both cases: a set time, negative to show that the sign is kept, and an empty
  // list, written as brackets and not as null.
  p.last_opened_at = -5;
  p.workspace_ids.clear();
  Workspace ws{"w", "n\n", "", 3, 4, {p, p}};
  out.clear();
  json::Writer w2(out);
  serialize_workspace(w2, ws);
  const std::string pj = R"({"id":"abc","root_path":"/r/\"q\"","name":"名","path_status":"missing","created_at":1,)"
                         R"("updated_at":2,"last_opened_at":-5,"workspace_ids":[]})";
  EXPECT_EQ(out, R"({"id":"w","name":"n\n","description":"","created_at":3,"updated_at":4,"projects":[)" + pj + "," +
                     pj + "]}");

  out.clear();
  json::Writer w3(out);
  // The project is nested as the same text as above, followed by the flag.
  serialize_added_project(w3, AddedProject{p, true});
  EXPECT_EQ(out, R"({"project":)" + pj + R"(,"created":true})");
}

}  // namespace
}  // namespace mirl::workspace
