#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "project_service.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirl::desktop;
using mirl::desktop::testing::ScratchDir;
using mirl::desktop::testing::write_text;

std::string message(const mirl::CoreError& e) { return mirl::fmt_core_error(e); }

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
  odd.root = fs::path("/p/\xFF");
  EXPECT_EQ(check_expected_by_text(odd, "/p/\xFF", kChangedBeforeColumnSetup), std::string(kChangedBeforeColumnSetup));
}

TEST(BackendLock, ThrowUnderTheLockPoisonsLaterCommands) {
  AppState app;
  try {
    auto core = lock_backend(app);
    ASSERT_TRUE(core.has_value());
    (*core)->root = "/half/way";
    throw std::runtime_error("injected");
  } catch (const std::runtime_error&) {
  }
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
  auto check = [&](const fs::path& p) -> mirl::Result<void> {
    ++checked;
    if (p.filename() == "notes.md") return std::unexpected(mirl::CoreError::simple(mirl::ErrorKind::MissingFrontmatter));
    return {};
  };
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

  auto link = resolve_open_target(dir / "link", check);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(message(link.error()), "operation would create an invalid task line: selected project path must not be a symlink");

  auto missing = resolve_open_target(dir / "nope", check);
  ASSERT_FALSE(missing.has_value());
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

}  // namespace
