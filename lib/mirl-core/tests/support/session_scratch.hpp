#pragma once
// A project folder for the session tests: files written under
// .bresk/sessions, the folder's own listing order, and a settable clock.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirl/clock.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::testing {

// A file of the session fixture folder.
inline std::string session_fixture(std::string_view name) {
  return read_text(std::filesystem::path(MIRL_TEST_FIXTURES) / "session" / name);
}

class SessionProject {
 public:
  SessionProject() : root_(tree_.mkdir("project")) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / ".bresk" / "sessions"; }
  ScratchTree& tree() { return tree_; }

  std::filesystem::path put(const std::string& name, std::string_view text) const {
    return tree_.write("project/.bresk/sessions/" + name, text);
  }
  std::string text_of(const std::string& name) const { return read_text(dir() / name); }

  // File names as the file system lists them.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir())) out.push_back(e.path().filename().native());
    return out;
  }

 private:
  ScratchTree tree_;
  std::filesystem::path root_;
};

// Every entry under `root` with its bytes (a folder as "<dir>"), sorted: to see that nothing changed.
inline std::vector<std::pair<std::string, std::string>> tree_contents(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).native();
    out.emplace_back(rel, e.is_regular_file() ? read_text(e.path()) : std::string("<dir>"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline FakeClock clock_at_ms(std::int64_t ms) {
  return FakeClock(std::chrono::year{2026} / 1 / 1, UtcTime{std::chrono::milliseconds(ms)});
}

// A session file as finish or interrupt leave it.
inline std::string ended_session(std::string_view status, std::int64_t started_at, std::string_view next_actions = "") {
  std::string t = "---\nsession_id: \"" + std::to_string(started_at) + "\"\nstatus: \"" + std::string(status) +
                  "\"\nstarted_at: \"" + std::to_string(started_at) + "\"\nfinished_at: \"" +
                  std::to_string(started_at + 1) + "\"\n---\n\n# Session Summary\n\n## Goal\n\nearlier work\n\n";
  t += "## Next Actions\n\n";
  t += next_actions.empty() ? std::string("- （未记录）\n") : std::string(next_actions);
  t += "\n## Task Links\n\n- （未记录）\n";
  return t;
}

}  // namespace mirl::testing
