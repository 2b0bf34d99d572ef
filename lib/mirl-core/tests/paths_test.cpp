/*
 * Tests path checks for a project tree: resolving a relative source path, rendering a path
 * relative to its root, finding symlinks along a path, and judging whether a source and its side
 * files can be written. Most tests build a real scratch tree, because links, modes and missing
 * entries have to exist on disk to be seen. Failures are compared as complete rendered messages,
 * so a changed word or a different refusal reason breaks a test.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mirl/project.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::project {
namespace {

namespace fs = std::filesystem;
using mirl::testing::ScratchTree;

// Folds success and failure into one string, so a single EXPECT_EQ checks both that a call failed
// and why; an unexpected success shows up as <ok>.
template <class T>
std::string message_of(const Result<T>& r) {
  return r ? std::string("<ok>") : fmt_core_error(r.error());
}

constexpr const char* kInvalidPath = "operation would create an invalid task line: invalid relative source path";
constexpr const char* kSymlink = "operation would create an invalid task line: symlink components are not allowed";
constexpr const char* kNotFile =
    "operation would create an invalid task line: source escapes project or is not a regular file";
constexpr const char* kMetaLink = "operation would create an invalid task line: symlink in write metadata path";
constexpr const char* kMetaLimit =
    "operation would create an invalid task line: write metadata traversal limit exceeded";

TEST(ResolveSourcePath, RefusesMalformedRelativePaths) {
  ScratchTree t;
  t.write("p/a/b", "");
  // The tree holds p/a/b, so the file system itself would accept a//b and a/./b; their refusal has
  // to come from the spelling.
  for (const char* bad : {"", "/a", "a/", "a//b", "a/./b", "a/../b", "a\\b", ".", "..", "./a"}) {
    EXPECT_EQ(message_of(resolve_source_path(t / "p", bad)), kInvalidPath) << bad;
    // The shape is judged before the project.
    EXPECT_EQ(message_of(resolve_source_path(std::nullopt, bad)), kInvalidPath) << bad;
  }
  // A well-formed path gets past the shape check, and only then does the absent project matter.
  EXPECT_EQ(message_of(resolve_source_path(std::nullopt, "a/b")), "no project is open");
}

TEST(ResolveSourcePath, LinksFoldersAndMissingFiles) {
  ScratchTree t;
  t.write("p/real/MIRL.md", "x");
  t.write("p/docs/plan.md", "x");
  t.write("p/target.md", "x");
  fs::create_directory_symlink(t / "p/real", t / "p/link");
  fs::create_symlink(t / "p/target.md", t / "p/MIRL.md");
  fs::create_directory_symlink(t / "p", t / "alias");
  const fs::path root = t / "p";

  auto ok = resolve_source_path(root, "real/MIRL.md");
  ASSERT_TRUE(ok) << message_of(ok);
  EXPECT_EQ(*ok, root / "real/MIRL.md");

  // Links refused even when they point inside the project.
  EXPECT_EQ(message_of(resolve_source_path(root, "link/MIRL.md")), kSymlink);
  EXPECT_EQ(message_of(resolve_source_path(root, "MIRL.md")), kSymlink);
  EXPECT_EQ(message_of(resolve_source_path(t / "alias", "real/MIRL.md")), kSymlink);

  EXPECT_EQ(message_of(resolve_source_path(root, "docs")), kNotFile);
  // A missing file is an I/O error that carries the full path, unlike the existing folder above,
  // which is refused as not being a regular file.
  auto missing = resolve_source_path(root, "docs/none.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  EXPECT_EQ(missing.error().path, (root / "docs/none.md").native());
}

TEST(CheckWithinRoot, RendersRelativeOrRefuses) {
  const fs::path root = "/srv/proj";
  auto rel = check_within_root(root, "/srv/proj/docs/a b/MIRL.md");
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, "docs/a b/MIRL.md");
  // /srv/project begins with the characters of /srv/proj but is a sibling folder, so the
  // comparison has to go by whole components.
  EXPECT_EQ(message_of(check_within_root(root, "/srv/project/MIRL.md")),
            "operation would create an invalid task line: source escapes root");
  EXPECT_EQ(message_of(check_within_root(root, "/srv/MIRL.md")),
            "operation would create an invalid task line: source escapes root");
  // The byte 0xFF cannot occur in UTF-8, while the pair C3 A9 below encodes one letter and passes.
  EXPECT_EQ(message_of(check_within_root(root, "/srv/proj/d\xff/MIRL.md")),
            "operation would create an invalid task line: non-UTF-8 source path");
  EXPECT_EQ(message_of(check_within_root(root, "/srv/proj/\xC3\xA9t\xC3\xA9.md")), "<ok>");
}

TEST(CheckNoSymlinkComponents, EveryPrefixIsExamined) {
  ScratchTree t;
  t.write("p/a/f", "");
  fs::create_directory_symlink(t / "p/a", t / "p/l");
  EXPECT_TRUE(check_no_symlink_components(t / "p/a/f"));
  EXPECT_EQ(message_of(check_no_symlink_components(t / "p/l/f")), kSymlink);
  EXPECT_EQ(message_of(check_no_symlink_components(t / "p/l")), kSymlink);
  auto missing = check_no_symlink_components(t / "p/none/f");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  // The error names p/none, the first prefix that is missing, and not the full path that was asked
  // for.
  EXPECT_EQ(missing.error().path, (t / "p/none").native());
}

TEST(Writability, ReadOnlyModesAndLinksInSidePaths) {
  ScratchTree t;
  const fs::path src = t.write("p/MIRL.md", "x");
  EXPECT_TRUE(safe_write_path(src));
  EXPECT_TRUE(is_source_writable(src));

  ::chmod(src.c_str(), 0444);
  // Modes do not concern safe_write_path; is_source_writable adds them to the same link checks.
  EXPECT_TRUE(safe_write_path(src));
  EXPECT_FALSE(is_source_writable(src));  // as root too: the mode decides
  ::chmod(src.c_str(), 0644);

  ::chmod((t / "p").c_str(), 0555);
  // The file is back to 0644 here, so the read-only parent folder alone makes the answer false.
  EXPECT_FALSE(is_source_writable(src));
  ::chmod((t / "p").c_str(), 0755);
  EXPECT_TRUE(is_source_writable(src));

  t.write("p/.mirl/history/index.jsonl", "");
  fs::create_symlink("/etc/passwd", t / "p/.mirl/history/v000001.snap");
  EXPECT_EQ(message_of(safe_write_path(src)), kMetaLink);
  EXPECT_FALSE(is_source_writable(src));
  // Each planted link is removed before the next one, so every refusal has a single cause.
  fs::remove(t / "p/.mirl/history/v000001.snap");

  // This link dangles, and its mere presence at the lock file's place beside the source is enough
  // for a refusal.
  fs::create_symlink("elsewhere", t / "p/.MIRL.md.lock");
  EXPECT_EQ(message_of(safe_write_path(src)), kMetaLink);
  fs::remove(t / "p/.MIRL.md.lock");

  // The link points back to an ancestor, so a walk that followed it would go round in a circle.
  fs::create_directory_symlink(t / "p", t / "p/.mirl/deep");
  EXPECT_EQ(message_of(safe_write_path(src)), kMetaLink);
  fs::remove(t / "p/.mirl/deep");
  EXPECT_TRUE(is_source_writable(src));

  EXPECT_EQ(message_of(safe_write_path("MIRL.md")), "operation would create an invalid task line: missing source parent");
  EXPECT_EQ(message_of(safe_write_path(t / "p/\xff.md")), "operation would create an invalid task line: invalid filename");
}

// Creates n one-byte files numbered from 1. The pattern must take exactly one int, and names must
// fit in 64 bytes, or truncation could make them collide.
void touch_many(const fs::path& dir, int n, const char* pattern) {
  fs::create_directories(dir);
  char name[64];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(name, sizeof name, pattern, i);
    std::ofstream(dir / name).put('x');
  }
}

TEST(Writability, RestorePointsDoNotCountTowardsTheLimit) {
  ScratchTree t;
  const fs::path src = t.write("p/MIRL.md", "x");
  // Makes v000001.snap to v020000.snap, about twice the number that breaks the limit in the next
  // test.
  touch_many(t / "p/.mirl/history", 20000, "v%06d.snap");
  t.write("p/.mirl/history/index.jsonl", "");
  t.write("p/.mirl/history/.index.jsonl.lock", "");
  t.write("p/.mirl/.gitignore", "*\n");
  EXPECT_TRUE(safe_write_path(src)) << message_of(safe_write_path(src));
  EXPECT_TRUE(is_source_writable(src));
}

TEST(Writability, OtherEntriesStillHitTheLimit) {
  ScratchTree t;
  const fs::path src = t.write("p/MIRL.md", "x");
  touch_many(t / "p/.mirl", 10001, "f%05d");
  EXPECT_EQ(message_of(safe_write_path(src)), kMetaLimit);
  EXPECT_FALSE(is_source_writable(src));

  // Names that only look like journal files count outside the history folder
  // and when they break the name rule.
  ScratchTree u;
  const fs::path src2 = u.write("p/MIRL.md", "x");
  // Names such as v00001x.snap are as long as v000001.snap, but an x stands where the sixth digit
  // belongs.
  touch_many(u / "p/.mirl/history", 10001, "v%05dx.snap");
  EXPECT_EQ(message_of(safe_write_path(src2)), kMetaLimit);
}

}  // namespace
}  // namespace mirl::project
