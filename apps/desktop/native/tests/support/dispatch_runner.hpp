#pragma once
// Runs the headless runner mirl-dispatch as the program would run: a fresh
// folder holds HOME and every per-user store, so no test sees the real ~/.mirl.

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace mirl::desktop::testing {

struct DispatchRun {
  int status = -1;
  std::string out;
  std::string err;
};

class DispatchSandbox {
 public:
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path ai_feed() const { return dir_ / "ai.json"; }

  // `input` on standard input; the files stay until the sandbox goes.
  DispatchRun run(const std::string& input, const std::vector<std::string>& args = {},
                  const std::vector<std::string>& extra_env = {}) const;
  // The same, its input and output files named after `tag`, so that runs on
  // several threads at once share the sandbox's stores but not their files.
  DispatchRun run_tagged(const std::string& tag, const std::string& input) const;

 private:
  DispatchRun run_with_files(const std::string& tag, const std::string& input, const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env) const;
  ScratchDir dir_;
};

// The set-up hook's ready line comes before every answer: the rest.
std::string after_ready(const std::string& out);

// Whether an executable of that name is on PATH.
bool on_path(const std::string& tool);

// The answer lines ({"ok":…} or {"err":…}) in order, event lines left out.
std::vector<std::string> answer_lines(const std::string& out);

}  // namespace mirl::desktop::testing
