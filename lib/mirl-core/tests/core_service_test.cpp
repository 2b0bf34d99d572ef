// The core board service's cache of git facts, seen through the git calls a
// board build makes.
#include <gtest/gtest.h>

#include <fstream>

#include "mirl/clock.hpp"
#include "mirl/desktop.hpp"
#include "mirl/io.hpp"
#include "mirl/loading.hpp"
#include "support/scripted_git.hpp"
#include "support/temp_dir.hpp"

namespace mirl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::string_view kHead = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n";

// Gives each test its own repository and one service whose cache lasts through the test. The tests
// compare the git commands run by a board build: an empty list means the answer came from the
// cache, and a log with a range means just the newer commits were read.
class CoreServiceGit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(git_.usable());
    root_ = fs::canonical(git_.repo());
    service_ = fresh_service();
  }
  // A service from here shares no cache with service_, which makes it the cold reference for the
  // same repository.
  static CoreService fresh_service() {
    CoreService s = core_service_new(seconds(2), std::make_shared<FakeClock>(year{2026} / 3 / 10));
    s.git_timeout = seconds(30);
    return s;
  }
  // The kHead prefix goes in front of whatever is passed, whatever the file. The returned commit
  // ID is what the tests look for in log ranges and evidence.
  std::string commit(const std::string& file, const std::string& tasks) {
    return git_.commit(file, std::string(kHead) + tasks);
  }
  // The board of `file` as it is on disk through `service`; the commands of
  // the git calls it made, HEAD reads left out.
  std::vector<std::string> build(const CoreService& service, const std::string& file = "MIRL.md",
                                 SourceBoard* out = nullptr) {
    // Clearing first keeps the commits and other setup calls of the test out of the result. `out`
    // is written just when the board was built, so after a failure it still holds the previous
    // board.
    git_.clear_calls();
    auto loaded = io::load_task_file(root_ / file);
    EXPECT_TRUE(loaded) << fmt_core_error(loaded.error());
    if (!loaded) return {};
    auto board = snapshot_source(service, root_ / file, *loaded);
    EXPECT_TRUE(board) << fmt_core_error(board.error());
    if (out && board) *out = std::move(*board);
    return commands();
  }
  // Also refills logs_ with the full text of the log calls, so log_has_range speaks of the latest
  // build alone.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    logs_.clear();
    for (const std::string& call : git_.calls()) {
      if (call.starts_with("rev-parse")) continue;
      out.push_back(call.substr(0, call.find(' ')));
      if (call.starts_with("log")) logs_.push_back(call);
    }
    return out;
  }
  // Also false when there is no k-th log. It proves a whole read just beside a check that the log
  // was made.
  bool log_has_range(std::size_t k) const { return k < logs_.size() && logs_[k].find("..") != std::string::npos; }

  testing::ScriptedGit git_;
  fs::path root_;
  CoreService service_;
  std::vector<std::string> logs_;
};

using Calls = std::vector<std::string>;

TEST_F(CoreServiceGit, CopiesShareOneCache) {
  commit("MIRL.md", "- [ ] a <!--t:aaaaaa-->\n");
  project::DesktopCore core = project::new_desktop_core(service_);
  core.root = root_;
  git_.clear_calls();
  // This load fills the cache with a single log. The copy taken from core.context below must find
  // that result, although it is a separate record.
  auto snap = project::load_project_snapshot(core, std::nullopt);
  ASSERT_TRUE(snap) << fmt_core_error(snap.error());
  EXPECT_EQ(commands(), Calls{"log"});
  CoreService copy = core.context;  // another copy of the record the desktop holds
  EXPECT_EQ(build(copy), Calls{});  // HEAD unchanged: no history read
  EXPECT_EQ(build(fresh_service()), Calls{"log"});  // a record of its own starts empty
}

// A board of another task file starts the cache again: the first file's
// board, shown again, answers as a fresh one would, its whole history at
// this HEAD taken from the walk already made rather than read again.
TEST_F(CoreServiceGit, AnotherFileStartsTheCacheAgain) {
  const std::string c1 = commit("A.md", "- [ ] a <!--t:aaaaaa-->\n");
  commit("B.md", "- [ ] b <!--t:bbbbbb-->\n");
  EXPECT_EQ(build(service_, "A.md"), Calls{"log"});
  EXPECT_FALSE(log_has_range(0));
  EXPECT_EQ(build(service_, "A.md"), Calls{});
  EXPECT_EQ(build(service_, "B.md"), Calls{"log"});
  EXPECT_FALSE(log_has_range(0));
  SourceBoard again, fresh;
  EXPECT_EQ(build(service_, "A.md", &again), Calls{});
  EXPECT_EQ(build(fresh_service(), "A.md", &fresh), Calls{"log"});
  EXPECT_EQ(again.tasks, fresh.tasks);
  EXPECT_EQ(again.tasks[0].evidence_availability.status, EvidenceAvailability::Status::Available);

  const std::string c3 = commit("A.md", "- [ ] a <!--t:aaaaaa-->\n- [ ] c <!--t:cccccc-->\n");
  // HEAD~1 is now the commit of B.md, the HEAD at which the cache was last used, so the next log
  // has to start there.
  const std::string b_head = git_.git({"rev-parse", "HEAD~1"});
  SourceBoard board;
  EXPECT_EQ(build(service_, "A.md", &board), Calls{"log"});
  ASSERT_TRUE(log_has_range(0));
  EXPECT_NE(logs_[0].find(b_head + ".." + c3), std::string::npos) << logs_[0];
  // c1 lies outside the range just read. That it is still the start shows the new commits were
  // added to the earlier walk.
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::available(c1, c3));
}

TEST_F(CoreServiceGit, RewrittenHistoryIsReadWhole) {
  const std::string old = commit("MIRL.md", "- [ ] a <!--t:aaaaaa-->\n");
  EXPECT_EQ(build(service_), Calls{"log"});
  // Amend the cached HEAD away and prune it.
  std::ofstream(root_ / "MIRL.md", std::ios::app) << "- [ ] also <!--t:eeeeee-->\n";
  git_.git({"commit", "-q", "-a", "--amend", "-m", "amended"});
  const std::string amended = git_.git({"rev-parse", "HEAD"});
  // The reflog still refers to the amended-away commit and would keep it from being pruned, so it
  // has to be expired before gc runs.
  git_.git({"reflog", "expire", "--expire=now", "--all"});
  git_.git({"gc", "-q", "--prune=now"});
  ASSERT_TRUE(git_.git({"cat-file", "-t", old}).starts_with("ERROR")) << "still there: " << old;
  const std::string head =
      commit("MIRL.md", "- [ ] a <!--t:aaaaaa-->\n- [ ] also <!--t:eeeeee-->\n- [ ] b <!--t:bbbbbb-->\n");

  SourceBoard board;
  // The first log asks for the range from the cached HEAD, which no longer exists. When that
  // fails, a second log without a range reads the whole history.
  EXPECT_EQ(build(service_, "MIRL.md", &board), (Calls{"log", "log"}));
  EXPECT_NE(logs_[0].find(old + ".." + head), std::string::npos) << logs_[0];
  EXPECT_FALSE(log_has_range(1)) << logs_[1];
  // The old commit of a is forgotten, not kept as the first one seen.
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::available(amended, head));
  EXPECT_EQ(board.tasks[1].evidence_availability, EvidenceAvailability::available(amended, head));
}

TEST_F(CoreServiceGit, AStartThatNamedNothingStaysSoUntilTheCacheStartsAgain) {
  const std::string unavailable = "existing evidence start later is not a commit in this repository";
  commit("MIRL.md", "- [ ] a 🔗later..HEAD <!--t:aaaaaa-->\n");
  SourceBoard board;
  // The task names its own evidence start, so the build looks up that name and needs no log.
  EXPECT_EQ(build(service_, "MIRL.md", &board), Calls{"cat-file"});
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::unavailable(unavailable));

  git_.git({"tag", "later"});
  const std::string tagged = git_.git({"rev-parse", "later"});
  // Moves HEAD without touching the task file. The next build makes no calls, so neither the new
  // tag nor a new HEAD makes the service look up the name again.
  const std::string head = commit("other.txt", "moves HEAD\n");
  EXPECT_EQ(build(service_, "MIRL.md", &board), Calls{});
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::unavailable(unavailable));

  EXPECT_EQ(build(fresh_service(), "MIRL.md", &board), Calls{"cat-file"});
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::available(tagged, head));
}

TEST_F(CoreServiceGit, NoGitOnPathBuildsTheBoardAndKeepsTheCache) {
  const std::string c1 = commit("MIRL.md", "- [ ] a <!--t:aaaaaa-->\n");
  const std::string head = commit("MIRL.md", "- [ ] a <!--t:aaaaaa-->\n- [ ] b 🔗" + c1 + "..HEAD <!--t:bbbbbb-->\n");
  SourceBoard board;
  // Task a has no link, so its start comes from the log; task b names c1, which cat-file checks.
  EXPECT_EQ(build(service_, "MIRL.md", &board), (Calls{"log", "cat-file"}));
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::available(c1, head));

  testing::TempDir empty("mirl-no-git");
  // Copied into a string because the setenv below may invalidate the pointer. The checks inside
  // build do not end the test, so PATH is restored before the ASSERT further down.
  const std::string with_git = std::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_EQ(build(service_, "MIRL.md", &board), Calls{});
  ::setenv("PATH", with_git.c_str(), 1);
  // Both tasks must still be on the board: a missing git changes their evidence, not whether the
  // board is built.
  ASSERT_EQ(board.tasks.size(), 2u);
  for (const BoardTask& t : board.tasks) {
    EXPECT_TRUE(t.evidence_availability.reason.starts_with("git is unavailable: ")) << t.evidence_availability.reason;
  }

  EXPECT_EQ(build(service_, "MIRL.md", &board), Calls{});  // what was known is still known
  // The failed build must not have overwritten the cache: with PATH back and HEAD unchanged, the
  // earlier answers return without a git call.
  EXPECT_EQ(board.tasks[0].evidence_availability, EvidenceAvailability::available(c1, head));
  EXPECT_EQ(board.tasks[1].evidence_availability, EvidenceAvailability::available(c1, head));
}

}  // namespace
}  // namespace mirl::desktop
