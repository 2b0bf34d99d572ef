#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mirl::scan
