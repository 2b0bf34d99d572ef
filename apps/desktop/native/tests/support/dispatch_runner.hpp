#pragma once
// Runs the headless runner mirl-dispatch as the program would run: a fresh
// folder holds HOME and every per-user store, so no test sees the real ~/.mirl.

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace mirl::desktop::testing {

struct DispatchRun {
  int status = -1;  // the exit status; -1 when killed by a signal
  int signal = 0;   // the signal that ended it, if one did
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Bounds of one run: past the deadline the runner is killed (so a hang fails
// the test rather than holding it), and an optional file-size limit
// (RLIMIT_FSIZE) is set for the runner alone.
struct RunBounds {
  std::chrono::milliseconds deadline{std::chrono::seconds(60)};
  std::optional<rlim_t> file_size_limit;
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
  // `input` on standard input within the bounds given.
  DispatchRun run_bounded(const std::string& input, const RunBounds& bounds,
                          const std::vector<std::string>& extra_env = {}) const;

 private:
  DispatchRun run_with_files(const std::string& tag, const std::string& input, const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env) const;
  std::vector<std::string> environment(const std::vector<std::string>& extra_env) const;
  ScratchDir dir_;
};

// The set-up hook's ready line comes before every answer: the rest.
std::string after_ready(const std::string& out);

// Whether an executable of that name is on PATH.
bool on_path(const std::string& tool);

// The answer lines ({"ok":…} or {"err":…}) in order, event lines left out.
std::vector<std::string> answer_lines(const std::string& out);

}  // namespace mirl::desktop::testing
