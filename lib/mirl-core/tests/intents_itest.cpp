// Two processes adding tasks to one file at once lose no update.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "mirl/desktop.hpp"
#include "mirl/history.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Tries per process, so the board gains at most 400 tasks. A refused try is skipped, not repeated,
// which is why the checks count the reported bodies and not this number.
constexpr int kRounds = 200;

// Applies the adds and lists the bodies that went in; false on an
// unexpected failure.
bool add_many(const CoreService& context, const std::string& who, const fs::path& report) {
  std::ofstream out(report);
  for (int i = 0; i < kRounds; ++i) {
    // Writer and round make the body unique, so a task in the file can be traced to one add.
    const std::string body = who + " " + std::to_string(i);
    auto r = apply_intent_to_source(context, DesktopIntent{DesktopIntent::AddTask{body, std::string("todo")}});
    if (r) {
      out << body << "\n";
      continue;
    }
    const std::string m = fmt_core_error(r.error());
    // These two refusals are normal while both processes compete. The body stays out of the
    // report, and the task count later shows that such an add left nothing behind.
    if (r.error().kind != ErrorKind::LockTimeout &&
        m != "optimistic lock failed: file changed since it was read; rebase required") {
      out << "unexpected: " << m << "\n";
      return false;
    }
  }
  // Flushing before the result is taken turns a report that could not be written into a failure.
  return static_cast<bool>(out.flush());
}

TEST(IntentConcurrency, TwoProcessesLoseNoUpdate) {
  testing::ScratchTree tree;
  const fs::path path = tree.write("MIRL.md", "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n");
  CoreService context = core_service_new(milliseconds(2000), std::make_shared<FakeClock>(year{2026} / 1 / 1));
  context.current_path = path;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Leaving by _exit keeps the child from returning into the test runner and from destroying the
  // scratch tree the parent still uses.
  if (child == 0) ::_exit(add_many(context, "child", tree / "child.txt") ? 0 : 1);
  const bool parent_ok = add_many(context, "parent", tree / "parent.txt");
  int status = 0;
  // The child must be finished before the board and its report are read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << testing::read_text(tree / "child.txt");
  EXPECT_TRUE(parent_ok) << testing::read_text(tree / "parent.txt");

  std::vector<std::string> succeeded;
  for (const char* name : {"child.txt", "parent.txt"}) {
    std::ifstream in(tree / name);
    for (std::string line; std::getline(in, line);) succeeded.push_back(line);
  }
  const std::string text = testing::read_text(path);
  auto parsed = parse::parse_task_file(text);
  ASSERT_TRUE(parsed) << fmt_core_error(parsed.error());
  EXPECT_EQ(parsed->tasks.size(), succeeded.size());
  for (const std::string& body : succeeded) {
    // The marker's start is part of the search text, so "child 1" does not match the line of
    // "child 10".
    const std::string line = "- [ ] " + body + " <!--t:";
    const std::size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << body;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << body;
  }

  const fs::path dir = history::history_dir_for(path);
  auto entries = history::read_history_index(dir);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), succeeded.size());
  // A set drops duplicates, so equal sizes at the end mean that no version number was given twice.
  std::set<std::uint64_t> versions;
  std::uint64_t last_size = 0;
  for (const auto& e : *entries) {
    versions.insert(e.version);
    EXPECT_EQ(e.op, "board-add");
    // Every restore point holds the file before its own add, so each is
    // longer than the one before: no blob was written twice.
    auto blob = history::read_history_blob(dir, e.version);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->size(), e.bytes);
    // Compares addresses to skip the first entry, which has no predecessor.
    if (&e != &entries->front()) {
      EXPECT_GT(e.bytes, last_size);
    }
    last_size = e.bytes;
  }
  EXPECT_EQ(versions.size(), entries->size());
  std::size_t snaps = 0;
  // The comparison adds 0 or 1, giving the number of .snap files; one without an index entry would
  // break the equality below.
  for (const auto& f : fs::directory_iterator(dir)) snaps += f.path().extension() == ".snap";
  EXPECT_EQ(snaps, entries->size());
}

}  // namespace
}  // namespace mirl::desktop
