#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "mirl/project.hpp"
#include "mirl/scan.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::scan {
namespace {

using mirl::testing::ScratchTree;
namespace fs = std::filesystem;

const std::string kTaskFile =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n- [ ] Existing thing <!--t:abc123-->\n";

// A project below a parent folder whose own .gitignore also applies; not a
// git repository.
struct Project {
  ScratchTree tree;
  fs::path root = tree.mkdir("proj");

  Project() {
    tree.write(".gitignore", "from-parent.rs\n");
    tree.write("proj/from-parent.rs", "// TODO parent ignore\n");
    tree.write("proj/MIRL.md", kTaskFile);
    tree.write("proj/.gitignore", "ignored.rs\nbuild/\n");
    tree.write("proj/.ignore", "other.rs\n");
    tree.write("proj/ignored.rs", "// TODO by .gitignore\n");
    tree.write("proj/build/x.rs", "// TODO under an ignored folder\n");
    tree.write("proj/lib/other.rs", "// TODO by .ignore\n");
    tree.write("proj/.hidden.rs", "// TODO hidden file\n");
    tree.write("proj/.cache/a.rs", "// TODO hidden folder\n");
    tree.write("proj/big.rs", "// TODO big\n" + std::string(3 * 1024 * 1024, 'x'));
    tree.write("proj/picture.rs", "// TODO \xff\xd8 not text\n");
    tree.write("proj/src/b.rs", "// TODO: b one\n\n// FIXME b two\n");
    tree.write("proj/src/a.rs", "fn main() {} // HACK a\n");
    tree.write("proj/notes.md", "- [ ] note task\n- [ ] existing THING\n");
    tree.write("proj/readme.txt", "plain // TODO txt is no code\n");
    tree.write("proj/zz.py", "# XXX py\n");
    for (int i = 0; i < 40; ++i) tree.write("proj/many/f" + std::to_string(i) + ".c", "// TODO many\n");
    fs::create_symlink("src/a.rs", root / "link.rs");
  }
};

TEST(ScanTree, HonoursIgnoresLimitsAndTheSource) {
  Project p;
  const TaskKeys keys = {normalize_scan_text("Existing thing")};
  for (unsigned jobs : {1u, 4u}) {
    const ScanReport r = scan_tree(p.root, true, true, keys, p.root / "MIRL.md", jobs);
    // Scanned: src/a.rs, src/b.rs, notes.md, readme.txt, zz.py and 40 in many/.
    EXPECT_EQ(r.stats, (ScanStats{45, 2, 1})) << jobs;
    ASSERT_EQ(r.loose_checkboxes.size(), 1u);
    EXPECT_EQ(r.loose_checkboxes[0], (LooseCheckboxFinding{"notes.md", 1, "note task", false}));
    ASSERT_EQ(r.code_comments.size(), 44u);
    std::vector<CodeCommentFinding> want;
    for (int i = 0; i < 40; ++i) want.push_back({"many/f" + std::to_string(i) + ".c", 1, "TODO", "many"});
    want.push_back({"src/a.rs", 1, "HACK", "a"});
    want.push_back({"src/b.rs", 1, "TODO", "b one"});
    want.push_back({"src/b.rs", 3, "FIXME", "b two"});
    want.push_back({"zz.py", 1, "XXX", "py"});
    std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(r.code_comments, want) << jobs;
  }
}

TEST(ScanTree, FlagsChooseTheScanners) {
  Project p;
  const ScanReport md = scan_tree(p.root, true, false, {}, p.root / "MIRL.md", 1);
  EXPECT_EQ(md.loose_checkboxes.size(), 2u);
  EXPECT_TRUE(md.code_comments.empty());
  const ScanReport none = scan_tree(p.root, false, false, {}, p.root / "MIRL.md", 1);
  EXPECT_TRUE(none.loose_checkboxes.empty());
  EXPECT_TRUE(none.code_comments.empty());
  EXPECT_EQ(none.stats, (ScanStats{45, 2, 0}));
}

TEST(ScanTree, OtherMarkdownSourcesAreScannedButNotTheSelectedOne) {
  Project p;
  p.tree.write("proj/docs/list.md", "- [ ] elsewhere\n");
  // The selected source given relative to the working folder still matches.
  const fs::path old = fs::current_path();
  fs::current_path(p.root);
  const ScanReport r = scan_tree(".", true, false, {}, "docs/../docs/list.md", 1);
  fs::current_path(old);
  EXPECT_EQ(r.stats.files_scanned, 46u);  // MIRL.md counts now, list.md does not
  ASSERT_EQ(r.loose_checkboxes.size(), 2u);
  for (const auto& f : r.loose_checkboxes) EXPECT_EQ(f.path, "notes.md");
}


// One walk for discovery and scan: the discovery `choose` gets is that of
// discover_sources, the report that of scan_tree for the chosen source.
void expect_one_walk_as_two(const fs::path& root, const std::string& source_rel, unsigned jobs) {
  const auto want_discovery = project::discover_sources(root);
  ASSERT_TRUE(want_discovery);
  ScanSource pick;
  for (const auto& d : want_discovery->sources) {
    if (d.source.path == source_rel && d.file) pick = ScanSource{root / source_rel, existing_task_keys(*d.file)};
  }
  ASSERT_TRUE(source_rel.empty() || !pick.path.empty()) << source_rel;
  const ScanReport want = scan_tree(root, true, true, pick.keys, pick.path, jobs);

  int calls = 0;
  const auto got = scan_tree_choosing_source(
      root, true, true,
      [&](Result<project::SourceDiscovery> d, ScanSource& out) {
        ++calls;
        EXPECT_TRUE(d);
        if (!d) return false;
        EXPECT_EQ(d->warnings, want_discovery->warnings);
        EXPECT_EQ(d->sources.size(), want_discovery->sources.size());
        for (std::size_t k = 0; k < std::min(d->sources.size(), want_discovery->sources.size()); ++k) {
          EXPECT_EQ(d->sources[k].source, want_discovery->sources[k].source) << k;
        }
        out = pick;
        return true;
      },
      jobs);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->stats, want.stats) << source_rel << " jobs " << jobs;
  EXPECT_EQ(got->loose_checkboxes, want.loose_checkboxes) << source_rel;
  EXPECT_EQ(got->code_comments, want.code_comments) << source_rel;
}

TEST(ScanTree, ChoosingTheSourceFromTheScansWalkFindsWhatTwoWalksFind) {
  Project p;
  // A second source whose task is checked off elsewhere; folders discovery
  // never enters but the scan reads; a source found by its frontmatter.
  p.tree.write("proj/docs/MIRL.md",
               "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n"
               "- [ ] Other thing <!--t:def456-->\n");
  p.tree.write("proj/notes2.md", "- [x] other  THING\n- [ ] keep me\n");
  p.tree.write("proj/dist/MIRL.md", kTaskFile + "// TODO in dist\n");
  p.tree.write("proj/dist/x.rs", "// TODO dist code\n");
  p.tree.write("proj/node_modules/pkg/MIRL.md", "- [ ] vendored\n");
  p.tree.write("proj/guide.md", "---\nmirl-spec: 1\n---\n\n- [ ] guide item\n");
  p.tree.write("proj/broken/MIRL.md", "---\nmirl-spec: [\n---\n- [ ] broken item\n");
  for (const std::string rel : {"MIRL.md", "docs/MIRL.md", ""}) {
    for (unsigned jobs : {1u, 3u}) expect_one_walk_as_two(p.root, rel, jobs);
  }

  // Giving up gives no report; a root discovery refuses is refused before any walk.
  EXPECT_FALSE(scan_tree_choosing_source(p.root, true, true, [](auto, ScanSource&) { return false; }));
  fs::create_symlink(p.root, p.tree / "link");
  bool refused = false;
  EXPECT_FALSE(scan_tree_choosing_source(p.tree / "link", true, true, [&](Result<project::SourceDiscovery> d, ScanSource&) {
    refused = !d;
    return false;
  }));
  EXPECT_TRUE(refused);
}

TEST(ScanTree, ChoosingTheSourceCountsDiscoverysLimitsAsItsOwnWalk) {
  // Past the entry limit discovery stops; the folder it never enters does not
  // count, so the source near the limit is still found, the last one is not.
  ScratchTree tree;
  const fs::path root = tree.mkdir("proj");
  tree.write("proj/MIRL.md", kTaskFile);
  for (int i = 0; i < 60; ++i) tree.write("proj/dist/d" + std::to_string(i) + ".rs", "// TODO d\n");
  tree.mkdir("proj/e");
  char name[32];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "f%05d", i);
    const int fd = ::open((root / "e" / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  tree.write("proj/e/f09980.md", "---\nmirl-spec: 1\n---\n\n- [ ] near the limit\n");
  tree.write("proj/z/MIRL.md", kTaskFile);
  const auto found = project::discover_sources(root);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->sources.size(), 2u);
  EXPECT_EQ(found->sources[1].source.path, "e/f09980.md");
  expect_one_walk_as_two(root, "MIRL.md", 2);
}

TEST(ScanTree, ChoosingTheSourceCountsDiscoverysSourceLimitWithHeadsReadByTheScan) {
  // More sources than discovery takes, most of them known by their
  // frontmatter only (the scan's reads tell it), one too large for the scan
  // to read, and task files known by name in between.
  ScratchTree tree;
  const fs::path root = tree.mkdir("proj");
  tree.write("proj/MIRL.md", kTaskFile);
  const std::string spec = "---\nmirl-spec: 1\n---\n\n- [ ] item\n";
  char name[48];
  for (int i = 0; i < 400; ++i) {
    std::snprintf(name, sizeof name, "proj/a/f%03d.md", i);
    tree.write(name, i == 7 ? spec + std::string(3 * 1024 * 1024, 'x') : i % 4 == 0 ? "- [ ] plain\n" : spec);
    if (i % 50 == 0) {
      std::snprintf(name, sizeof name, "proj/a/f%03d/MIRL.md", i);
      tree.write(name, kTaskFile);
    }
  }
  const auto found = project::discover_sources(root);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->sources.size(), project::kSourceCountLimit);
  expect_one_walk_as_two(root, "MIRL.md", 3);
  expect_one_walk_as_two(root, "a/f100/MIRL.md", 3);
}

}  // namespace
}  // namespace mirl::scan
