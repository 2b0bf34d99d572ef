#pragma once
// Runs git as a child process: an argument vector (never a shell), standard
// input written while standard output and error are read, and a time-out that
// kills and reaps a hung child.

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::util {

// What the production callers wait for one git run.
inline constexpr std::chrono::milliseconds kGitTimeout{30'000};

struct ProcessResult {
  int exit_code = -1;  // -1 when the child was ended by a signal
  std::string out;
  std::string err;
};

// Either the finished process, or why it could not be run to the end.
struct ProcessFailure {
  enum class Kind { SpawnFailed, TimedOut, IoFailed } kind = Kind::SpawnFailed;
  std::string system_text;  // the operating system's error text when there is one
};

// Starts `program` (searched on PATH) with `args` in `folder`, the
// environment inherited, and feeds `input` to its standard input.
std::expected<ProcessResult, ProcessFailure> run_process(std::string_view program, std::span<const std::string> args,
                                                         const std::filesystem::path& folder, std::string_view input,
                                                         std::chrono::milliseconds timeout);

// The arguments as the messages name them: joined with spaces, without the
// guard options the callers add (--end-of-options, --no-textconv,
// --no-ext-diff).
std::string describe_git_args(std::span<const std::string> args);

struct GitOptions {
  std::string input;
  std::chrono::milliseconds timeout = kGitTimeout;
};

struct GitFailure {
  std::string message;
  bool timed_out = false;
};

// git's trimmed standard output, or a failure message: "git is unavailable:
// {}", git's trimmed standard error, "git {} failed", "git {} returned no
// commit" or "git {} timed out".
std::expected<std::string, GitFailure> run_git(const std::filesystem::path& folder, std::span<const std::string> args,
                                                 const GitOptions& options = {});

}  // namespace mirl::util
