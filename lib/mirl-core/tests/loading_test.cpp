/*
 * Exercises project loading against real files in a temporary directory. The tests write Markdown
 * sources below the root, then either load_project_snapshot merges them into one view or
 * select_writable_source picks the file a write may go to. A source that cannot be used is
 * expected to show up as an entry with an error and a warning, while the rest of the project still
 * loads. Refusals are compared by their full text, so rewording a message breaks tests here.
 */
#include "mirl/loading.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace mirl::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Gives each test its own empty project root and a core pointing at it. GIT_CEILING_DIRECTORIES is
// set to the root's parent for the length of a test, so that git's upward search does not find a
// repository around the temporary directory.
class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mirl-loading-XXXXXX").string();
    // mkdtemp writes the final name into the buffer it is given, hence the mutable string. The
    // canonical form resolves symlinks in the temporary path, so root_ can be compared directly
    // with paths the core returns.
    root_ = fs::canonical(::mkdtemp(tmpl.data()));
    ::setenv("GIT_CEILING_DIRECTORIES", root_.parent_path().c_str(), 1);
    // The clock stands at 2026-03-10, which makes a task dated 2026-03-09 overdue by one day
    // whenever the tests run. The two seconds come back as the lock timeout in the last test.
    core_ = new_desktop_core(desktop::core_service_new(seconds(2), std::make_shared<FakeClock>(year{2026} / 3 / 10)));
    core_.root = root_;
  }
  void TearDown() override {
    ::unsetenv("GIT_CEILING_DIRECTORIES");
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of the
    // teardown.
    fs::remove_all(root_, ec);
  }
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream truncates the old file and closes it at the end of the statement. Tests
    // depend on that: a file still open for writing is refused as a conflict.
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  static std::string managed(const std::string& body, bool strict = false) {
    return std::string("---\nmirl-spec: 1\n") + (strict ? "completion-policy: strict\n" : "") +
           "columns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n" + body;
  }
  // Flattens a result to one string, so a success where a refusal was expected fails with "ok" in
  // the message.
  std::string error_of(const Result<desktop::TaskFileContext>& r) { return r ? "ok" : fmt_core_error(r.error()); }

  fs::path root_;
  DesktopCore core_;
};

TEST_F(Loading, NoProjectOpen) {
  // The context has no current path, so the new core gets no root; core_ itself has one only
  // because SetUp assigns it.
  DesktopCore none = new_desktop_core(core_.context);
  EXPECT_FALSE(none.root);
  EXPECT_EQ(fmt_core_error(load_project_snapshot(none, std::nullopt).error()), "no project is open");
  EXPECT_EQ(error_of(select_writable_source(none, std::nullopt)), "no project is open");
}

TEST_F(Loading, TwoSourcesMergeInPathOrder) {
  // b is written before a, so the order a, b in the snapshot cannot come from the order of
  // creation. Only b is strict, and that is enough to make the whole snapshot strict.
  put("b/MIRL.md", managed("- [ ] b1 📅2026-03-09 <!--t:bbbbb1-->\n- [ ] b2 <!--t:bbbbb2-->\n", true));
  put("a/MIRL.md", managed("- [ ] a1 📅2026-03-09 <!--t:aaaaa1-->\n"));
  auto snap = load_project_snapshot(core_, std::nullopt);
  ASSERT_TRUE(snap) << fmt_core_error(snap.error());
  EXPECT_EQ(snap->project_path, root_.string());
  EXPECT_FALSE(snap->selected_source);
  EXPECT_TRUE(snap->strict);
  ASSERT_EQ(snap->sources.size(), 2u);
  EXPECT_EQ(snap->sources[0].path, "a/MIRL.md");
  ASSERT_EQ(snap->columns.size(), 2u);
  EXPECT_EQ(snap->columns[0].source_path, "a/MIRL.md");
  EXPECT_EQ(snap->columns[1].source_path, "b/MIRL.md");
  ASSERT_EQ(snap->tasks.size(), 3u);
  EXPECT_EQ(snap->tasks[0].body, "a1");
  EXPECT_EQ(snap->tasks[2].source_path, "b/MIRL.md");
  // Of the three tasks a1 and b1 carry the date 2026-03-09; b2 has none and stays out of the
  // overdue list.
  ASSERT_EQ(snap->today.overdue.size(), 2u);
  EXPECT_EQ(snap->today.overdue[0].source_path, "a/MIRL.md");
  EXPECT_EQ(snap->today.overdue[1].source_path, "b/MIRL.md");
  EXPECT_EQ(snap->revision.size(), 16u);

  // Same project, same revision; one byte more, another.
  auto again = load_project_snapshot(core_, std::nullopt);
  EXPECT_EQ(again->revision, snap->revision);
  put("a/MIRL.md", managed("- [ ] a1 📅2026-03-09 <!--t:aaaaa1-->\n\n"));
  EXPECT_NE(load_project_snapshot(core_, std::nullopt)->revision, snap->revision);
  // Requesting one source shows only it.
  auto one = load_project_snapshot(core_, std::string("b/MIRL.md"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->selected_source, "b/MIRL.md");
  EXPECT_EQ(one->tasks.size(), 2u);
  // The request narrows the tasks to b1 and b2, but the list of sources still names both files.
  EXPECT_EQ(one->sources.size(), 2u);
  EXPECT_FALSE(load_project_snapshot(core_, std::string("c/MIRL.md")));  // not on disk: the path check refuses it
  // Unlike c/MIRL.md this file exists, so the refusal has another reason: it is not among the
  // project's sources.
  put("c/plain.md", "# no frontmatter\n");
  EXPECT_EQ(fmt_core_error(load_project_snapshot(core_, std::string("c/plain.md")).error()),
            "operation would create an invalid task line: source is not in the discovered project");
}

TEST_F(Loading, LooseSourceWithRepeatedIdsBecomesAnErrorSource) {
  put("MIRL.md", managed("- [ ] ok <!--t:aaaaaa-->\n"));
  put("notes/mirl.md", "- one <!--t:cccccc-->\n- two <!--t:cccccc-->\n");
  auto plain = load_project_snapshot(core_, std::nullopt);
  ASSERT_TRUE(plain) << fmt_core_error(plain.error());
  // The extra argument names the loose file. Its two items share the ID cccccc, which breaks a
  // uniqueness rule in the projection, yet the load as a whole succeeds.
  auto loose = load_project_snapshot(core_, std::nullopt, {"notes/mirl.md"});
  ASSERT_TRUE(loose) << fmt_core_error(loose.error());
  ASSERT_EQ(loose->sources.size(), 2u);
  EXPECT_EQ(loose->sources[1].status, "error");
  EXPECT_FALSE(loose->sources[1].writable);
  const std::string message = "SQLite projection error: UNIQUE constraint failed: tasks.id";
  EXPECT_EQ(loose->sources[1].error, message);
  ASSERT_FALSE(loose->warnings.empty());
  EXPECT_EQ(loose->warnings.back(), "notes/mirl.md: " + message);
  // Neither task of the failed source is kept, not even the first one with the repeated ID.
  ASSERT_EQ(loose->tasks.size(), 1u);
  EXPECT_EQ(loose->tasks[0].body, "ok");
  EXPECT_NE(loose->revision, plain->revision);  // a new warning changes it
}

// Two headings naming one column: the file still parses, but its board
// cannot be built, so the source shows as an error and takes no write.
TEST_F(Loading, RepeatedColumnHeadingMakesAnErrorSource) {
  put("MIRL.md", managed("- [ ] ok <!--t:aaaaaa-->\n"));
  put("b/MIRL.md", managed("- [ ] one <!--t:bbbbb1-->\n\n## Todo\n\n- [ ] two <!--t:bbbbb2-->\n"));
  auto snap = load_project_snapshot(core_, std::nullopt);
  ASSERT_TRUE(snap) << fmt_core_error(snap.error());
  ASSERT_EQ(snap->sources.size(), 2u);
  const auto& broken = snap->sources[1];
  EXPECT_EQ(broken.path, "b/MIRL.md");
  EXPECT_EQ(broken.status, "error");
  EXPECT_FALSE(broken.writable);
  const std::string message = "SQLite projection error: UNIQUE constraint failed: columns.file_path, columns.id";
  EXPECT_EQ(broken.error, message);
  ASSERT_FALSE(snap->warnings.empty());
  EXPECT_EQ(snap->warnings.back(), "b/MIRL.md: " + message);
  ASSERT_EQ(snap->columns.size(), 1u);
  EXPECT_EQ(snap->columns[0].source_path, "MIRL.md");
  ASSERT_EQ(snap->tasks.size(), 1u);
  EXPECT_EQ(snap->tasks[0].body, "ok");
  EXPECT_EQ(snap->sources[0].status, "managed");

  // A write to the broken source is answered with that source's own error, not with the general
  // read-only message.
  EXPECT_EQ(error_of(select_writable_source(core_, std::string("b/MIRL.md"))), message);
  // Asking for the broken source alone is still a successful load, with nothing on the board and
  // both sources listed.
  auto only = load_project_snapshot(core_, std::string("b/MIRL.md"));
  ASSERT_TRUE(only) << fmt_core_error(only.error());
  EXPECT_TRUE(only->columns.empty());
  EXPECT_TRUE(only->tasks.empty());
  EXPECT_EQ(only->sources[1].status, "error");
}

TEST_F(Loading, SelectWritableSource) {
  put("MIRL.md", managed("- [ ] a <!--t:aaaaaa-->\n"));
  // With one managed source there is nothing to choose, so no name is needed.
  auto one = select_writable_source(core_, std::nullopt);
  ASSERT_TRUE(one) << error_of(one);
  EXPECT_EQ(one->current_path, root_ / "MIRL.md");
  EXPECT_EQ(one->cache, core_.context.cache);  // copies share the cache

  put("docs/mirl.md", "- [ ] unmanaged\n");
  // A second source makes the name necessary, even though only one of the two can be written. The
  // message asks the user to choose a source file first.
  EXPECT_EQ(error_of(select_writable_source(core_, std::nullopt)), "operation would create an invalid task line: 请先选择来源文件");
  EXPECT_EQ(error_of(select_writable_source(core_, std::string("docs/mirl.md"))),
            "operation would create an invalid task line: source is read-only; adopt it before writing");
  put("other.md", "# not a source\n");
  EXPECT_EQ(error_of(select_writable_source(core_, std::string("other.md"))),
            "operation would create an invalid task line: source is not in the discovered project");
  EXPECT_EQ(select_writable_source(core_, std::string("MIRL.md"))->current_path, root_ / "MIRL.md");
}

// One source whose only fault is a doubled ID says so, not which source to pick.
TEST_F(Loading, ASingleSourceWithADoubledIdNamesIt) {
  put("MIRL.md", managed("- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:bbbbbb-->\n- [ ] c <!--t:aaaaaa-->\n"));
  EXPECT_EQ(error_of(select_writable_source(core_, std::nullopt)), "duplicate task ID: aaaaaa");
}

// A source that is not writable as discovered because a save was under way
// (changed since, gone since, or still open for writing) is refused as a
// conflict; once it stands still, its own state is the answer.
TEST_F(Loading, ASourceCaughtMidSaveIsAConflict) {
  const std::string conflict = "optimistic lock failed: file changed since it was read; rebase required";
  // The text stops inside the second task's ID comment, as a half-written file would.
  const std::string cut = managed("- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:bb");
  // Both ways of choosing a source must report the conflict; they differ in the answer once the
  // file is at rest.
  const struct {
    const char* what;
    std::optional<std::string> requested;
    std::string want_still;
  } picks[] = {
      {"named", std::string("MIRL.md"), "operation would create an invalid task line: source is read-only; adopt it before writing"},
      {"the only one", std::nullopt, "operation would create an invalid task line: 请先选择来源文件"},
  };
  for (const auto& p : picks) {
    SCOPED_TRACE(p.what);
    put("MIRL.md", cut);
    // Discovery is run by hand so that its result can be passed in after the file has changed,
    // which makes it stale on purpose.
    auto found = discover_sources(core_.root, core_.source);
    ASSERT_TRUE(found) << fmt_core_error(found.error());
    ASSERT_EQ(found->sources.size(), 1u);
    // The cases below need a source that was not writable when discovered; a managed one would not
    // test this path.
    ASSERT_NE(found->sources[0].source.status, "managed");

    // The file on disk now has complete IDs, but the call still gets the discovery made from the
    // cut text.
    put("MIRL.md", managed("- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:bbbbbb-->\n- [ ] c"));
    EXPECT_EQ(error_of(select_writable_source(core_, p.requested, *found)), conflict) << "changed since";

    fs::remove(root_ / "MIRL.md");
    EXPECT_EQ(error_of(select_writable_source(core_, p.requested, *found)), conflict) << "gone since";

    put("MIRL.md", cut);
    // Nothing is written through this descriptor; holding it open is enough for the conflict.
    // These calls pass no earlier discovery, and the bytes are the same before and after the
    // close, so only the open descriptor separates the two answers.
    const int writer = ::open((root_ / "MIRL.md").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(error_of(select_writable_source(core_, p.requested)), conflict) << "still being written";
    ::close(writer);
    EXPECT_EQ(error_of(select_writable_source(core_, p.requested)), p.want_still) << "standing still";
  }
}

TEST_F(Loading, CoreFromAContextWithAPath) {
  desktop::TaskFileContext ctx = core_.context;
  // No file is created at this path: the root is taken from its directory and the source from its
  // file name.
  ctx.current_path = root_ / "MIRL.md";
  const DesktopCore c = new_desktop_core(ctx);
  EXPECT_EQ(c.root, root_);
  EXPECT_EQ(c.source, "MIRL.md");
  EXPECT_EQ(c.lock_timeout, seconds(2));
}

}  // namespace
}  // namespace mirl::project
