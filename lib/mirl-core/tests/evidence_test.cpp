/*
 * Checks how a task's stable ID is traced to the commit that introduced it, and how that commit
 * becomes the start of an evidence range ending at HEAD. The parser is tested on a hand-written
 * log; the rest runs real git in a temporary repository that the fixture sets up for each test.
 * There, commit_file builds the history, history reads the introductions back, and
 * find_evidence_start combines them with the current HEAD. Ranges handed in from outside go
 * through check_evidence_range instead.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>

#include "mirl/desktop.hpp"

namespace mirl::desktop {
namespace {

namespace fs = std::filesystem;

// Gives the base class its name prefix, so that the fixture and the tests can declare folders
// without arguments.
struct TempDir : mirl::testing::TempDir {
  TempDir() : mirl::testing::TempDir("mirl-evidence") {}
};

// A throw-away repository with its own identity, away from the user's config.
class Repo : public ::testing::Test {
 protected:
  // HOME and GIT_CONFIG_NOSYSTEM must be set before the first git run, or the user's and the
  // machine's git settings would shape the repository. The identity is then set in the repository
  // itself, because git needs one to commit.
  void SetUp() override {
    // Copied into a string, since the pointer from getenv may not outlive the setenv that follows.
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    git({"init", "-q"});
    git({"config", "user.email", "t@example.com"});
    git({"config", "user.name", "t"});
    git({"config", "commit.gpgsign", "false"});
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("GIT_CONFIG_NOSYSTEM");
  }
  // A failed run does not fail the test by itself: its message comes back as text starting with
  // "ERROR: " and shows up in a later comparison.
  std::string git(const std::vector<std::string>& args) {
    auto r = run_git(dir_.path(), args);
    return r ? *r : "ERROR: " + r.error().message;
  }
  // Replaces the whole file and returns the name of the new HEAD. The text must differ from the
  // last commit, because git refuses to commit when nothing has changed and HEAD would then still
  // name the earlier commit.
  std::string commit_file(const std::string& text, const std::string& name = "MIRL.md") {
    // The temporary stream closes at the end of this statement, so the text is on disk before git
    // add reads it.
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
    git({"add", name});
    git({"commit", "-q", "-m", "change"});
    return git({"rev-parse", "HEAD"});
  }
  Introductions history(const std::optional<std::string>& range = std::nullopt) {
    auto h = stable_id_git_history(dir_.path(), "MIRL.md", range);
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds a value.
    EXPECT_TRUE(h) << h.error().message;
    return h ? *h : Introductions{};
  }

  // The folders are declared before task_, whose initializer reads dir_.
  TempDir home_, dir_;
  fs::path task_ = dir_.path() / "MIRL.md";
  std::string saved_home_;
};

std::unordered_map<std::string, std::string> as_map(const Introductions& in) { return {in.begin(), in.end()}; }

// A "commit:" line names the commit for the added lines after it. The "+++" header, removed lines
// and context lines give nothing, while "++ " is an added line whose own text starts with a plus.
TEST(StableIdHistory, ReadsAddedLinesOnly) {
  const std::string log =
      "commit:c1\n"
      "+++ b/MIRL.md <!--t:header-->\n"
      "+- [ ] a <!--t:aaaaaa--> b <!--t:bbbbbb-->\r\n"
      "-- [ ] gone <!--t:removed-->\n"
      " - [ ] context <!--t:context-->\n"
      "++ <!--t:plusplus-->\n"
      "+ <!--t:--> <!--t:after-empty--> <!--n:note01-->\n"
      "+ <!--t:first--> <!--t:runs <!--t:to-the-next-close-->\n"
      "+ <!--t:kept--> <!--t:open\n"
      "commit:c2\n"
      "+ <!--t:aaaaaa--> <!--t:late-->";
  // An ID runs to the next "-->", even across another opening, which gives the odd "runs" entry.
  // An empty ID is passed over and the scan goes on behind it; an opening that is never closed
  // gives nothing. The second aaaaaa is missing because c1 already has it.
  EXPECT_EQ(parse_stable_id_history(log), (Introductions{{"aaaaaa", "c1"},
                                                         {"bbbbbb", "c1"},
                                                         {"plusplus", "c1"},
                                                         {"after-empty", "c1"},
                                                         {"first", "c1"},
                                                         {"runs <!--t:to-the-next-close", "c1"},
                                                         {"kept", "c1"},
                                                         {"late", "c2"}}));
  EXPECT_TRUE(parse_stable_id_history("+ <!--t:before-any-commit-->\n").empty());
}

TEST_F(Repo, IdKeepsItsFirstCommitThroughRemovalAndReAdding) {
  const std::string c1 = commit_file("- [ ] a <!--t:aaaaaa-->\n");
  commit_file("nothing\n");
  const std::string c3 = commit_file("- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:bbbbbb-->\n");
  EXPECT_EQ(history(), (Introductions{{"aaaaaa", c1}, {"bbbbbb", c3}}));
  // c1..c3 leaves c1 itself out, so within this range the first commit to add aaaaaa is c3.
  EXPECT_EQ(history(c1 + ".." + c3), (Introductions{{"aaaaaa", c3}, {"bbbbbb", c3}}));
}

TEST_F(Repo, ProposalFollowsHead) {
  commit_file("- [ ] a <!--t:aaaaaa-->\n");
  const std::string c2 = commit_file("- [ ] a <!--t:aaaaaa-->\n- [ ] b <!--t:bbbbbb-->\n");
  const auto intro = as_map(history());
  // bbbbbb came in with c2, which is still HEAD here, so the range would start and end at the same
  // commit.
  EXPECT_EQ(find_evidence_start(git_head(dir_.path()), intro, {}, "bbbbbb", std::nullopt),
            EvidenceAvailability::unavailable("evidence would be an empty HEAD..HEAD range"));
  // Committing another file moves HEAD without touching the task file, so the introductions read
  // earlier still hold and the range becomes c2..c3.
  const std::string c3 = commit_file("other\n", "notes.md");
  EXPECT_EQ(find_evidence_start(git_head(dir_.path()), intro, {}, "bbbbbb", std::nullopt),
            EvidenceAvailability::available(c2, c3));
  EXPECT_EQ(find_evidence_start(git_head(dir_.path()), intro, {}, "cccccc", std::nullopt),
            EvidenceAvailability::unavailable("stable ID cccccc was not found in the task file's git history"));
  // An existing range keeps its start, and an unknown start says so even when the ID is known.
  std::unordered_map<std::string, std::optional<std::string>> resolved = {{"v1", c2}, {"bad", std::nullopt}};
  // By its introduction aaaaaa would start at the first commit; the c2 that v1 resolves to wins.
  // The "x" after the dots has no effect, as the end is HEAD again.
  EXPECT_EQ(find_evidence_start(git_head(dir_.path()), intro, resolved, "aaaaaa", "v1..x"),
            EvidenceAvailability::available(c2, c3));
  EXPECT_EQ(find_evidence_start(git_head(dir_.path()), intro, resolved, "bbbbbb", "bad..x"),
            EvidenceAvailability::unavailable("existing evidence start bad is not a commit in this repository"));
  // A start that is absent from the map is reported like one that is present without a commit.
  EXPECT_EQ(find_evidence_start(git_head(dir_.path()), intro, resolved, "bbbbbb", "unknown..x"),
            EvidenceAvailability::unavailable("existing evidence start unknown is not a commit in this repository"));
  // A text without ".." is no existing range.
  EXPECT_EQ(find_evidence_start(git_head(dir_.path()), intro, resolved, "bbbbbb", "nodots"),
            EvidenceAvailability::available(c2, c3));
}

TEST_F(Repo, SubmittedRangeChecks) {
  const std::string c1 = commit_file("- [ ] a <!--t:aaaaaa-->\n");
  const std::string c2 = commit_file("- [x] a <!--t:aaaaaa-->\n");
  EXPECT_TRUE(check_evidence_range(task_, {c1, "HEAD"}));
  EXPECT_TRUE(check_evidence_range(task_, {c1.substr(0, 8), c2}));
  // Only for ranges that must be refused, since error() is read without looking at the result
  // first.
  auto text = [&](const EvidenceRange& r) { return fmt_core_error(check_evidence_range(task_, r).error()); };
  const std::string prefix = "operation would create an invalid task line: ";
  // The two ends are spelled differently but name the same commit, so emptiness is judged on the
  // resolved commits and not on the texts.
  EXPECT_EQ(text({"HEAD", c2}), prefix + "evidence range must not be empty");
  EXPECT_EQ(text({c2, c1}), prefix + "evidence range must end at current HEAD");
  EXPECT_TRUE(text({"nosuch", c2}).starts_with(prefix + "fatal: ")) << text({"nosuch", c2});
}

TEST_F(Repo, OptionLikeEndsAreRefusedBeforeGitRuns) {
  commit_file("- [ ] a <!--t:aaaaaa-->\n");
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);  // any git run would fail as unavailable
  // The texts are gathered while PATH is replaced and compared only after it is restored, so a
  // failed check cannot leave the later tests without git.
  std::vector<std::string> texts;
  for (const EvidenceRange& r : {EvidenceRange{"-n", "HEAD"}, EvidenceRange{"HEAD~1", "--output=x"},
                                 EvidenceRange{"", "HEAD"}}) {
    texts.push_back(fmt_core_error(check_evidence_range(task_, r).error()));
  }
  ::setenv("PATH", saved.c_str(), 1);
  for (const std::string& t : texts) {
    EXPECT_EQ(t, "operation would create an invalid task line: evidence range ends must be commit names");
  }
  // Had git taken "--output=x" as an option, it could have created this file.
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

TEST(Evidence, OutsideARepositoryGitSpeaks) {
  TempDir dir;
  ::setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
  // The ceiling set above keeps git from finding a repository in a folder above the temporary one.
  // Both calls are made before the first ASSERT, so that an early exit cannot leave the variable
  // set.
  auto head = git_head(dir.path());
  auto checked = check_evidence_range(dir.path() / "MIRL.md", {"a", "b"});
  ::unsetenv("GIT_CEILING_DIRECTORIES");
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().message.starts_with("fatal: not a git repository"));
  const auto unavailable = find_evidence_start(head, {}, {}, "aaaaaa", std::nullopt);
  // Git's own words are passed on unchanged as the reason, both here and in the range check below.
  EXPECT_EQ(unavailable, EvidenceAvailability::unavailable(head.error().message));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, head.error().message);
}

TEST(Evidence, BareFileNameRunsInTheCurrentFolder) {
  // A bare name has an empty parent path, which could not serve as a folder to run git in.
  EXPECT_EQ(git_folder_for("MIRL.md"), fs::path("."));
  EXPECT_EQ(git_folder_for("/p/MIRL.md"), fs::path("/p"));
}

}  // namespace
}  // namespace mirl::desktop
