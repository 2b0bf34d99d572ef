/*
 * Applies intents to a small board in a scratch folder and compares the bytes left on disk, the
 * journal of restore points and the wording of refusals. A test puts a text, calls
 * apply_intent_to_source or a wrapper around it, and reads the file again; a .mirl folder that
 * does not exist proves that nothing was recorded. A fake clock fixes the date written into
 * failure marks. A write hook lets a test change the file between the trial edit and the check
 * that follows it, and must be cleared before the next test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/write_hooks.hpp"
#include "mirl/desktop.hpp"
#include "mirl/history.hpp"
#include "mirl/io.hpp"
#include "mirl/loading.hpp"
#include "support/scratch_tree.hpp"
#include "support/error_text.hpp"

namespace mirl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using I = DesktopIntent;
using testing::read_text;

constexpr std::string_view kHead =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n";
// The same columns under the strict policy, where a task needs a note to become done.
constexpr std::string_view kStrictHead =
    "---\nmirl-spec: 1\ncompletion-policy: strict\ncolumns:\n  - {id: todo, name: Todo}\n"
    "  - {id: done, name: Done, type: done}\n---\n\n";

// These pieces are whole lines with their line breaks, so an expected column is made by
// reordering, dropping or replacing them.
const std::string kAlpha = "- [ ] alpha !2 <!--t:aaaaaa-->\n";
// Two spaces of indent make this a child of alpha: it travels with alpha in a move and is reached
// by a subtree priority.
const std::string kChild = "  - [ ] child ◐30 <!--t:bbbbbb-->\n";
const std::string kDelta = "- [ ] delta ⚠2025-02-02 <!--t:eeeeee-->\n";
// Two priorities on one line, so that setting or clearing one has to deal with both.
const std::string kBeta = "- [ ] beta !1 !3 <!--t:cccccc-->\n";
const std::string kBetaNote = "      ↳ beta note <!--n:cccccc-->\n";
const std::string kGamma = "- [x] gamma <!--t:dddddd-->\n";
const std::string kGammaNote = "      ↳ shipped <!--n:dddddd-->\n";

std::string board(const std::string& todo, const std::string& done, std::string_view head = kHead) {
  return std::string(head) + "## Todo\n\n" + todo + "\n## Done\n\n" + done;
}
const std::string kTodo = kAlpha + kChild + kDelta + kBeta + kBetaNote;
const std::string kDone = kGamma + kGammaNote;
const std::string kFixture = board(kTodo, kDone);

// Expects bare line feeds: a text that already has carriage returns would get them doubled.
std::string crlf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would match forever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

using mirl::testing::message;

class Intents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The failure rows expect this date, written as ⚠2025-03-01.
    clock_ = std::make_shared<FakeClock>(year{2025} / 3 / 1);
    // The lock wait given here comes back in the message of the timeout test, as 2000ms.
    context_ = core_service_new(milliseconds(2000), clock_);
    path_ = tree_ / "MIRL.md";
    context_.current_path = path_;
  }
  // The hooks capture locals of their test by reference, so one left in place could run later on
  // variables that are gone.
  void TearDown() override { set_write_hook({}); }

  void put(std::string_view text) { tree_.write("MIRL.md", text); }
  std::vector<history::HistoryEntry> journal() {
    auto h = history::read_history_index(history::history_dir_for(path_));
    EXPECT_TRUE(h);
    // A failed read is reported above and then gives an empty list, so callers can go on without
    // touching an absent value.
    return h ? *h : std::vector<history::HistoryEntry>{};
  }
  fs::file_time_type mtime() { return fs::last_write_time(path_); }

  testing::ScratchTree tree_;
  std::shared_ptr<FakeClock> clock_;
  CoreService context_;
  fs::path path_;
};

// Both columns are spelled out for each intent, so a change in the column that should stay
// untouched fails the row too.
struct Golden {
  std::string name;
  I intent;
  std::string todo;  // "{ID}" stands for the new task's ID
  std::string done;
  std::string op;
};

std::vector<Golden> golden_rows() {
  const std::string todo_rest = kChild + kDelta + kBeta + kBetaNote;
  // A token changes in place if the line has one and otherwise goes behind the ID marker: child's
  // ◐30 becomes ◐99 where it stands, while alpha gets ◐40 at its end. Completing drops the old
  // note, progress and failure mark but keeps priorities; reopening keeps the note unless a new
  // one is given. A note is indented six spaces more than its task, so child's note has eight. A
  // moved task takes its children and note along, and a move into Done ticks its box.
  return {
      {"add", I{I::AddTask{"  new one", "todo"}}, kTodo + "- [ ]   new one <!--t:{ID}-->\n", kDone, "board-add"},
      {"complete_drops_note", I{I::SetCompleted{"cccccc", true, {}, {}}},
       kAlpha + kChild + kDelta + "- [x] beta !1 !3 <!--t:cccccc-->\n", kDone, "board-done"},
      {"complete_with_note_drops_progress", I{I::SetCompleted{"bbbbbb", true, "ok", {}}},
       kAlpha + "  - [x] child <!--t:bbbbbb-->\n        ↳ ok <!--n:bbbbbb-->\n" + kDelta + kBeta + kBetaNote, kDone,
       "board-done"},
      {"complete_drops_failed", I{I::SetCompleted{"eeeeee", true, {}, {}}},
       kAlpha + kChild + "- [x] delta <!--t:eeeeee-->\n" + kBeta + kBetaNote, kDone, "board-done"},
      {"reopen_keeps_note", I{I::SetCompleted{"dddddd", false, {}, {}}}, kTodo,
       "- [ ] gamma <!--t:dddddd-->\n" + kGammaNote, "board-undone"},
      {"reopen_with_note", I{I::SetCompleted{"dddddd", false, "again", {}}}, kTodo,
       "- [ ] gamma <!--t:dddddd-->\n      ↳ again <!--n:dddddd-->\n", "board-undone"},
      {"partial", I{I::SetPartial{"aaaaaa", 40, "half"}},
       "- [ ] alpha !2 <!--t:aaaaaa--> ◐40\n      ↳ half <!--n:aaaaaa-->\n" + todo_rest, kDone, "board-partial"},
      {"partial_overwrites", I{I::SetPartial{"bbbbbb", 99, "most"}},
       kAlpha + "  - [ ] child ◐99 <!--t:bbbbbb-->\n        ↳ most <!--n:bbbbbb-->\n" + kDelta + kBeta + kBetaNote,
       kDone, "board-partial"},
      {"failed", I{I::SetFailed{"aaaaaa", "broke"}},
       "- [ ] alpha !2 <!--t:aaaaaa--> ⚠2025-03-01\n      ↳ broke <!--n:aaaaaa-->\n" + todo_rest, kDone,
       "board-fail"},
      {"body", I{I::SetBody{"aaaaaa", "  alpha renamed "}}, "- [ ] alpha renamed !2 <!--t:aaaaaa-->\n" + todo_rest,
       kDone, "board-edit"},
      {"priority_task", I{I::SetPriority{"aaaaaa", 4, PriorityScope::Task}},
       "- [ ] alpha !4 <!--t:aaaaaa-->\n" + todo_rest, kDone, "board-priority"},
      {"priority_subtree", I{I::SetPriority{"aaaaaa", 1, PriorityScope::Subtree}},
       "- [ ] alpha !1 <!--t:aaaaaa-->\n  - [ ] child ◐30 <!--t:bbbbbb--> !1\n" + kDelta + kBeta + kBetaNote, kDone,
       "board-priority"},
      {"priority_clear", I{I::SetPriority{"cccccc", std::nullopt, PriorityScope::Task}},
       kAlpha + kChild + kDelta + "- [ ] beta <!--t:cccccc-->\n" + kBetaNote, kDone, "board-priority"},
      {"priority_two_become_one", I{I::SetPriority{"cccccc", 2, PriorityScope::Task}},
       kAlpha + kChild + kDelta + "- [ ] beta !2 <!--t:cccccc-->\n" + kBetaNote, kDone, "board-priority"},
      {"move_column_start", I{I::MoveTask{"cccccc", "todo", {MoveTarget::ColumnStart{}}, {}, {}}},
       kBeta + kBetaNote + kAlpha + kChild + kDelta, kDone, "board-move"},
      {"move_column_end", I{I::MoveTask{"aaaaaa", "todo", {MoveTarget::ColumnEnd{}}, "  ", {}}},
       kDelta + kBeta + kBetaNote + kAlpha + kChild, kDone, "board-move"},
      {"move_before", I{I::MoveTask{"cccccc", "todo", {MoveTarget::Before{"eeeeee"}}, {}, {}}},
       kAlpha + kChild + kBeta + kBetaNote + kDelta, kDone, "board-move"},
      {"move_after", I{I::MoveTask{"aaaaaa", "todo", {MoveTarget::After{"cccccc"}}, {}, {}}},
       kDelta + kBeta + kBetaNote + kAlpha + kChild, kDone, "board-move"},
      {"move_into_done", I{I::MoveTask{"cccccc", "done", {MoveTarget::ColumnEnd{}}, "landed", {}}},
       kAlpha + kChild + kDelta, kDone + "- [x] beta !1 !3 <!--t:cccccc-->\n      ↳ landed <!--n:cccccc-->\n",
       "board-move"},
  };
}

class GoldenIntents : public Intents, public ::testing::WithParamInterface<bool> {};

TEST_P(GoldenIntents, EachIntentGivesItsTextAndOneRestorePoint) {
  const bool use_crlf = GetParam();
  // Input and expectation are converted alike, so lines the edit adds to a CRLF file must end in
  // CRLF as well.
  auto ending = [&](const std::string& s) { return use_crlf ? crlf(s) : s; };
  for (const Golden& row : golden_rows()) {
    SCOPED_TRACE(row.name);
    const std::string before = ending(kFixture);
    put(before);
    // Drops the journal of the row before, so that one entry below means one restore point for
    // this intent.
    fs::remove_all(tree_ / ".mirl");
    auto r = apply_intent_to_source(context_, row.intent);
    ASSERT_TRUE(r) << message(r.error());
    std::string expected = ending(board(row.todo, row.done));
    if (std::holds_alternative<I::AddTask>(row.intent.change)) {
      ASSERT_TRUE(r->new_id);
      // The new ID is known from the result alone, so it is filled in after the line endings are
      // converted; it holds no line break that would need converting.
      expected = replace_all(expected, "{ID}", *r->new_id);
    } else {
      EXPECT_FALSE(r->new_id);
    }
    EXPECT_EQ(read_text(path_), expected);
    EXPECT_EQ(r->file.text, expected);
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].op, row.op);
    // The restore point holds the bytes from before the edit, line endings included.
    EXPECT_EQ(*history::read_history_blob(history::history_dir_for(path_), entries[0].version), before);
  }
}

INSTANTIATE_TEST_SUITE_P(LineEndings, GoldenIntents, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Crlf" : "Lf"; });

TEST_F(Intents, CompletionWithEvidenceFromTheRepository) {
  put(kFixture);
  // The name, address and signing switch are passed on the command line, so the commits do not
  // depend on the user's git settings. Two commits are needed for HEAD~1 to exist.
  ASSERT_EQ(tree_.run("git init -q && git -c user.name=t -c user.email=t@e -c commit.gpgsign=false commit -q "
                      "--allow-empty -m one && git -c user.name=t -c user.email=t@e -c commit.gpgsign=false commit "
                      "-q --allow-empty -m two"),
            0);
  const std::string from = *run_git(tree_.root(), {"rev-parse", "HEAD~1"});
  const std::string to = *run_git(tree_.root(), {"rev-parse", "HEAD"});
  auto r = apply_intent_to_source(context_, I{I::SetCompleted{"aaaaaa", true, {}, EvidenceRange{from, to}}});
  ASSERT_TRUE(r) << message(r.error());
  // The evidence goes behind the ID marker, while alpha's priority stays in front of it.
  EXPECT_EQ(read_text(path_),
            board("- [x] alpha !2 <!--t:aaaaaa--> 🔗" + from + ".." + to + "\n" + kChild + kDelta + kBeta + kBetaNote,
                  kDone));
  // A range that does not end at HEAD is refused before anything is written.
  put(kFixture);
  auto bad = apply_intent_to_source(context_, I{I::SetCompleted{"aaaaaa", true, {}, EvidenceRange{from, from}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(read_text(path_), kFixture);
  // The single entry comes from the accepted completion; the refused one added none.
  EXPECT_EQ(journal().size(), 1u);
}

struct Refusal {
  std::string name;
  I intent;
  std::string message;  // behind the invalid-line prefix unless it is whole
  // Puts the row on the strict board. Without it a completion with no note is accepted, as the
  // golden rows show.
  bool strict = false;
};

TEST_F(Intents, RuleRefusalsWriteNothing) {
  // Rule violations carry this prefix; an unknown task or column is reported by its own message
  // without it.
  const std::string p = "operation would create an invalid task line: ";
  const std::string kControl = "task body must not contain control characters";
  const std::string kReadBack = "task body would be read back as metadata or another task; rephrase the ending";
  // Notes made of blanks count as no note, both where one is required and where one is forbidden.
  // The neighbour dddddd exists but sits in Done, so it fails differently from zzzzzz, which is
  // nowhere. Bodies with a NUL are built with an explicit length of 3, because a plain literal
  // would end at the NUL.
  std::vector<Refusal> rows = {
      {"percent0", I{I::SetPartial{"aaaaaa", 0, "n"}}, p + "progress must be between 1 and 99"},
      {"percent100", I{I::SetPartial{"aaaaaa", 100, "n"}}, p + "progress must be between 1 and 99"},
      {"percent255", I{I::SetPartial{"aaaaaa", 255, "n"}}, p + "progress must be between 1 and 99"},
      {"partial_no_note", I{I::SetPartial{"aaaaaa", 50, " "}}, p + "partial completion requires a note"},
      {"failed_no_note", I{I::SetFailed{"aaaaaa", ""}}, p + "failed attempt requires a note"},
      {"priority0", I{I::SetPriority{"aaaaaa", 0, PriorityScope::Task}}, p + "priority must be between 1 and 4"},
      {"priority5", I{I::SetPriority{"aaaaaa", 5, PriorityScope::Task}}, p + "priority must be between 1 and 4"},
      {"strict_done", I{I::SetCompleted{"aaaaaa", true, " ", {}}}, p + "strict completion requires a note for done",
       true},
      {"strict_move_done", I{I::MoveTask{"aaaaaa", "done", {MoveTarget::ColumnEnd{}}, {}, {}}},
       p + "strict completion requires a note for done; record the outcome instead of moving into Done", true},
      {"partial_into_done", I{I::MoveTask{"bbbbbb", "done", {MoveTarget::ColumnEnd{}}, {}, {}}},
       p + "task has partial or failed state; record the outcome instead of moving into Done"},
      {"failed_into_done", I{I::MoveTask{"eeeeee", "done", {MoveTarget::ColumnEnd{}}, " ", {}}},
       p + "task has partial or failed state; record the outcome instead of moving into Done"},
      {"note_outside_done", I{I::MoveTask{"aaaaaa", "todo", {MoveTarget::ColumnEnd{}}, "x", {}}},
       p + "completion details require a done destination"},
      {"evidence_outside_done", I{I::MoveTask{"aaaaaa", "todo", {MoveTarget::ColumnEnd{}}, {}, EvidenceRange{"a", "b"}}},
       p + "completion details require a done destination"},
      {"note_two_lines", I{I::MoveTask{"aaaaaa", "done", {MoveTarget::ColumnEnd{}}, "a\nb", {}}},
       p + "completion note must remain on one line"},
      {"neighbour_elsewhere", I{I::MoveTask{"aaaaaa", "todo", {MoveTarget::Before{"dddddd"}}, {}, {}}},
       p + "move target dddddd does not belong to column todo"},
      {"neighbour_missing", I{I::MoveTask{"aaaaaa", "todo", {MoveTarget::After{"zzzzzz"}}, {}, {}}},
       "task not found: zzzzzz"},
      {"unknown_column", I{I::MoveTask{"aaaaaa", "later", {MoveTarget::ColumnEnd{}}, {}, {}}}, "column not found: later"},
      {"add_empty", I{I::AddTask{" \t", std::nullopt}}, p + "task body cannot be empty"},
      {"body_empty", I{I::SetBody{"aaaaaa", "  "}}, p + "task body cannot be empty"},
      {"body_two_lines", I{I::SetBody{"aaaaaa", "a\r\nb"}}, p + "task body must remain on one line"},
      {"body_comment", I{I::SetBody{"aaaaaa", "a <!-- b"}}, p + "task body must not contain HTML comment markers"},
      {"body_comment_close", I{I::SetBody{"aaaaaa", "a --> b"}}, p + "task body must not contain HTML comment markers"},
      {"body_as_priority", I{I::SetBody{"aaaaaa", "alpha !3"}},
       p + "task body would be read back as metadata or another task; rephrase the ending"},
      {"body_as_tag", I{I::SetBody{"aaaaaa", "alpha #later"}},
       p + "task body would be read back as metadata or another task; rephrase the ending"},
      {"unknown_task", I{I::SetBody{"zzzzzz", "x"}}, "task not found: zzzzzz"},
      // Pasted control characters never reach the file; a tab may.
      {"add_nul", I{I::AddTask{std::string("a\0b", 3), std::nullopt}}, p + kControl},
      {"add_escape", I{I::AddTask{"red \x1b[31m", "todo"}}, p + kControl},
      {"add_unit_separator", I{I::AddTask{"a\x1f", "todo"}}, p + kControl},
      {"body_nul", I{I::SetBody{"aaaaaa", std::string("a\0b", 3)}}, p + kControl},
      {"body_bell", I{I::SetBody{"aaaaaa", "ring \a bell"}}, p + kControl},
      // An add is refused where an edit of the same text would be.
      {"add_address", I{I::AddTask{"read https://example.com/x", "todo"}}, p + kReadBack},
      {"add_clock", I{I::AddTask{"meet at 10:30", "todo"}}, p + kReadBack},
      {"add_priority", I{I::AddTask{"ends !2", "todo"}}, p + kReadBack},
      {"add_tag", I{I::AddTask{"ship #later", std::nullopt}}, p + kReadBack},
      {"body_address", I{I::SetBody{"aaaaaa", "read https://example.com/x"}}, p + kReadBack},
      // An add refuses what an edit of the same text refuses.
      {"add_comment", I{I::AddTask{"a <!-- b", "todo"}}, p + "task body must not contain HTML comment markers"},
      {"add_comment_close", I{I::AddTask{"a --> b", std::nullopt}}, p + "task body must not contain HTML comment markers"},
      {"add_marker", I{I::AddTask{"a <!--t:abcdef-->", "todo"}}, p + "task body must not contain HTML comment markers"},
  };
  // Control characters in notes and evidence ends: refused as in bodies,
  // before git is asked about the range (this folder is no repository).
  for (const char c : {'\x00', '\x01', '\x07', '\x08', '\x0b', '\x0c', '\x1b', '\x1f'}) {
    // Appending the character to a std::string keeps a NUL inside the text, with junk behind it
    // that must not hide it.
    const std::string bad = std::string("pasted") + c + "junk";
    // Going through unsigned char keeps the number within one byte; 0x1b gives the suffix _1b.
    const std::string tag = fmt::format("_{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    // The bad character sits inside the first end here and at the very end of the second one
    // below, so both ends and both positions are covered.
    const EvidenceRange from_bad{std::string("HEAD~1") + c + "x", "HEAD"};
    const EvidenceRange to_bad{"HEAD~1", std::string("HEAD") + c};
    rows.push_back({"partial_note" + tag, I{I::SetPartial{"aaaaaa", 20, bad}}, p + kControl});
    rows.push_back({"failed_note" + tag, I{I::SetFailed{"aaaaaa", bad}}, p + kControl});
    rows.push_back({"completed_note" + tag, I{I::SetCompleted{"aaaaaa", true, bad, {}}}, p + kControl});
    rows.push_back({"reopened_note" + tag, I{I::SetCompleted{"dddddd", false, bad, {}}}, p + kControl});
    rows.push_back({"completed_evidence" + tag, I{I::SetCompleted{"aaaaaa", true, {}, from_bad}}, p + kControl});
    rows.push_back({"done_note" + tag, I{I::MoveTask{"aaaaaa", "done", {MoveTarget::ColumnEnd{}}, bad, {}}}, p + kControl});
    rows.push_back(
        {"done_evidence" + tag, I{I::MoveTask{"aaaaaa", "done", {MoveTarget::ColumnEnd{}}, {}, to_bad}}, p + kControl});
  }
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    // The board is rebuilt for each row, so a row that wrongly wrote something cannot disturb the
    // next.
    const std::string text = board(kTodo, kDone, row.strict ? kStrictHead : kHead);
    put(text);
    auto r = apply_intent_to_source(context_, row.intent);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), row.message);
    EXPECT_EQ(read_text(path_), text);
    // With no journal folder the refusal must have come before the restore point, not just before
    // the write.
    EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
  }
}

// The source was a managed task file when it was chosen; found gone or no
// task file under the lock (an editor's save cut short, a file moved aside
// to be saved), the write is refused as a file changed meanwhile.
TEST_F(Intents, ASourceNoLongerATaskFileUnderTheLockIsAConflict) {
  const struct {
    const char* what;
    std::optional<std::string> text;  // none: no file
  } cases[] = {
      {"frontmatter not yet written", kTodo},
      {"cut inside a character", kFixture + "- [ ] \xe4\xb8"},
      {"frontmatter cut short", std::string(kHead.substr(0, 20))},
      {"an ID doubled", board(kTodo + kAlpha, kDone)},
      {"moved aside", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // The case before may have left its file, and the moved-aside case needs none to be there.
    fs::remove(path_, ec);
    if (c.text) put(*c.text);
    auto r = apply_intent_to_source(context_, I{I::AddTask{"added meanwhile", "todo"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "optimistic lock failed: file changed since it was read; rebase required");
    if (c.text) {
      // The unreadable text stays as found: it may be another program's save in progress.
      EXPECT_EQ(read_text(path_), *c.text);
    } else {
      EXPECT_FALSE(fs::exists(path_));
    }
    EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
  }
}

// Moved aside by an editor's save between the read and the check: the
// conflict, with nothing recorded and nothing written.
TEST_F(Intents, ASourceMovedAsideBeforeTheCheckIsAConflict) {
  put(kFixture);
  set_write_hook([&](WritePoint point, const fs::path& p) {
    // The text was read and edited without trouble by now, so it is the check afterwards that has
    // to notice the missing file.
    if (point == WritePoint::AfterTrialEdit) fs::rename(p, p.string() + "~");
  });
  auto r = apply_intent_to_source(context_, I{I::AddTask{"added meanwhile", "todo"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "optimistic lock failed: file changed since it was read; rebase required");
  // The add must not bring the file back under its old name while the editor has it elsewhere.
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(read_text(path_.string() + "~"), kFixture);
  EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
}

TEST_F(Intents, RulesPassAtTheirEdges) {
  // 1 and 99 are the outermost values allowed; the refusal rows hold 0 and 100.
  for (std::uint8_t percent : {1, 99}) {
    put(kFixture);
    EXPECT_TRUE(apply_intent_to_source(context_, I{I::SetPartial{"aaaaaa", percent, "n"}}));
  }
  // Strict completion with a note, and a done task moved again.
  put(board(kTodo, kDone, kStrictHead));
  EXPECT_TRUE(apply_intent_to_source(context_, I{I::SetCompleted{"aaaaaa", true, "done it", {}}}));
  // Runs on the board the completion above left behind. The task is already done, so the strict
  // policy asks for no new note.
  EXPECT_TRUE(apply_intent_to_source(context_, I{I::MoveTask{"dddddd", "done", {MoveTarget::ColumnStart{}}, {}, {}}}));
  // A partial task goes into done with a note.
  put(kFixture);
  // This task carries a failure mark; with a blank note the same move is refused.
  EXPECT_TRUE(apply_intent_to_source(context_, I{I::MoveTask{"eeeeee", "done", {MoveTarget::ColumnEnd{}}, "ok", {}}}));
}

TEST_F(Intents, TextsThatReadBackAreAddedWhole) {
  put(kFixture);
  auto r = apply_intent_to_source(context_, I{I::AddTask{"tab\there ends well", "todo"}});
  ASSERT_TRUE(r) << message(r.error());
  ASSERT_TRUE(r->new_id);
  EXPECT_EQ(read_text(path_), board(kTodo + "- [ ] tab\there ends well <!--t:" + *r->new_id + "-->\n", kDone));
  // Editing through the returned ID shows that it names the task just written.
  EXPECT_TRUE(apply_intent_to_source(context_, I{I::SetBody{*r->new_id, "tab\tstill fine"}}));
}

// A text the program made from another record (an agent session's title)
// is added even where its last word reads as metadata; control characters
// are refused all the same.
TEST_F(Intents, AMadeTextMayLoseItsLastWordToMetadata) {
  put(kFixture);
  // Without the fourth argument the text is held to the rule for typed text, and its closing clock
  // time gets it refused.
  auto typed = add_task_returning_id(context_, "sync at 10:30", std::string("todo"));
  ASSERT_FALSE(typed);
  EXPECT_EQ(read_text(path_), kFixture);
  // The same text passes when marked as made, and the line is stored whole, with the time still in
  // it.
  auto made = add_task_returning_id(context_, "sync at 10:30", std::string("todo"), AddedText::Made);
  ASSERT_TRUE(made) << message(made.error());
  EXPECT_EQ(read_text(path_), board(kTodo + "- [ ] sync at 10:30 <!--t:" + *made + "-->\n", kDone));
  auto control = add_task_returning_id(context_, "bell \a", std::string("todo"), AddedText::Made);
  ASSERT_FALSE(control);
  EXPECT_EQ(message(control.error()), "operation would create an invalid task line: task body must not contain control characters");
}

// Many editors save without a final line break: a task on that last line
// takes progress, a failure and a completion with note and evidence, and
// the file still ends without a break.
TEST_F(Intents, ALastLineWithoutBreakTakesNotesAndTokens) {
  const std::string head = std::string(kHead) + "## Todo\n\n- [ ] first <!--t:aaaaaa-->\n";
  const std::string last = "- [ ] last <!--t:ffffff-->";
  // No board has been put yet, so git add finds no file; the semicolon behind it lets the two
  // empty commits run all the same.
  ASSERT_EQ(tree_.run("git init -q && git add MIRL.md 2>/dev/null; git -c user.name=t -c user.email=t@e -c "
                      "commit.gpgsign=false commit -q --allow-empty -m one && git -c user.name=t -c user.email=t@e "
                      "-c commit.gpgsign=false commit -q --allow-empty -m two"),
            0);
  const std::string from = *run_git(tree_.root(), {"rev-parse", "HEAD~1"});
  const std::string to = *run_git(tree_.root(), {"rev-parse", "HEAD"});
  struct Row {
    std::string name;
    I intent;
    std::string expected;
  };
  // A note needs a line break in front of it, which this last line lacks. The break has to go
  // between the task and its note, with none added behind the note: the partial row ends in the
  // note's marker.
  const std::vector<Row> rows = {
      {"partial", I{I::SetPartial{"ffffff", 40, "half"}}, head + last + " ◐40\n      ↳ half <!--n:ffffff-->"},
      {"failed", I{I::SetFailed{"ffffff", "broke"}}, head + last + " ⚠2025-03-01\n      ↳ broke <!--n:ffffff-->"},
      {"completed", I{I::SetCompleted{"ffffff", true, "shipped", EvidenceRange{from, to}}},
       head + "- [x] last <!--t:ffffff--> 🔗" + from + ".." + to + "\n      ↳ shipped <!--n:ffffff-->"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    put(head + last);
    auto r = apply_intent_to_source(context_, row.intent);
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(read_text(path_), row.expected);
  }
}

TEST_F(Intents, UnchangedTextIsNeitherRecordedNorWritten) {
  // Each of these asks for what is already there: blanks around a body are trimmed, alpha is open,
  // and its priority is 2.
  const std::vector<I> rows = {
      I{I::SetBody{"aaaaaa", " alpha "}},
      I{I::SetCompleted{"aaaaaa", false, {}, {}}},
      I{I::SetPriority{"aaaaaa", 2, PriorityScope::Task}},
  };
  put(kFixture);
  const auto before = mtime();
  for (const I& intent : rows) {
    auto r = apply_intent_to_source(context_, intent);
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(r->file.text, kFixture);
    // Writing the same bytes again would leave the text equal, so the modification time is what
    // shows that no write happened.
    EXPECT_EQ(mtime(), before);
    EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
  }
  // set_completed true on a done task records "board-done" only when the text changes.
  auto r = apply_intent_to_source(context_, I{I::SetCompleted{"dddddd", true, "shipped", {}}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
  // Only the note differs from the one before, and that is enough for a write and a restore point.
  r = apply_intent_to_source(context_, I{I::SetCompleted{"dddddd", true, "shipped twice", {}}});
  ASSERT_TRUE(r);
  ASSERT_EQ(journal().size(), 1u);
  EXPECT_EQ(journal()[0].op, "board-done");
}

TEST_F(Intents, ALockHeldByAnotherProcessTimesOut) {
  put(kFixture);
  const auto before = mtime();
  // Two pipes keep the processes in step: one tells the parent that the lock is held, the other
  // tells the child that it may exit.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The lock sits on a file of its own, so the child has to take the path from the same function
  // as the code under test.
  const fs::path lock = io::lock_file_path(path_);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The child keeps the descriptor open until it exits, which is what gives the lock back.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char c = 'x';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    (void)::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c;
  // Waits until the child holds the lock; without this the add could get there first and succeed.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto r = apply_intent_to_source(context_, I{I::AddTask{"blocked", "todo"}});
  // The child is released and reaped and the pipes are closed before the result is judged, so a
  // failed check on it leaves no process waiting.
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "timed out after 2000ms waiting for advisory lock " + lock.string());
  EXPECT_EQ(read_text(path_), kFixture);
  EXPECT_EQ(mtime(), before);
  EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
}

TEST_F(Intents, AChangeAfterTheTrialEditIsNotOverwritten) {
  put(kFixture);
  const std::string theirs = kFixture + "- [ ] theirs <!--t:ffffff-->\n";
  fs::file_time_type left;
  // One call means one attempt: the add gives up on the conflict and does not start again from the
  // new text.
  int calls = 0;
  set_write_hook([&](WritePoint point, const fs::path& p) {
    if (point != WritePoint::AfterTrialEdit) return;
    ++calls;
    tree_.write("MIRL.md", theirs);
    // Two writes close together may get the same timestamp, so the time is moved on by five
    // seconds to make the change show there too.
    fs::last_write_time(p, fs::last_write_time(p) + seconds(5));
    // Taken after the other change is complete, so an equal time at the end means that nothing
    // wrote to the file afterwards.
    left = fs::last_write_time(p);
  });
  auto r = apply_intent_to_source(context_, I{I::AddTask{"mine", "todo"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(message(r.error()), "optimistic lock failed: file changed since it was read; rebase required");
  EXPECT_EQ(read_text(path_), theirs);
  EXPECT_EQ(mtime(), left);
  EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
}

TEST_F(Intents, NoWriteWithoutRestorePoint) {
  put(kFixture);
  // The journal's folder cannot be made: a file stands where it would go.
  tree_.write(".mirl", "not a folder");
  auto r = apply_intent_to_source(context_, I{I::AddTask{"mine", "todo"}});
  ASSERT_FALSE(r);
  // The restore point comes before the write, so when it cannot be stored the board has to stay as
  // it was.
  EXPECT_EQ(read_text(path_), kFixture);
}

// A file past the read limit could not be read back, so the board and its
// restore points would be out of reach: such a write is refused first, and
// one that ends exactly at the limit goes through.
TEST_F(Intents, AWritePastTheReadLimitIsRefusedBeforeItsRestorePoint) {
  // Bytes left free below the limit, small enough that a new task line or a note does not fit.
  constexpr std::size_t kRoom = 10;
  const std::size_t limit = project::kSourceReadLimit;
  // The padding is plain text at the end of Done, outside the tasks the intents change. padded(0)
  // measures everything but the padding, so the text below comes out exactly ten bytes short of
  // the limit.
  auto padded = [](std::size_t n) { return board(kTodo, kDone + "\n" + std::string(n, 'p') + "\n"); };
  const std::string text = padded(limit - kRoom - padded(0).size());
  ASSERT_EQ(text.size(), limit - kRoom);
  struct Row {
    std::string name;
    I intent;
    bool refused;
  };
  // The two body rows stand on either side of the limit: eleven more letters end one byte past it
  // and are refused, ten end exactly on it. The other rows show that a new line and an added note
  // count towards the size as well.
  const std::vector<Row> rows = {
      {"add", I{I::AddTask{"b", "todo"}}, true},
      {"body one past", I{I::SetBody{"aaaaaa", "alpha" + std::string(kRoom + 1, 'y')}}, true},
      {"failed with its note", I{I::SetFailed{"aaaaaa", "broke"}}, true},
      {"move into done with a note", I{I::MoveTask{"aaaaaa", "done", {MoveTarget::ColumnEnd{}}, "landed", {}}}, true},
      {"body to the limit", I{I::SetBody{"aaaaaa", "alpha" + std::string(kRoom, 'y')}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(tree_ / ".mirl");
    put(text);
    auto r = apply_intent_to_source(context_, row.intent);
    if (row.refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(message(r.error()), "operation would create an invalid task line: source would exceed 2 MiB read limit");
      EXPECT_EQ(read_text(path_), text);
      EXPECT_FALSE(fs::exists(tree_ / ".mirl"));
    } else {
      ASSERT_TRUE(r) << message(r.error());
      EXPECT_EQ(read_text(path_).size(), limit);
      // Loading the file again shows that the limit itself is still readable.
      EXPECT_TRUE(io::load_task_file(path_));
      ASSERT_EQ(journal().size(), 1u);
    }
  }
}

TEST_F(Intents, NoProjectAndUnknownTask) {
  // A copy, so the fixture's own context keeps its path.
  CoreService none = context_;
  none.current_path.reset();
  EXPECT_EQ(message(apply_intent_to_source(none, I{I::AddTask{"x", {}}}).error()), "no project is open");
  EXPECT_EQ(message(add_task_returning_id(none, "x", {}).error()), "no project is open");
}

TEST_F(Intents, AddTaskReturningIdAndProjectIntent) {
  put(kFixture);
  auto id = add_task_returning_id(context_, "from a note", std::string("done"));
  ASSERT_TRUE(id) << message(id.error());
  // Adding to Done leaves the box open, unlike moving a task there, which ticks it.
  EXPECT_EQ(read_text(path_), board(kTodo, kDone + "- [ ] from a note <!--t:" + *id + "-->\n"));

  project::DesktopCore core = project::new_desktop_core(context_);
  core.root = tree_.root();
  // With no source set in the core and none named in the call, the board has to be found from the
  // root folder.
  core.source.reset();
  auto snap = apply_project_intent(core, std::nullopt, I{I::SetBody{"aaaaaa", "alpha two"}});
  ASSERT_TRUE(snap) << message(snap.error());
  ASSERT_FALSE(snap->tasks.empty());
  EXPECT_EQ(snap->tasks[0].body, "alpha two");
  EXPECT_EQ(journal().back().op, "board-edit");
  // A named source is checked against the files found in the project, so an unknown name is
  // refused even though a board exists.
  EXPECT_EQ(message(apply_project_intent(core, std::string("other.md"), I{I::SetBody{"aaaaaa", "x"}}).error()),
            "operation would create an invalid task line: source is not in the discovered project");
}

TEST(IntentRules, PriorityTokensOfASubtreeStopAtTheFirstSibling) {
  // a holds b and d, b holds c, and e stands beside a. Clearing from b must therefore reach c and
  // leave d alone, although d follows directly after c.
  const std::string text = std::string(kHead) +
                           "## Todo\n\n- [ ] a !1 !2 <!--t:aaaaaa-->\n  - [ ] b <!--t:bbbbbb-->\n    - [ ] c !3 "
                           "<!--t:cccccc-->\n  - [ ] d !4 <!--t:dddddd-->\n- [ ] e <!--t:eeeeee-->\n";
  auto file = parse::parse_task_file(text);
  ASSERT_TRUE(file);
  auto ops = set_priority_tokens(*file, "bbbbbb", std::nullopt, PriorityScope::Subtree);
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);  // c's token only; d is b's sibling
  auto t = write::apply_edit_ops(*file, *ops);
  EXPECT_NE(t->find("    - [ ] c <!--t:cccccc-->\n"), std::string::npos);
  EXPECT_NE(t->find("!4"), std::string::npos);
  // Worked out on the same parsed file as before, where a still has !1 and !2; both give way to a
  // single !3.
  auto one = set_priority_tokens(*file, "aaaaaa", 3, PriorityScope::Task);
  EXPECT_NE(write::apply_edit_ops(*file, *one)->find("- [ ] a !3 <!--t:aaaaaa-->\n"), std::string::npos);
}

}  // namespace
}  // namespace mirl::desktop
