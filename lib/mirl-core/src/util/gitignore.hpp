#pragma once
// Ignore-file patterns with git's matching rules, and the places git keeps
// its repository-wide and per-user ignore files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::util {

// `*`, `?` and `[...]` never match "/"; "**" between slashes (or at either
// end) spans folders. `text` is a path relative to the pattern's folder.
bool glob_match(std::string_view pattern, std::string_view text);

enum class IgnoreMatch : std::uint8_t { None, Ignore, Whitelist };

// The patterns of one ignore file, matched relative to its folder.
class IgnoreFile {
 public:
  // `base` is the absolute folder the patterns are relative to.
  static IgnoreFile parse(std::string_view content, std::string base);

  // The last pattern that matches decides. `rel` is relative to base().
  IgnoreMatch match(std::string_view rel, bool is_dir) const;

  const std::string& base() const { return base_; }
  bool empty() const { return patterns_.empty(); }

 private:
  enum class Shape : std::uint8_t { Literal, Suffix, Glob };
  struct Pattern {
    std::string glob;  // leading "/" and trailing "/" removed
    Shape shape = Shape::Glob;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // has a "/": matched against the whole relative path
  };

  std::string base_;
  std::vector<Pattern> patterns_;
};

// Whether `path` (absolute) is `base` or lies under it; gives the part after
// "base/" ("" for base itself).
std::optional<std::string_view> relative_to(std::string_view path, std::string_view base);

// The top folder of the git repository holding `abs_dir` (a folder with a
// ".git" entry), searching upwards; none outside a repository.
std::optional<std::string> find_repository_top(const std::string& abs_dir);

// The repository's own exclude file (".git/info/exclude", following a ".git"
// file of a linked worktree to its common folder).
std::string git_exclude_path(const std::string& repo_top);

// core.excludesFile from the user's git config, else
// $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore; none without a home.
std::optional<std::string> global_excludes_path();

}  // namespace mirl::util
