// A board write that meets an editor's save in progress: the editor writes
// the task file in place, in pieces; a write built on a piece would keep only
// what the editor had written so far.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "io_seam.hpp"
#include "mirl/desktop.hpp"
#include "mirl/history.hpp"
#include "mirl/io.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::string_view kRebase = "optimistic lock failed: file changed since it was read; rebase required";

// Fifty tasks under Todo, then the Doing and Done headings.
std::string board_text() {
  std::string text =
      "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n"
      "  - {id: done, name: Done, type: done}\n---\n\n## Todo\n\n";
  for (int i = 0; i < 50; ++i) {
    text += "- [ ] untouched task " + std::to_string(i) + " <!--t:u" + std::to_string(10000 + i) + "-->\n";
  }
  return text + "\n## Doing\n\n- [ ] started <!--t:d00001-->\n\n## Done\n\n- [x] finished <!--t:f00001-->\n";
}

// The editor's new text: its own line put in first under Todo.
std::string edited_text() {
  std::string text = board_text();
  const std::string heading = "## Todo\n\n";
  text.insert(text.find(heading) + heading.size(), "- [ ] the editor's own line <!--t:e00001-->\n");
  return text;
}

// The longest start of `text` of at most `bytes` that ends on a line.
std::string prefix_on_a_line(const std::string& text, std::size_t bytes) {
  return text.substr(0, text.rfind('\n', bytes) + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Dates the file a little ahead, so it counts as just changed however long a
// loaded machine takes to reach the check.
void mark_just_changed(const fs::path& path) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += 3600;
  const timespec times[2] = {now, now};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void write_piece(int fd, std::string_view piece) {
  ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
}

class EditorSave : public ::testing::Test {
 protected:
  EditorSave() {
    path_ = tree_.write("MIRL.md", board_text());
    context_.current_path = path_;
  }
  ~EditorSave() override { io::seam::set_settle_wait({}); }

  Result<AppliedIntent> add(const std::string& body) {
    return apply_intent_to_source(context_, DesktopIntent{DesktopIntent::AddTask{body, std::string("todo")}});
  }
  std::size_t restore_points() const {
    auto entries = history::read_history_index(history::history_dir_for(path_));
    return entries ? entries->size() : 0;
  }
  // Every line of `expected` is in the file, and so is the board's task.
  void expect_every_line_and(const std::string& expected, std::string_view body) const {
    const std::string now = testing::read_text(path_);
    for (const std::string& line : lines_of(expected)) {
      if (line.empty()) continue;
      EXPECT_NE(now.find(line + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(now.find("- [ ] " + std::string(body) + " <!--t:"), std::string::npos) << now;
  }

  testing::ScratchTree tree_;
  fs::path path_;
  CoreService context_ = core_service_new(milliseconds(2000), std::make_shared<FakeClock>(year{2026} / 1 / 1));
};

// The editor truncated the file, wrote a start that ends on a line and still
// holds it open: the board refuses, writes nothing, and once the save is done
// the same add goes in beside every line of it.
TEST_F(EditorSave, AnAddDuringThePauseOfASaveIsRefusedAndLosesNoLine) {
  const std::string full = edited_text();
  const std::string piece = prefix_on_a_line(full, 1815);
  ASSERT_LT(piece.size(), full.size());
  const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  write_piece(fd, piece);

  auto refused = add("added by the board");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(fmt_core_error(refused.error()), kRebase);
  EXPECT_EQ(testing::read_text(path_), piece);
  EXPECT_EQ(restore_points(), 0u);

  write_piece(fd, std::string_view(full).substr(piece.size()));
  ASSERT_EQ(::close(fd), 0);
  auto added = add("added by the board");
  ASSERT_TRUE(added.has_value()) << fmt_core_error(added.error());
  expect_every_line_and(full, "added by the board");
}

// A writer that closes the file between its pieces: the first piece looks
// like a whole file, but the board waits for the file to settle, sees the
// next piece arrive meanwhile and refuses.
TEST_F(EditorSave, APieceWrittenDuringTheSettleRefusesTheAdd) {
  const std::string full = edited_text();
  const std::string piece = prefix_on_a_line(full, 1815);
  tree_.write("MIRL.md", piece);
  mark_just_changed(path_);
  int waits = 0;
  io::seam::set_settle_wait([&](nanoseconds left) {
    ++waits;
    EXPECT_GT(left, nanoseconds(0));
    if (waits > 1) return;
    std::ofstream rest(path_, std::ios::binary | std::ios::app);
    rest << std::string_view(full).substr(piece.size());
  });
  auto refused = add("added by the board");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(fmt_core_error(refused.error()), kRebase);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(testing::read_text(path_), full);
  EXPECT_EQ(restore_points(), 0u);

  auto added = add("added by the board");
  ASSERT_TRUE(added.has_value()) << fmt_core_error(added.error());
  expect_every_line_and(full, "added by the board");
}

// A file cut in the middle of a line, or one whose IDs no longer tell its
// tasks apart, is no managed task file any more: nothing is built on it.
TEST_F(EditorSave, ATextThatIsNoLongerManagedIsRefused) {
  const std::string full = board_text();
  const std::vector<std::string> texts = {
      full.substr(0, full.find("untouched task 7 <!--t:u10007-->") + 20),  // ends "- [ ] untouched task 7 <!-"
      full.substr(0, full.find("## Doing")) + "- [ ] a line without an ID\n",
      full + "- [x] finished again <!--t:f00001-->\n",
  };
  for (const std::string& text : texts) {
    tree_.write("MIRL.md", text);
    auto refused = add("added by the board");
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_EQ(fmt_core_error(refused.error()), kRebase);
    EXPECT_EQ(testing::read_text(path_), text);
  }
  EXPECT_EQ(restore_points(), 0u);
}

// The settle costs nothing when nobody else has just written the file: a
// file as this process's own last write left it is built on at once.
TEST_F(EditorSave, OnlyAFileJustChangedByAnotherWriterWaits) {
  int waits = 0;
  io::seam::set_settle_wait([&](nanoseconds) { ++waits; });
  tree_.write("MIRL.md", board_text());  // just now, by "someone else"
  mark_just_changed(path_);
  ASSERT_TRUE(add("first").has_value());
  EXPECT_EQ(waits, 1);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(add("next " + std::to_string(i)).has_value());
  EXPECT_EQ(waits, 1);
}

}  // namespace
}  // namespace mirl::desktop
