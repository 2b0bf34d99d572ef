#include "mirl/reconcile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "mirl/io.hpp"
#include "mirl/write.hpp"
#include "support/scripted_git.hpp"
#include "util/commit_batch.hpp"
#include "support/temp_dir.hpp"

namespace mirl::reconcile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The three notes are compared whole, so a change of wording in the reconciler has to be matched
// here.
constexpr std::string_view kGitNote = "git evidence check skipped: git unavailable or not a repository";
constexpr std::string_view kShallowNote = "git evidence check skipped: shallow or partial clone has incomplete history";
constexpr std::string_view kNoReviewerNote = "semantic check skipped: no semantic reconciler is configured";

// Seven lines of frontmatter and heading: the first task is line 8.
constexpr std::string_view kHead = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n";

// A parse failure marks the test failed but does not stop it: the caller gets an empty TaskFile
// and carries on.
parse::TaskFile parsed(const std::string& body) {
  auto f = parse::parse_task_file(std::string(kHead) + body);
  EXPECT_TRUE(f) << fmt_core_error(f.error());
  return f ? std::move(*f) : parse::TaskFile{};
}

// The task file arrives already parsed, so root serves only to resolve references and to run git.
// On failure the empty report would satisfy checks that expect no findings, but the EXPECT has
// failed the test by then.
ReconcileReport run(const fs::path& root, const parse::TaskFile& file, bool semantic = false,
                    const SemanticReconciler* reviewer = nullptr, milliseconds timeout = seconds(30)) {
  auto r = reconcile_task_file(ReconcileContext{root, reviewer, timeout}, file, ReconcileOptions{semantic});
  EXPECT_TRUE(r);
  return r ? std::move(*r) : ReconcileReport{};
}

// "code task line detail path" per finding, for compact comparisons.
std::vector<std::string> summary(const std::vector<ReconcileFinding>& fs) {
  std::vector<std::string> out;
  for (const ReconcileFinding& f : fs) {
    std::string s = f.code + " " + f.task_id.value_or("-");
    for (const FindingEvidence& e : f.evidence) {
      // A dash stands for an absent line and an absent path adds nothing, so a finding without
      // evidence is just its code and task, as in "already-done bbbbbb".
      s += " [" + e.category + " " + (e.line ? std::to_string(*e.line) : "-") + " " + e.detail +
           (e.path ? " " + *e.path : "") + "]";
    }
    out.push_back(std::move(s));
  }
  return out;
}

TEST(CommitAnswers, OneAnswerALineAndNoneForTheUnanswered) {
  using Answers = std::vector<std::optional<std::string>>;
  // Five lines against a limit of four: the first gives abc, "missing" and the tree give no
  // answer, ghi survives the stray blanks and the carriage return, and "extra" is past the limit.
  // An empty slot keeps later answers lined up with their questions.
  const std::string out = "abc commit 12\nx^{commit} missing\r\ndef tree 3\n  ghi \t commit 1\r\nextra commit 2\n";
  EXPECT_EQ(util::parse_commit_answers(out, 4), (Answers{"abc", std::nullopt, std::nullopt, "ghi"}));
  // Output that ends early gives a shorter vector, not one padded to the count, so the size has to
  // be checked before indexing by question.
  EXPECT_EQ(util::parse_commit_answers("abc commit 1\n", 3), (Answers{"abc"}));
  EXPECT_EQ(util::parse_commit_answers("", 2), Answers{});
  // The last line counts even without a newline, and the lone invalid byte turns into the
  // three-byte replacement character.
  EXPECT_EQ(util::parse_commit_answers("\xFF commit 1", 1), (Answers{"\xEF\xBF\xBD"}));  // lossy text
}

// Outside any repository: the structural layer alone.
class ReconcileFile : public ::testing::Test {
 protected:
  // Git looks for a repository in parent directories too. The ceiling stops that search at the
  // temporary directory's parent, so a repository higher up cannot change the results.
  void SetUp() override { ::setenv("GIT_CEILING_DIRECTORIES", root_.path().parent_path().c_str(), 1); }
  // The variable belongs to the whole process, so it is cleared before tests that do use a
  // repository.
  void TearDown() override { ::unsetenv("GIT_CEILING_DIRECTORIES"); }
  // Binary mode keeps the bytes as given, which the file with invalid UTF-8 depends on.
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((root_.path() / rel).parent_path());
    std::ofstream(root_.path() / rel, std::ios::binary) << bytes;
  }
  testing::TempDir root_{"mirl-reconcile"};
};

TEST_F(ReconcileFile, NothingToReportOutsideARepository) {
  const ReconcileReport r = run(root_.path(), parsed(""));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.skipped, std::vector<std::string>{std::string(kGitNote)});
}

TEST_F(ReconcileFile, LaterDuplicatesGetFreshIdsThatApply) {
  const parse::TaskFile f = parsed(
      "- [ ] one <!--t:aaaaaa-->\n- [ ] other <!--t:bbbbbb-->\n- [ ] two <!--t:aaaaaa-->\n"
      "- [ ] three <!--t:aaaaaa-->\n");
  const ReconcileReport r = run(root_.path(), f);
  EXPECT_EQ(summary(r.errors), (std::vector<std::string>{"duplicate-id aaaaaa [stable-id 10 aaaaaa]",
                                                         "duplicate-id aaaaaa [stable-id 11 aaaaaa]"}));
  std::set<std::string> fresh;
  for (std::size_t n = 0; n < r.errors.size(); ++n) {
    const ReconcileFinding& d = r.errors[n];
    // ASSERT rather than EXPECT, because the lines below dereference both optionals.
    ASSERT_TRUE(d.fix && d.proposal);
    const auto* edit = std::get_if<write::EditToken>(&*d.fix);
    ASSERT_NE(edit, nullptr);
    const std::string id = std::get<std::string>(*d.proposal);
    EXPECT_GE(id.size(), 6u);
    EXPECT_TRUE(id != "aaaaaa" && id != "bbbbbb") << id;
    // Finding 0 belongs to task 2 and finding 1 to task 3, so the task index is n + 2.
    EXPECT_EQ(edit->task, n + 2);
    EXPECT_EQ(edit->text, "<!--t:" + id + "-->");
    EXPECT_EQ(edit->value, (parse::TokenValue{parse::TokenKind::StableId, id, {}, 0}));
    // Each fix is applied alone to the original file, which still leaves the other duplicate in
    // place. The parse below succeeds regardless, so repeated IDs are a matter for the reconciler
    // and not a parse error.
    fresh.insert(id);
    // The fix is one the editor takes, and it gives the task the proposed ID.
    auto text = write::apply_edit_ops(f, {*d.fix});
    ASSERT_TRUE(text) << fmt_core_error(text.error());
    auto edited = parse::parse_task_file(std::move(*text));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->tasks[n + 2].id, id);
  }
  // The two proposals must differ from each other as well as from the IDs in use, or applying both
  // fixes would create a new duplicate.
  EXPECT_EQ(fresh.size(), 2u);
}

// Once a dependency or a reference names the shared ID, either task could be the one meant, so the
// finding is reported without a fix or proposal. A reference into another file has the same
// effect.
TEST_F(ReconcileFile, DuplicateThatSomethingNamesHasNoFix) {
  for (const std::string naming : {"⛔aaaaaa", "→other.md#aaaaaa"}) {
    const ReconcileReport r =
        run(root_.path(), parsed("- [ ] one <!--t:aaaaaa-->\n- [ ] x " + naming + " <!--t:bbbbbb-->\n"
                                 "- [ ] two <!--t:aaaaaa-->\n"));
    // No other.md exists under the root, so the arrow form adds a dead-reference error after the
    // duplicate. The blocked form names an ID that exists and adds none.
    ASSERT_EQ(r.errors.size(), naming.starts_with("→") ? 2u : 1u) << naming;  // the reference is dead too
    EXPECT_EQ(r.errors[0].code, "duplicate-id");
    EXPECT_FALSE(r.errors[0].fix) << naming;
    EXPECT_FALSE(r.errors[0].proposal) << naming;
  }
}

TEST_F(ReconcileFile, CheckboxesCompletionsAndDependencies) {
  const ReconcileReport r = run(root_.path(), parsed("- [-] x\n"
                                                     "- [x] done, no range <!--t:aaaaaa-->\n"
                                                     "- [x] done, no id\n"
                                                     "- [ ] open orphan ⛔zzzzzz <!--t:bbbbbb-->\n"
                                                     "- [ ] open ⛔aaaaaa ⛔dddddd <!--t:cccccc-->\n"
                                                     "- [x] on open ⛔cccccc ⛔aaaaaa 🔗a..b <!--t:dddddd-->\n"));
  EXPECT_EQ(summary(r.warnings),
            (std::vector<std::string>{
                "nonstandard-checkbox - [source-line 8 - [-] x]",
                "completed-without-evidence aaaaaa [completion-claim 9 task is checked without a Git evidence range]",
                "completed-with-open-dependency dddddd [dependency - cccccc]"}));
  EXPECT_EQ(summary(r.errors), std::vector<std::string>{"orphan-dependency bbbbbb [dependency 11 zzzzzz]"});
  EXPECT_EQ(r.skipped, std::vector<std::string>{std::string(kGitNote)});
}

TEST_F(ReconcileFile, ReferencesResolveInsideTheProjectOnly) {
  put("docs/plan.md", std::string(kHead) + "- [ ] planned <!--t:abc123-->\n");
  // The byte E9 alone is not valid UTF-8. The file lacks zzzzzz, yet the reference to it below
  // yields no finding: a target that cannot be read as text is not called dead.
  put("docs/latin1.md", std::string(kHead) + "- [ ] caf\xE9 <!--t:xxxxxx-->\n");
  testing::TempDir outside("mirl-reconcile-outside");
  std::ofstream(outside.path() / "out.md") << kHead << "- [ ] there <!--t:xxxxxx-->\n";
  // Two links with opposite outcomes: leave.md points out of the project and counts as dead
  // although its target holds xxxxxx, while inside.md points to a file within the root and
  // resolves.
  fs::create_symlink(outside.path() / "out.md", root_.path() / "leave.md");
  fs::create_symlink(root_.path() / "docs" / "plan.md", root_.path() / "inside.md");
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A
  // reconciler that opened it plainly would hang the test.
  ASSERT_EQ(::mkfifo((root_.path() / "pipe.md").c_str(), 0600), 0);
  // This path relies on both temporary directories having the same parent.
  const std::string rel_out = "../" + outside.path().filename().string() + "/out.md";

  // Relative paths are the project's, wherever the process stands.
  const fs::path cwd = fs::current_path();
  // Standing in the outside directory exposes any lookup made against the process's directory
  // instead of the root.
  fs::current_path(outside.path());
  const ReconcileReport r = run(root_.path(), parsed("- [ ] a →docs/plan.md#abc123 <!--t:aaaaaa-->\n"
                                                     "- [ ] b →docs/plan.md#zzzzzz →docs/gone.md#abc123 <!--t:bbbbbb-->\n"
                                                     "- [ ] c →docs/latin1.md#zzzzzz →pipe.md#zzzzzz <!--t:cccccc-->\n"
                                                     "- [ ] d →inside.md#abc123 →docs/#abc123 <!--t:dddddd-->\n"
                                                     "- [ ] e →" + rel_out + "#xxxxxx →leave.md#xxxxxx <!--t:eeeeee-->\n"
                                                     "- [ ] f →/etc/hostname#xxxxxx →" +
                                                     (outside.path() / "out.md").string() + "#xxxxxx <!--t:ffffff-->\n"));
  // Restored before the comparison, since the working directory is shared by the whole process and
  // the outside directory goes away with this test.
  fs::current_path(cwd);
  EXPECT_EQ(summary(r.errors), (std::vector<std::string>{
                                   "dead-reference bbbbbb [reference 9 zzzzzz docs/plan.md]",
                                   "dead-reference bbbbbb [reference 9 abc123 docs/gone.md]",
                                   "dead-reference eeeeee [reference 12 xxxxxx " + rel_out + "]",
                                   "dead-reference eeeeee [reference 12 xxxxxx leave.md]",
                                   "dead-reference ffffff [reference 13 xxxxxx /etc/hostname]",
                                   "dead-reference ffffff [reference 13 xxxxxx " +
                                       (outside.path() / "out.md").string() + "]",
                               }));
}

// A reviewer that keeps what it was given and answers as told.
class TestReviewer : public SemanticReconciler {
 public:
  SemanticReview answer;
  // Mutable because review is const in the interface, yet the test needs to keep the candidates it
  // was passed.
  mutable std::vector<SemanticCandidate> seen;
  SemanticReview review(const parse::TaskFile&, const std::vector<SemanticCandidate>& candidates) const override {
    seen = candidates;
    return answer;
  }
};

TEST_F(ReconcileFile, SemanticNotesFollowTheGitNote) {
  TestReviewer reviewer;
  reviewer.answer.notes = {"model offline", "second"};
  const parse::TaskFile f = parsed("- [ ] open 🔗a..b <!--t:aaaaaa-->\n");
  // With no reviewer configured, both notes appear, the git one first.
  EXPECT_EQ(run(root_.path(), f, true).skipped,
            (std::vector<std::string>{std::string(kGitNote), std::string(kNoReviewerNote)}));
  // Each reviewer note becomes its own entry with the common prefix, in the order given.
  EXPECT_EQ(run(root_.path(), f, true, &reviewer).skipped,
            (std::vector<std::string>{std::string(kGitNote), "semantic check skipped: model offline",
                                      "semantic check skipped: second"}));
  // The notes show that the reviewer did run. It received no candidates, because the range of the
  // open task could not be confirmed without git.
  EXPECT_TRUE(reviewer.seen.empty());
  // With the semantic option off, a configured reviewer leaves no trace in the report.
  EXPECT_EQ(run(root_.path(), f, false, &reviewer).skipped, std::vector<std::string>{std::string(kGitNote)});
}

// ---- against git ----

class ReconcileGit : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // working git.
  void SetUp() override { ASSERT_TRUE(git_.usable()); }
  ReconcileReport check(const std::string& body, bool semantic = false, const SemanticReconciler* reviewer = nullptr,
                        milliseconds timeout = seconds(30)) {
    // Dropping earlier calls leaves only those of this run, so commits and other setup do not
    // disturb the counts.
    git_.clear_calls();
    return run(git_.repo(), parsed(body), semantic, reviewer, timeout);
  }
  // Matches the bare command or the command followed by a space, so counting "diff" would not pick
  // up "diff-tree".
  std::size_t count_calls(std::string_view command) const {
    const auto calls = git_.calls();
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
      return c == command || c.starts_with(std::string(command) + " ");
    }));
  }
  testing::ScriptedGit git_;
};

TEST_F(ReconcileGit, NoCommitsYetIsTheGitNote) {
  const ReconcileReport r = check("- [x] done 🔗a..b <!--t:aaaaaa-->\n");
  // Without commits there is no history to read, so the range a..b is left unjudged instead of
  // being reported as missing.
  EXPECT_EQ(r.skipped, std::vector<std::string>{std::string(kGitNote)});
  EXPECT_TRUE(r.errors.empty());
}

TEST_F(ReconcileGit, FullCloneSkipsNothingAndIncompleteHistoryIsNoted) {
  git_.commit("a.txt", "a\n");
  git_.commit("a.txt", "b\n");
  const std::string body = "- [x] done 🔗nosuch..HEAD <!--t:aaaaaa-->\n";
  ReconcileReport r = check(body);
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(summary(r.errors), std::vector<std::string>{"evidence-missing aaaaaa [commit-range - nosuch..HEAD]"});

  // Inside the metadata folder the work-tree test prints false and exits 0.
  EXPECT_EQ(git_.git({"rev-parse", "--is-inside-work-tree"}, git_.repo() / ".git"), "false");
  // The same missing range is still found from inside the metadata folder, so the check has to go
  // by whether git succeeds and not by the word it prints.
  auto inside = reconcile_task_file(ReconcileContext{git_.repo() / ".git"}, parsed(body), {});
  ASSERT_TRUE(inside);
  EXPECT_TRUE(inside->skipped.empty());
  EXPECT_EQ(inside->errors.size(), 1u);

  const fs::path shallow = git_.scratch() / "shallow";
  ASSERT_EQ(git_.git({"clone", "-q", "--depth", "1", "file://" + git_.repo().string(), shallow.string()}, git_.scratch()),
            "");
  ASSERT_EQ(git_.git({"rev-parse", "--is-shallow-repository"}, shallow), "true");
  r = run(shallow, parsed(body));
  // In a shallow clone an absent commit may just lie beyond the cut, so nosuch is not reported as
  // missing.
  EXPECT_EQ(r.skipped, std::vector<std::string>{std::string(kShallowNote)});
  EXPECT_TRUE(r.errors.empty());

  // This setting alone makes the full repository count as a partial clone; no object is actually
  // absent.
  git_.git({"config", "remote.origin.promisor", "true"});
  git_.clear_calls();
  r = check(body, true);
  EXPECT_EQ(r.skipped, (std::vector<std::string>{std::string(kShallowNote), std::string(kNoReviewerNote)}));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(count_calls("log"), 1u);  // read all the same
  // With incomplete history the answers could not be used, so the existence batch is not started.
  EXPECT_EQ(count_calls("cat-file"), 0u);
}

TEST_F(ReconcileGit, MissingEnds) {
  const std::string c1 = git_.commit("a.txt", "a\n");
  const std::string c2 = git_.commit("a.txt", "b\n");
  git_.git({"revert", "--no-edit", c2});
  // History is c1, c2 and the revert of c2, so HEAD~9 reaches past the root. A missing end settles
  // its range: cccccc is not also reported as reverted, and dddddd is reported for its first range
  // only.
  const ReconcileReport r = check("- [x] a 🔗nosuch.." + c1 + " <!--t:aaaaaa-->\n" +  // TO a commit
                                  "- [x] b 🔗nosuch..HEAD~9 <!--t:bbbbbb-->\n" +      // both missing: one finding
                                  "- [x] c 🔗nosuch.." + c2 + " <!--t:cccccc-->\n" +  // TO reverted: not looked at
                                  "- [x] d 🔗" + c1 + "..nosuch 🔗" + c1 + "..HEAD <!--t:dddddd-->\n");
  EXPECT_EQ(summary(r.errors), (std::vector<std::string>{
                                   "evidence-missing aaaaaa [commit-range - nosuch.." + c1 + "]",
                                   "evidence-missing bbbbbb [commit-range - nosuch..HEAD~9]",
                                   "evidence-missing cccccc [commit-range - nosuch.." + c2 + "]",
                                   "evidence-missing dddddd [commit-range - " + c1 + "..nosuch]",
                               }));
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_TRUE(r.skipped.empty());
}

TEST_F(ReconcileGit, EndsThatReadAsOptionsNeverReachGit) {
  git_.commit("a.txt", "a\n");
  const ReconcileReport r =
      check("- [ ] a 🔗-n..HEAD <!--t:aaaaaa-->\n- [ ] b 🔗--output=x..HEAD <!--t:bbbbbb-->\n"
            "- [ ] c 🔗HEAD..--output=y <!--t:cccccc-->\n");
  EXPECT_EQ(summary(r.errors), (std::vector<std::string>{"evidence-missing aaaaaa [commit-range - -n..HEAD]",
                                                         "evidence-missing bbbbbb [commit-range - --output=x..HEAD]",
                                                         "evidence-missing cccccc [commit-range - HEAD..--output=y]"}));
  // Every recorded call is split into words, so an option-like end would be noticed in any
  // position, not just as the first argument.
  for (const std::string& call : git_.calls()) {
    std::stringstream words(call);
    for (std::string w; words >> w;) EXPECT_TRUE(w != "-n" && !w.starts_with("--output")) << call;
  }
  // HEAD occurs in three ranges but is asked once, and the ends starting with a dash are not even
  // written to the batch input.
  EXPECT_EQ(git_.batch_input(), "HEAD^{commit}\n");
  // Had git taken --output=x as an option, it could have created this file.
  EXPECT_FALSE(fs::exists(git_.repo() / "x"));
  EXPECT_FALSE(fs::exists(git_.repo() / "y"));
  EXPECT_FALSE(git_commit_exists(git_.repo(), "--output=z"));
  EXPECT_FALSE(fs::exists(git_.repo() / "z"));
}

TEST_F(ReconcileGit, RevertedEndsAndCandidates) {
  git_.commit("base.txt", "0\n");
  const std::string c1 = git_.commit("a.txt", "a\n");
  const std::string c2 = git_.commit("a b.txt", "b\n");
  const std::string c3 = git_.commit("c.txt", "c\n");
  git_.git({"revert", "--no-edit", c2});
  // Taken before the large commit is added, so head names the revert itself.
  const std::string head = git_.git({"rev-parse", "HEAD"});
  // The newest commit's message is large, so the revert sits megabytes into the log.
  const fs::path big = git_.scratch() / "message";
  // 3 << 20 is 3145728 bytes of body. The log reader has to get through all of it, and past the
  // invalid byte, to reach the revert of c2.
  std::ofstream(big) << "big \xFF\n\n" << std::string(3u << 20, 'x') << "\n";  // not UTF-8 either
  git_.git({"commit", "-q", "--allow-empty", "-F", big.string()});
  // The revert message carries the full hash, so matching this eight-digit form requires resolving
  // it first or comparing by prefix.
  const std::string short2 = c2.substr(0, 8);
  TestReviewer reviewer;
  const ReconcileReport r = check("- [x] a 🔗" + short2 + "..HEAD <!--t:aaaaaa-->\n" +  // FROM reverted
                                      "- [ ] b 🔗" + c1 + ".." + short2 + " <!--t:bbbbbb-->\n" +  // TO reverted
                                      "- [ ] c 🔗" + c1 + ".." + c3 + " <!--t:cccccc-->\n" +  // holds, open
                                      "- [x] d 🔗" + c1 + ".." + c3 + " <!--t:dddddd-->\n" +  // holds, done
                                      "- [ ] e 🔗" + c3 + ".." + head + " <!--t:eeeeee-->\n",
                                  true, &reviewer);
  // A reverted end is an error whichever side it is on and whether or not the task is checked.
  EXPECT_EQ(summary(r.errors), (std::vector<std::string>{
                                   "evidence-reverted aaaaaa [commit-range - " + short2 + "..HEAD]",
                                   "evidence-reverted bbbbbb [commit-range - " + c1 + ".." + short2 + "]",
                               }));
  ASSERT_EQ(reviewer.seen.size(), 2u);
  // The files include what FROM itself changed: a.txt came in with c1 and would be missing from a
  // plain diff of c1 against c3, so the comparison starts at c1's parent. A space sorts before a
  // dot, which puts "a b.txt" first.
  EXPECT_EQ(reviewer.seen[0],
            (SemanticCandidate{"cccccc", "c",
                               {{std::nullopt, "commit-range", c1 + ".." + c3, std::nullopt},
                                {std::nullopt, "changed-file", "a b.txt", "a b.txt"},
                                {std::nullopt, "changed-file", "a.txt", "a.txt"},
                                {std::nullopt, "changed-file", "c.txt", "c.txt"}}}));
  // Counting from c3's parent, the tree has "a b.txt" but not c.txt; at head it is the other way
  // round. Both count as changed, a deletion as much as an addition.
  ASSERT_EQ(reviewer.seen[1].evidence.size(), 3u);  // the revert took "a b.txt" away again
  EXPECT_EQ(reviewer.seen[1].evidence[1].detail, "a b.txt");
  EXPECT_EQ(reviewer.seen[1].evidence[2].detail, "c.txt");
  EXPECT_EQ(count_calls("cat-file"), 1u);
  // Only the two open tasks with sound ranges need a file list. The checked dddddd has the same
  // range as cccccc but is no candidate.
  EXPECT_EQ(count_calls("diff"), 2u);
  EXPECT_EQ(count_calls("log"), 1u);
}

TEST_F(ReconcileGit, VerdictsBecomeWarnings) {
  const std::string c1 = git_.commit("a.txt", "a\n");
  TestReviewer reviewer;
  const FindingEvidence cited{std::nullopt, "changed-file", "a.txt", "a.txt"};
  reviewer.answer.notes = {"partial look"};
  // The four verdicts cover an open task judged done, a task already checked, an ID not in the
  // file, and a verdict that does not claim completion.
  reviewer.answer.verdicts = {{"aaaaaa", "looks-done", {cited}, true},
                              {"bbbbbb", "already-done", {}, true},
                              {"zzzzzz", "unknown-task", {cited, cited}, true},
                              {"aaaaaa", "not-done", {}, false}};
  const ReconcileReport r =
      check("- [ ] open 🔗" + c1 + ".." + c1 + " <!--t:aaaaaa-->\n- [x] closed 🔗" + c1 + ".." + c1 + " <!--t:bbbbbb-->\n",
            true, &reviewer);
  EXPECT_EQ(r.skipped, std::vector<std::string>{"semantic check skipped: partial look"});
  ASSERT_EQ(r.warnings.size(), 4u);
  // Verdicts keep their order and are not merged: aaaaaa appears twice, and the repeated evidence
  // of zzzzzz stays repeated.
  EXPECT_EQ(summary(r.warnings),
            (std::vector<std::string>{"looks-done aaaaaa [changed-file - a.txt a.txt]", "already-done bbbbbb",
                                      "unknown-task zzzzzz [changed-file - a.txt a.txt] [changed-file - a.txt a.txt]",
                                      "not-done aaaaaa"}));
  // Only this verdict gets both parts, since its task exists and is still open.
  ASSERT_TRUE(r.warnings[0].proposal && r.warnings[0].fix);
  EXPECT_TRUE(std::holds_alternative<CompletedState>(*r.warnings[0].proposal));
  const auto* tick = std::get_if<write::EditCheckbox>(&*r.warnings[0].fix);
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->task, 0u);
  EXPECT_TRUE(tick->completed);
  // bbbbbb is checked already, so there is no change to propose.
  EXPECT_FALSE(r.warnings[1].proposal || r.warnings[1].fix);
  ASSERT_TRUE(r.warnings[2].proposal);
  EXPECT_TRUE(std::holds_alternative<CompletedState>(*r.warnings[2].proposal));
  // The proposal stands, but an edit needs a task index and zzzzzz has none.
  EXPECT_FALSE(r.warnings[2].fix);
  EXPECT_FALSE(r.warnings[3].proposal || r.warnings[3].fix);
  ASSERT_EQ(reviewer.seen.size(), 1u);
  EXPECT_EQ(reviewer.seen[0].evidence.size(), 1u);  // the root has no parent: a failed diff, the range alone
}

TEST_F(ReconcileGit, FortyRangesAskOneBatch) {
  git_.commit("a.txt", "a\n");
  std::string body;
  for (int k = 0; k < 40; ++k) {
    // Even k starts at HEAD, which exists; odd k starts at HEAD~1, which does not, as there is one
    // commit. TO is missing every time, and a range with both ends missing still gives one
    // finding, so 40 tasks give 40 errors.
    body += "- [x] t" + std::to_string(k) + " 🔗HEAD~" + std::to_string(k % 2) + "..miss" + std::to_string(k) +
            " <!--t:" + std::to_string(100000 + k) + "-->\n";
  }
  const ReconcileReport r = check(body);
  EXPECT_EQ(r.errors.size(), 40u);
  EXPECT_EQ(count_calls("cat-file"), 1u);
  EXPECT_EQ(git_.calls().size(), 5u);  // work tree, shallow, promisor, log, the batch
}

TEST_F(ReconcileGit, AHungGitTimesOut) {
  git_.commit("a.txt", "a\n");
  git_.slow("log", true);
  const auto start = steady_clock::now();
  const ReconcileReport r = check("- [x] a 🔗HEAD..HEAD <!--t:aaaaaa-->\n", false, nullptr, milliseconds(500));
  const auto took = steady_clock::now() - start;
  // A log that runs out of time is treated like an unavailable git: the note appears and the range
  // is not judged.
  EXPECT_EQ(r.skipped, std::vector<std::string>{std::string(kGitNote)});
  EXPECT_GE(took, milliseconds(500));
  EXPECT_LT(took, seconds(20));  // the stand-in would sleep 30 s

  git_.slow("log", false);
  git_.slow("cat-file", true);
  const ReconcileReport missing = check("- [x] a 🔗HEAD..HEAD <!--t:aaaaaa-->\n", false, nullptr, milliseconds(500));
  // Here the log succeeds and only the batch times out. An end without an answer counts as
  // missing, so even HEAD is reported and no note is added.
  EXPECT_TRUE(missing.skipped.empty());
  EXPECT_EQ(summary(missing.errors), std::vector<std::string>{"evidence-missing aaaaaa [commit-range - HEAD..HEAD]"});
}

TEST_F(ReconcileGit, BatchAndSingleExistenceAgree) {
  git_.commit("MIRL.md", "one\n");
  git_.commit("MIRL.md", "two\n");
  const std::string head = git_.commit("MIRL.md", "three\n");
  git_.git({"tag", "light"});
  // An annotated tag is an object of its own that leads to the commit, while the light tag names
  // the commit directly. Both must count as existing commits.
  git_.git({"tag", "-a", "-m", "annotated", "heavy"});
  // The tree and the blob are real objects but not commits, so existence alone must not be enough.
  const std::string tree = git_.git({"rev-parse", "HEAD^{tree}"});
  const std::string blob = git_.git({"rev-parse", "HEAD:MIRL.md"});
  // Enough objects that two share their first four hex digits.
  std::vector<std::string> args = {"hash-object", "-w", "--"};
  // Four hex digits allow 65536 prefixes, and 1500 objects form about 1.1 million pairs, so around
  // 17 shared prefixes are to be expected.
  for (int k = 0; k < 1500; ++k) {
    const fs::path p = git_.scratch() / ("blob" + std::to_string(k));
    std::ofstream(p) << k << "\n";
    args.push_back(p.string());
  }
  std::map<std::string, std::string> by_prefix;
  std::string ambiguous;
  std::stringstream oids(git_.git(args));
  for (std::string oid; ambiguous.empty() && std::getline(oids, oid);) {
    // emplace reports false when the prefix is already taken, which marks the first collision and
    // ends the loop.
    if (!by_prefix.emplace(oid.substr(0, 4), oid).second) ambiguous = oid.substr(0, 4);
  }
  ASSERT_FALSE(ambiguous.empty());
  const std::vector<std::string> revisions = {head, head.substr(0, 7), ambiguous, "light", "heavy", tree, blob,
                                              "HEAD~2", "HEAD:MIRL.md", "unknown", "HEAD~3", "-n", ""};
  git_.clear_calls();
  const std::vector<bool> batch = git_commits_exist(git_.repo(), revisions);
  // Thirteen revisions cost one git process, the option-like and the empty one included.
  EXPECT_EQ(git_.calls().size(), 1u);
  ASSERT_EQ(batch.size(), revisions.size());
  for (std::size_t k = 0; k < revisions.size(); ++k) {
    // The one-by-one check is the reference here, so both ways must change together if the meaning
    // of existence changes.
    EXPECT_EQ(batch[k], git_commit_exists(git_.repo(), revisions[k])) << revisions[k];
  }
  const std::vector<bool> expected = {true, true, false, true, true, false, false, true, false, false, false, false, false};
  for (std::size_t k = 0; k < revisions.size(); ++k) {
    // The ambiguous prefix is held only to agreement between the two ways, not to the fixed table.
    if (revisions[k] != ambiguous) {
      EXPECT_EQ(batch[k], expected[k]) << revisions[k];
    }
  }
}

}  // namespace
}  // namespace mirl::reconcile
