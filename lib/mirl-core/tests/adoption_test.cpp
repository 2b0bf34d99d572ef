/*
 * Exercises the two ways a task file gets rewritten as a whole: adoption, which puts front matter
 * and task IDs into a plain checklist, and column set-up of a file that is already managed. Both
 * go in two steps: a preview returns the proposed text, then the apply call takes the hash of the
 * text it was based on and refuses if the file has changed. The tests compare the file's bytes,
 * the exact error text and the history journal under `.mirl`, so they also pin which refusals
 * leave no trace on disk. The fixture's scratch tree is shared by the core, the journal helper and
 * the write hooks.
 */
#include "mirl/adoption.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "desktop/write_hooks.hpp"
#include "mirl/io.hpp"
#include "support/scratch_tree.hpp"
#include "support/error_text.hpp"

namespace mirl::project {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using column_setup::ColumnSetupMode;
using column_setup::ColumnSetupSelection;
using desktop::WritePoint;
using testing::read_text;

using mirl::testing::message;
// Returned when the base hash does not match, and also when the file changes while an adoption is
// running.
const std::string kOptimistic = "optimistic lock failed: file changed since it was read; rebase required";
// Ends with a colon and a space, so tests append just the detail. Neither the optimistic-lock text
// nor the duplicate-ID text carries it.
const std::string kPrefix = "operation would create an invalid task line: ";

class Adoption : public ::testing::Test {
 protected:
  // The ceiling is the parent of the scratch root, so git's upward search for a repository stops
  // there and cannot find one that happens to enclose the temp folder.
  void SetUp() override {
    ::setenv("GIT_CEILING_DIRECTORIES", tree_.root().parent_path().c_str(), 1);
    // The injected clock starts at a constant date, which keeps the core independent of the day
    // the tests run.
    core_ = new_desktop_core(desktop::core_service_new(seconds(2), std::make_shared<FakeClock>(year{2026} / 3 / 10)));
    core_.root = tree_.root();
    core_.source.reset();
    path_ = tree_ / "MIRL.md";
  }
  // Runs even when an ASSERT has left the test body early. A hook left installed would hold
  // references to dead locals, and the variable and file mode would otherwise stay as a test had
  // set them.
  void TearDown() override {
    desktop::set_write_hook({});
    ::unsetenv("GIT_CEILING_DIRECTORIES");
    ::chmod(path_.c_str(), 0644);
  }
  // A history index that cannot be read gives an empty list too, so an empty journal means
  // "nothing recorded or nothing readable".
  std::vector<history::HistoryEntry> journal() {
    auto h = history::read_history_index(history::history_dir_for(path_));
    return h ? *h : std::vector<history::HistoryEntry>{};
  }

  // Declared before the core, so the folder is destroyed after it.
  testing::ScratchTree tree_;
  DesktopCore core_;
  fs::path path_;
};

TEST_F(Adoption, OneTaskFileBecomesFourLinesWithItsSeedId) {
  const std::string text = "- [ ] a";
  tree_.write("MIRL.md", text);
  const std::string head = "---\nmirl-spec: 1\n---\n";
  // The seed is the hash of the text before adoption, the byte offset of the task once the front
  // matter stands in front, and 0. The head is 4 + 13 + 4 = 21 bytes, so the seed here ends in
  // ":21:0".
  const std::string id = content_hash_hex(fmt::format("{}:{}:0", content_hash_hex(text), head.size()));
  ASSERT_EQ(id.size(), 16u);
  // The input has no final line end, and the result gets none either.
  const std::string expected = head + "- [ ] a <!--t:" + id + "-->";

  auto first = preview_adopt_source(core_, "MIRL.md", false);
  ASSERT_TRUE(first) << message(first.error());
  auto second = preview_adopt_source(core_, "MIRL.md", false);
  EXPECT_EQ(first->proposed, expected);
  // Equal previews are possible because the ID is derived from content and position, not drawn at
  // random.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->base_hash, content_hash_hex(text));
  // The three front matter lines plus the task line with its ID make 4 added; the old task line is
  // the 1 removed.
  EXPECT_EQ(first->diff.added, 4u);
  EXPECT_EQ(first->diff.removed, 1u);
  EXPECT_FALSE(fs::exists(tree_ / ".mirl"));  // a preview leaves no trace

  auto snap = adopt_source(core_, "MIRL.md", first->base_hash, false);
  ASSERT_TRUE(snap) << message(snap.error());
  EXPECT_EQ(read_text(path_), expected);
  ASSERT_EQ(snap->sources.size(), 1u);
  EXPECT_EQ(snap->sources[0].status, "managed");
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].op, "adopt");
  // Entry 1 holds the text from before the adoption, which is what a restore needs.
  EXPECT_EQ(*history::read_history_blob(history::history_dir_for(path_), 1), text);

  // Now managed: a second adoption is refused at the status check.
  EXPECT_EQ(message(preview_adopt_source(core_, "MIRL.md", false).error()),
            kPrefix + "only an unmanaged valid source can be adopted");
  EXPECT_EQ(message(adopt_source(core_, "other/MIRL.md", first->base_hash, false).error()),
            kPrefix + "source is not in the discovered project");
}

TEST_F(Adoption, BackfillKeepsIdsDrawsFreshOnesAndRefusesDuplicates) {
  auto kept = backfill_stable_ids("- [ ] a <!--t:keepme-->\n- [ ] b\n", false);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->starts_with("---\nmirl-spec: 1\n---\n- [ ] a <!--t:keepme-->\n- [ ] b <!--t:"));
  // Two equal IDs fail the whole call rather than one of them being replaced.
  EXPECT_EQ(message(backfill_stable_ids("- [ ] a <!--t:sameid-->\n- [ ] b <!--t:sameid-->\n", false).error()),
            "duplicate task ID: sameid");
  EXPECT_EQ(message(backfill_stable_ids("---\nmirl-spec: 1\n---\n- [ ] a <!--t:keepme-->\n", false).error()),
            kPrefix + "source is already managed");
  // Only the task without an ID gets one: the seed of its own offset.
  const std::string text = "- [ ] a <!--t:keepme-->\n- [ ] b\n";
  const std::string seeded = content_hash_hex(fmt::format("{}:{}:0", content_hash_hex(text), 21 + 24));
  EXPECT_EQ(*kept, "---\nmirl-spec: 1\n---\n- [ ] a <!--t:keepme-->\n- [ ] b <!--t:" + seeded + "-->\n");
}

TEST_F(Adoption, LooseBulletsBecomeTasks) {
  tree_.write("MIRL.md", "- one\n- two\n");
  // With true, plain bullets count as tasks. The later adoption must get the same flag to arrive
  // at the previewed text.
  auto preview = preview_adopt_source(core_, "MIRL.md", true);
  ASSERT_TRUE(preview) << message(preview.error());
  auto file = parse::parse_task_file(preview->proposed);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->tasks.size(), 2u);
  EXPECT_EQ(file->tasks[0].body, "one");
  EXPECT_TRUE(file->tasks[1].id);
  EXPECT_TRUE(preview->proposed.starts_with("---\nmirl-spec: 1\n---\n- [ ] one <!--t:"));
  auto snap = adopt_source(core_, "MIRL.md", preview->base_hash, true);
  ASSERT_TRUE(snap) << message(snap.error());
  EXPECT_EQ(read_text(path_), preview->proposed);
}

TEST_F(Adoption, ChangesAtEachPointFailWhereTheyShould) {
  const std::string text = "- [ ] a\n";
  const std::string theirs = "- [ ] a\n- [ ] b\n";
  // After the preview: the base hash no longer matches.
  tree_.write("MIRL.md", text);
  auto preview = preview_adopt_source(core_, "MIRL.md", false);
  ASSERT_TRUE(preview);
  tree_.write("MIRL.md", theirs);
  // Nothing is recorded and the other writer's text survives.
  EXPECT_EQ(message(adopt_source(core_, "MIRL.md", preview->base_hash, false).error()), kOptimistic);
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(read_text(path_), theirs);

  // Between T1 and T2: before the restore point.
  for (WritePoint at : {WritePoint::AfterFirstRead, WritePoint::AfterRestorePoint}) {
    // Each round starts without history, so the journal size below belongs to that round alone.
    fs::remove_all(tree_ / ".mirl");
    tree_.write("MIRL.md", text);
    // Plays a second writer from inside the adoption. The base hash still matches at the start, so
    // the failure has to come from a later comparison.
    desktop::set_write_hook([&](WritePoint point, const fs::path&) {
      if (point == at) tree_.write("MIRL.md", theirs);
    });
    auto r = adopt_source(core_, "MIRL.md", preview->base_hash, false);
    desktop::set_write_hook({});
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), kOptimistic);
    EXPECT_EQ(read_text(path_), theirs);
    // A change after the first read is caught before history is written; a change after the
    // restore point is caught before the file is replaced.
    if (at == WritePoint::AfterFirstRead) {
      EXPECT_TRUE(journal().empty());
    } else {
      ASSERT_EQ(journal().size(), 1u);  // the restore point stays
      EXPECT_EQ(journal()[0].op, "adopt");
    }
  }
}

TEST_F(Adoption, ReadOnlySourceIsRefused) {
  tree_.write("MIRL.md", "- [ ] a\n");
  ::chmod(path_.c_str(), 0444);
  // A preview just reads, so mode 0444 does not stop it.
  auto preview = preview_adopt_source(core_, "MIRL.md", false);
  ASSERT_TRUE(preview);
  EXPECT_EQ(message(adopt_source(core_, "MIRL.md", preview->base_hash, false).error()), kPrefix + "source is read-only");
  EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
  EXPECT_FALSE(fs::exists(io::lock_file_path(path_)));  // refused before the lock
}

const std::string kManaged = "---\nmirl-spec: 1\n---\n\n## Plans\n\n- [ ] a <!--t:aaaaaa-->\n";

TEST_F(Adoption, ColumnSetUpOfAManagedSource) {
  tree_.write("MIRL.md", kManaged);
  auto options = source_column_setup_options(core_, "MIRL.md");
  ASSERT_TRUE(options) << message(options.error());
  EXPECT_EQ(options->base_hash, content_hash_hex(kManaged));
  EXPECT_FALSE(options->configured);
  ASSERT_EQ(options->headings.size(), 1u);
  EXPECT_EQ(options->headings[0].name, "Plans");
  EXPECT_EQ(options->headings[0].line, 5u);

  const ColumnSetupSelection defaults{ColumnSetupMode::Defaults, {}, {}};
  auto proposal = preview_source_column_setup(core_, "MIRL.md", defaults);
  ASSERT_TRUE(proposal) << message(proposal.error());
  // The hash taken with the options is still valid, since the preview in between wrote nothing.
  auto snap = apply_column_setup_to_source(core_, "MIRL.md", options->base_hash, defaults);
  ASSERT_TRUE(snap) << message(snap.error());
  EXPECT_EQ(read_text(path_), proposal->proposed);
  EXPECT_EQ(snap->columns.size(), 3u);
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].op, "configure-columns");
  EXPECT_TRUE(source_column_setup_options(core_, "MIRL.md")->configured);

  // A second set-up is refused and writes nothing.
  const std::string now = read_text(path_);
  // The current hash is passed, so the refusal comes from the existing columns and not from the
  // lock check.
  EXPECT_FALSE(apply_column_setup_to_source(core_, "MIRL.md", content_hash_hex(now), defaults));
  EXPECT_EQ(read_text(path_), now);
  EXPECT_EQ(journal().size(), 1u);
  // A stale base hash is the optimistic-lock failure.
  tree_.write("MIRL.md", kManaged);
  EXPECT_EQ(message(apply_column_setup_to_source(core_, "MIRL.md", "0000000000000000", defaults).error()), kOptimistic);
}

TEST_F(Adoption, ColumnSetUpNeedsAManagedSource) {
  tree_.write("MIRL.md", "- [ ] a\n");
  EXPECT_EQ(message(source_column_setup_options(core_, "MIRL.md").error()),
            kPrefix + "source must be managed before configuring columns");
  EXPECT_EQ(message(require_managed_source(core_, "nope/MIRL.md", false).error()),
            kPrefix + "source is not in the discovered project");
}

TEST_F(Adoption, ColumnSetUpResultStaysWithinTheReadLimit) {
  const ColumnSetupSelection defaults{ColumnSetupMode::Defaults, {}, {}};
  auto text_with = [&](std::size_t pad) { return kManaged + "\n" + std::string(pad, 'x') + "\n"; };
  tree_.write("MIRL.md", text_with(0));
  auto base = preview_source_column_setup(core_, "MIRL.md", defaults);
  ASSERT_TRUE(base) << message(base.error());
  // Each pad byte lengthens the result by one, so filling the gap left by the unpadded result
  // lands exactly on the limit, which is still accepted.
  const std::size_t pad = kColumnSetupResultLimit - base->proposed.size();
  tree_.write("MIRL.md", text_with(pad));
  auto exact = preview_source_column_setup(core_, "MIRL.md", defaults);
  ASSERT_TRUE(exact) << message(exact.error());
  EXPECT_EQ(exact->proposed.size(), kColumnSetupResultLimit);
  EXPECT_TRUE(apply_column_setup_to_source(core_, "MIRL.md", content_hash_hex(text_with(pad)), defaults));

  // Drops the entry made by the successful set-up; otherwise the empty-journal check at the end
  // could not hold.
  fs::remove_all(tree_ / ".mirl");
  tree_.write("MIRL.md", text_with(pad + 1));
  EXPECT_EQ(message(preview_source_column_setup(core_, "MIRL.md", defaults).error()),
            kPrefix + "source would exceed 2 MiB read limit");
  EXPECT_EQ(message(apply_column_setup_to_source(core_, "MIRL.md", content_hash_hex(text_with(pad + 1)), defaults)
                        .error()),
            kPrefix + "source would exceed 2 MiB read limit");
  EXPECT_TRUE(journal().empty());
}

// Adoption adds a frontmatter and an ID per task: a checklist near the limit
// could come out past it, and then no read would take the board back.
TEST_F(Adoption, AdoptionResultStaysWithinTheReadLimit) {
  auto text_with = [](std::size_t pad) { return "- [ ] a\n\n" + std::string(pad, 'x') + "\n"; };
  tree_.write("MIRL.md", text_with(0));
  auto base = preview_adopt_source(core_, "MIRL.md", false);
  ASSERT_TRUE(base) << message(base.error());
  // Unpadded, the 10-byte text grows by 21 bytes of front matter and 26 for the ID comment, to 57.
  // Padding changes the hash and so the ID, but its length stays 16 digits.
  const std::size_t pad = kSourceReadLimit - base->proposed.size();
  // The input is itself 46 bytes below the limit; it is the result that comes out one byte too
  // long.
  tree_.write("MIRL.md", text_with(pad + 1));
  auto over = preview_adopt_source(core_, "MIRL.md", false);
  ASSERT_FALSE(over);
  EXPECT_EQ(message(over.error()), kPrefix + "source would exceed 2 MiB read limit");
  auto refused = adopt_source(core_, "MIRL.md", content_hash_hex(text_with(pad + 1)), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), kPrefix + "source would exceed 2 MiB read limit");
  EXPECT_EQ(read_text(path_), text_with(pad + 1));
  EXPECT_FALSE(fs::exists(tree_ / ".mirl"));

  // One byte less fits: the limit is inclusive for adoption as well.
  tree_.write("MIRL.md", text_with(pad));
  auto exact = preview_adopt_source(core_, "MIRL.md", false);
  ASSERT_TRUE(exact) << message(exact.error());
  EXPECT_EQ(exact->proposed.size(), kSourceReadLimit);
  auto snap = adopt_source(core_, "MIRL.md", exact->base_hash, false);
  ASSERT_TRUE(snap) << message(snap.error());
  EXPECT_EQ(read_text(path_), exact->proposed);
  EXPECT_EQ(journal().size(), 1u);
}

}  // namespace
}  // namespace mirl::project
