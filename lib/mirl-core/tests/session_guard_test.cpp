// The session commands keep to the project's own folder, and one session is
// ended by exactly one command however many run at once.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mirl/session.hpp"
#include "support/error_text.hpp"
#include "support/session_scratch.hpp"

namespace mirl::session {
namespace {

namespace fs = std::filesystem;
using mirl::testing::clock_at_ms;
using mirl::testing::message_of;
using mirl::testing::read_text;
using mirl::testing::SessionProject;
using mirl::testing::tree_contents;

const std::string kActive =
    "---\nsession_id: \"s-5\"\nstatus: \"active\"\nstarted_at: \"5\"\n---\n\n# Session Summary\n\n## Goal\n\nsecret "
    "goal\n";

// A `.bresk` or sessions folder that is a link out of the project: every
// session command is refused and nothing out there is read or written.
TEST(SessionLinks, LinksLeavingTheProjectAreRefusedByEveryCommand) {
  struct Layout {
    std::string name;
    std::string link;  // relative to the project root
    std::string leads_to;  // relative to the outside folder
  };
  const Layout layouts[] = {
      {"sessions folder linked out", ".bresk/sessions", "notes"},
      {"state folder linked out", ".bresk", "state"},
      {"sessions folder linked to a folder not made yet", ".bresk/sessions", "later"},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    SessionProject p;
    const fs::path out = p.tree().mkdir("outside");
    p.tree().write("outside/notes/private-notes.md", kActive);
    p.tree().write("outside/state/sessions/private-notes.md", kActive);
    fs::create_directories((p.root() / l.link).parent_path());
    fs::create_symlink(out / l.leads_to, p.root() / l.link);
    const auto before = tree_contents(out);
    const std::string refusal = "I/O error for " + (p.root() / l.link).native() + ": path leads outside the project";

    const std::vector<std::pair<std::string, std::function<std::optional<CoreError>()>>> commands = {
        {"list", [&] { auto r = list_sessions(p.root()); return r ? std::nullopt : std::optional(r.error()); }},
        {"resume", [&] { auto r = resume_session(p.root()); return r ? std::nullopt : std::optional(r.error()); }},
        {"begin",
         [&] { auto r = begin_session(p.root(), "goal", clock_at_ms(9)); return r ? std::nullopt : std::optional(r.error()); }},
        {"finish",
         [&] {
           auto r = finish_session(p.root(), SessionFinishInput{}, clock_at_ms(9));
           return r ? std::nullopt : std::optional(r.error());
         }},
        {"interrupt",
         [&] { auto r = interrupt_session(p.root(), clock_at_ms(9)); return r ? std::nullopt : std::optional(r.error()); }},
        {"checks",
         [&] { auto r = check_session_documents(p.root()); return r ? std::nullopt : std::optional(r.error()); }},
    };
    for (const auto& [name, run] : commands) {
      SCOPED_TRACE(name);
      const std::optional<CoreError> e = run();
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(message_of(*e), refusal);
      EXPECT_EQ(tree_contents(out), before);
    }
  }
}

// A link that stays inside the project is the project's own folder.
TEST(SessionLinks, ALinkInsideTheProjectIsFollowed) {
  SessionProject p;
  p.tree().write("project/kept/s-5.md", kActive);
  fs::create_directories(p.root() / ".bresk");
  fs::create_symlink(p.root() / "kept", p.root() / ".bresk" / "sessions");
  auto listed = list_sessions(p.root());
  ASSERT_TRUE(listed) << message_of(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().goal, "secret goal");
  auto ended = interrupt_session(p.root(), clock_at_ms(9));
  ASSERT_TRUE(ended) << message_of(ended.error());
  EXPECT_NE(read_text(p.root() / "kept" / "s-5.md").find("status: \"interrupted\""), std::string::npos);
}

// Six processes ending one session at once, finishes and interrupts mixed:
// one wins, the others are told there is no session to end, and the file
// holds what the winner answered.
TEST(SessionRaces, OneOfSeveralEndingCommandsWinsAndItsTextIsTheFile) {
  constexpr int kProcesses = 6;
  for (int round = 0; round < 6; ++round) {
    SessionProject p;
    p.put("s-5.md", kActive);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < kProcesses; ++k) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);  // returns when the parent closes its end
        Result<WorkSession> r = std::unexpected(CoreError::simple(ErrorKind::InvalidInput));
        // Odd rounds are finishes alone; even rounds mix both.
        if (k % 2 == 0 || round % 2 == 1) {
          SessionFinishInput input;
          input.completed = {"finished by " + std::to_string(k)};
          r = finish_session(p.root(), input, clock_at_ms(100 + k));
          if (r && r->status != kStatusCompleted) ::_exit(2);
        } else {
          r = interrupt_session(p.root(), clock_at_ms(100 + k));
          if (r && r->status != kStatusInterrupted) ::_exit(2);
        }
        if (r) ::_exit(0);
        ::_exit(message_of(r.error()) == "工作空间注册表无效: 没有进行中的会话" ? 1 : 3);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::vector<int> winners;
    int refused = 0;
    for (int k = 0; k < kProcesses; ++k) {
      int status = 0;
      ASSERT_EQ(::waitpid(children[static_cast<std::size_t>(k)], &status, 0), children[static_cast<std::size_t>(k)]);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 0) winners.push_back(k);
      refused += WEXITSTATUS(status) == 1;
    }
    ASSERT_EQ(winners.size(), 1u) << "round " << round;
    EXPECT_EQ(refused, kProcesses - 1) << "round " << round;
    const int k = winners.front();
    const std::string text = p.text_of("s-5.md");
    const std::string finished = "finished_at: \"" + std::to_string(100 + k) + "\"";
    EXPECT_NE(text.find(finished), std::string::npos) << text;
    if (k % 2 == 0 || round % 2 == 1) {
      EXPECT_NE(text.find("status: \"completed\""), std::string::npos) << text;
      EXPECT_NE(text.find("- finished by " + std::to_string(k) + "\n"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("status: \"interrupted\""), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace mirl::session
