/*
 * Checks how the desktop app decides which project is open, which paths may be opened, and what
 * evidence a board shows. The expectation, lock and path tests call one function at a time and
 * compare exact error texts, so a reworded message fails here. The last test drives a real git
 * repository through a single AppState, and its order of commits, tag and snapshots is what it
 * tests. Errors travel as expected-style results, so each test asserts success or failure before
 * it reads the value or the error.
 */
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "lib/states.hpp"
#include "project_service.hpp"
#include "support/scratch_dir.hpp"
#include "support/scratch_tree.hpp"
#include "util/git_runner.hpp"

namespace mirl::desktop {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EvidenceAvailability. It makes a failed comparison print the range or the reason.
void PrintTo(const EvidenceAvailability& a, std::ostream* os) {
  *os << (a.status == EvidenceAvailability::Status::Available ? "available " + a.from + ".." + a.to
                                                               : "unavailable: " + a.reason);
}
}  // namespace mirl::desktop

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

std::string message(const mirl::CoreError& e) { return mirl::fmt_core_error(e); }

// Both checks return nullopt on a match and otherwise hand back the message they were given. The
// path form accepts a trailing slash that the text form refuses, and the path form still tells
// upper from lower case.
TEST(ExpectedProject, ByPathAndByText) {
  ProjectCore none;
  ProjectCore open;
  open.root = fs::path("/p/proj");
  EXPECT_EQ(check_expected_by_path(none, std::nullopt, kChangedBeforeWrite), std::nullopt);
  EXPECT_EQ(check_expected_by_path(none, "/p/proj", kChangedBeforeWrite), std::string(kChangedBeforeWrite));
  EXPECT_EQ(check_expected_by_path(open, "/p/proj/", kChangedBeforeAdoption), std::nullopt);
  EXPECT_EQ(check_expected_by_path(open, "/p/other", kChangedBeforeAdoption), std::string(kChangedBeforeAdoption));
  EXPECT_EQ(check_expected_by_path(open, "/p/Proj", kChangedBeforeAdoption), std::string(kChangedBeforeAdoption));
  EXPECT_EQ(check_expected_by_text(open, "/p/proj", kChangedBeforeColumnSetup), std::nullopt);
  EXPECT_EQ(check_expected_by_text(open, "/p/proj/", kChangedBeforeColumnSetup), std::string(kChangedBeforeColumnSetup));
  EXPECT_EQ(check_expected_by_text(none, "", kChangedBeforeColumnSetup), std::string(kChangedBeforeColumnSetup));
  ProjectCore odd;
  // The byte FF can't occur in UTF-8. The text check refuses this root even though both sides hold
  // the same bytes.
  odd.root = fs::path("/p/\xFF");
  EXPECT_EQ(check_expected_by_text(odd, "/p/\xFF", kChangedBeforeColumnSetup), std::string(kChangedBeforeColumnSetup));
}

TEST(BackendLock, ThrowUnderTheLockPoisonsLaterCommands) {
  AppState app;
  try {
    // The guard lives inside the try block, so unwinding destroys it before the second lock
    // attempt below.
    auto core = lock_backend(app);
    ASSERT_TRUE(core.has_value());
    (*core)->root = "/half/way";
    throw std::runtime_error("injected");
  } catch (const std::runtime_error&) {
  }
  // The half-written root must not reach later commands, so they get an error instead of the core.
  auto again = lock_backend(app);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "desktop backend lock is poisoned");
}

TEST(OpenTarget, FoldersFilesLinksAndMissingPaths) {
  ScratchDir dir;
  const auto proj = dir / "proj";
  write_text(proj / "MIRL.md", "---\nmirl-spec: 1\n---\n");
  write_text(proj / "Mirl.MD", "garbage");
  write_text(proj / "notes.md", "plain notes");
  fs::create_directory_symlink(proj, dir / "link");
  int checked = 0;
  // Stands in for reading and parsing the file. The counter shows whether resolve_open_target
  // asked for the contents at all.
  auto check = [&](const fs::path& p) -> mirl::Result<void> {
    ++checked;
    if (p.filename() == "notes.md") return std::unexpected(mirl::CoreError::simple(mirl::ErrorKind::MissingFrontmatter));
    return {};
  };
  // The scratch directory may itself lie below a symlink, so the expected folder is resolved
  // first.
  const auto canonical = fs::canonical(proj);

  auto folder = resolve_open_target(proj, check);
  ASSERT_TRUE(folder.has_value()) << message(folder.error());
  EXPECT_EQ(folder->folder, canonical);
  EXPECT_EQ(folder->selected_source, std::nullopt);

  auto task = resolve_open_target(proj / "MIRL.md", check);
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->folder, canonical);
  EXPECT_EQ(task->selected_source, "MIRL.md");

  auto odd_case = resolve_open_target(proj / "Mirl.MD", check);
  ASSERT_TRUE(odd_case.has_value());
  EXPECT_EQ(odd_case->selected_source, "Mirl.MD");
  EXPECT_EQ(checked, 0);  // task-file names are not read

  auto notes = resolve_open_target(proj / "notes.md", check);
  ASSERT_FALSE(notes.has_value());
  EXPECT_EQ(message(notes.error()), "not a MIRL.md task file: missing frontmatter with mirl-spec: 1");
  EXPECT_EQ(checked, 1);

  // The link leads to the folder accepted above, so the refusal is for the link itself.
  auto link = resolve_open_target(dir / "link", check);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(message(link.error()), "operation would create an invalid task line: selected project path must not be a symlink");

  auto missing = resolve_open_target(dir / "nope", check);
  ASSERT_FALSE(missing.has_value());
  // Compares just the start, because the rest is the system's own error text.
  EXPECT_EQ(message(missing.error()).rfind("I/O error for " + (dir / "nope").string() + ": ", 0), 0u)
      << message(missing.error());

  auto dev = resolve_open_target("/dev/null", check);
  ASSERT_FALSE(dev.has_value());
  EXPECT_EQ(message(dev.error()), "operation would create an invalid task line: project must be a directory or regular file");
}

}  // namespace

namespace {

TEST(OpenTarget, OtherFilesAreReadWithinTheLimitAndParsed) {
  ScratchDir dir;
  write_text(dir / "notes.md", "plain notes\n");
  write_text(dir / "plan.md", "---\nmirl-spec: 1\n---\n- [ ] one\n");
  // One byte over 2 MiB: 2 * 1024 * 1024 = 2,097,152. The content has no frontmatter either, so
  // the expected message also shows that the size is reported ahead of parsing.
  write_text(dir / "big.md", std::string(2'097'153, 'x'));
  auto notes = resolve_open_target(dir / "notes.md");
  ASSERT_FALSE(notes.has_value());
  EXPECT_EQ(message(notes.error()), "not a MIRL.md task file: missing frontmatter with mirl-spec: 1");
  auto big = resolve_open_target(dir / "big.md");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(message(big.error()), "operation would create an invalid task line: source exceeds 2 MiB read limit");
  auto plan = resolve_open_target(dir / "plan.md");
  ASSERT_TRUE(plan.has_value()) << message(plan.error());
  EXPECT_EQ(plan->selected_source, "plan.md");
}

// A long-lived program on a repository whose two task files name an evidence
// start that is not a commit at first: once it is, a board of the other task
// file, and an opened project, ask git again and find it.
class BoardEvidenceAfterSwitch : public ::testing::Test {
 protected:
  // The -c options must precede the subcommand. They supply an identity that the scratch HOME
  // lacks. ASSERT_TRUE needs a void function and leaves only this helper, so the calling test runs
  // on after a failure.
  void git(std::vector<std::string> args) {
    std::vector<std::string> full = {"-c", "user.name=T", "-c", "user.email=t@example.invalid", "-c",
                                     "commit.gpgsign=false"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = mirl::util::run_process("git", full, dir_.path(), {}, std::chrono::seconds(60));
    ASSERT_TRUE(r && r->exit_code == 0) << "git " << args.front() << ": " << (r ? r->err : "not run");
  }
  std::string head(const std::string& rev) {
    const std::vector<std::string> args = {"rev-parse", rev};
    auto r = mirl::util::run_process("git", args, dir_.path(), {}, std::chrono::seconds(60));
    // Keeps the first line of output, without its newline. A failed run gives an empty string,
    // which callers must check.
    return r && r->exit_code == 0 ? r->out.substr(0, r->out.find('\n')) : std::string();
  }
  // The evidence of the done task of each source, by source path.
  static std::map<std::string, EvidenceAvailability> evidence(const Snapshot& snap) {
    std::map<std::string, EvidenceAvailability> found;
    for (const BoardTask& t : snap.tasks) {
      if (t.body == "done task") found[t.source_path] = t.evidence_availability;
    }
    return found;
  }

  // Members are initialised in declaration order, so dir_ must come before home_, which uses its
  // path.
  ScratchDir dir_;
  mirl::testing::ScopedEnv home_{"HOME", dir_.path().native()};
  // Together with the scratch HOME, this keeps the machine's system-wide git settings out of the
  // results.
  mirl::testing::ScopedEnv nosystem_{"GIT_CONFIG_NOSYSTEM", std::string("1")};
};

TEST_F(BoardEvidenceAfterSwitch, StartThatTurnsUpIsFoundAfterASwitchAndAnOpen) {
  // Ends inside the comment marker so that each file can add its own task id. The four escaped
  // bytes are U+1F517 in UTF-8.
  const std::string text = "---\nmirl-spec: 1\n---\n\n- [x] done task \xF0\x9F\x94\x97v1..HEAD <!--t:";
  write_text(dir_ / "MIRL.md", text + "aaaaa1-->\n");
  write_text(dir_ / "OTHER.md", text + "bbbbb2-->\n");
  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "one"});
  // A second commit gives HEAD~1 something to name when the tag is made.
  write_text(dir_ / "notes.txt", "two\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "two"});

  AppState app;
  auto opened = open_project_path(app, dir_.path());
  ASSERT_TRUE(opened) << opened.error();
  const auto before = evidence(*opened);
  ASSERT_EQ(before.size(), 2u);
  for (const auto& [source, a] : before) {
    EXPECT_EQ(a, EvidenceAvailability::unavailable("existing evidence start v1 is not a commit in this repository"))
        << source;
  }

  // The tag comes after the first open, so the app has already been told that v1 is no commit.
  git({"tag", "v1", "HEAD~1"});
  const std::string v1 = head("v1^{commit}");
  ASSERT_FALSE(v1.empty());
  auto other = snapshot_of_source(app, "OTHER.md", {});
  ASSERT_TRUE(other) << other.error();
  // Moves HEAD after the OTHER.md board was built. The next board must therefore show the new end
  // of the range as well as the found start.
  write_text(dir_ / "notes.txt", "three\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "three"});
  std::string now = head("HEAD");

  auto mirl = snapshot_of_source(app, "MIRL.md", {});
  ASSERT_TRUE(mirl) << mirl.error();
  EXPECT_EQ(evidence(*mirl)["MIRL.md"], EvidenceAvailability::available(v1, now));

  DesktopIntent add;
  add.change = DesktopIntent::AddTask{"another task", std::nullopt};
  auto edited = apply_desktop_intent(app, "MIRL.md", add, std::nullopt);
  ASSERT_TRUE(edited) << edited.error();

  // The added task is not committed here, so HEAD is still the commit held in now. Both sources
  // must show it, including OTHER.md, whose last board predates that commit.
  auto again = open_project_path(app, dir_.path());
  ASSERT_TRUE(again) << again.error();
  const auto after = evidence(*again);
  ASSERT_EQ(after.size(), 2u);
  for (const auto& [source, a] : after) EXPECT_EQ(a, EvidenceAvailability::available(v1, now)) << source;
}

}  // namespace
