/*
 * Decides whether a path is ignored, and finds the files that hold such rules. IgnoreFile::parse
 * turns text into patterns, sorting out the cheap shapes, and match tries them from last to first,
 * falling back to the recursive matcher `wild` for the general shape. The remaining functions work
 * on the file system and environment: they climb to the repository top, follow a worktree's ".git"
 * file, and read enough of git's config syntax to find the user's excludes file. Paths are plain
 * strings with "/" separators and, apart from the root, no trailing slash.
 */
#include "util/gitignore.hpp"
#include "util/text.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace mirl::util {
namespace {

// Results of one matching attempt. The two abort kinds prune backtracking:
// the text ran out (no star further out can help), or a single star met a
// "/" (only a "**" further out can still move past it).
enum class Wild : std::uint8_t { Match, NoMatch, AbortAll, AbortToStarStar };

// Characters that cannot be compared literally. The star loop in `wild` and the shape choice in
// IgnoreFile::parse both rely on this set, so a new metacharacter must be added here too.
constexpr bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// `known` separates "not in this class" from "no such class"; the latter makes the whole bracket
// expression malformed.
bool in_named_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  if (name == "alnum") return std::isalnum(c) != 0;
  if (name == "alpha") return std::isalpha(c) != 0;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c) != 0;
  if (name == "digit") return std::isdigit(c) != 0;
  if (name == "graph") return std::isgraph(c) != 0;
  if (name == "lower") return std::islower(c) != 0;
  if (name == "print") return std::isprint(c) != 0;
  if (name == "punct") return std::ispunct(c) != 0;
  if (name == "space") return std::isspace(c) != 0;
  if (name == "upper") return std::isupper(c) != 0;
  if (name == "xdigit") return std::isxdigit(c) != 0;
  known = false;
  return false;
}

// A bracket expression starting at p[i] == '['. Sets `end` to the index of its
// closing "]"; false when the expression is malformed (it then never matches).
bool match_bracket(std::string_view p, std::size_t i, unsigned char c, bool& matched, std::size_t& end) {
  const std::size_t n = p.size();
  ++i;
  bool negated = false;
  if (i < n && (p[i] == '!' || p[i] == '^')) {
    negated = true;
    ++i;
  }
  bool hit = false;
  int prev = -1;  // last single character, the low end of a range
  // A "]" in first place, also after "!" or "^", is a member rather than the end: "[]a]" matches
  // "]" or "a".
  bool first = true;
  for (;;) {
    if (i >= n) return false;
    unsigned char ch = static_cast<unsigned char>(p[i]);
    if (ch == ']' && !first) break;
    first = false;
    if (ch == '\\') {
      if (++i >= n) return false;
      ch = static_cast<unsigned char>(p[i]);
      if (c == ch) hit = true;
      prev = ch;
      ++i;
      continue;
    }
    // A "-" forms a range only between two members, so in "[a-]" it is literal. After a range
    // `prev` is cleared: in "[a-c-e]" the second "-" and the "e" are plain members.
    if (ch == '-' && prev >= 0 && i + 1 < n && p[i + 1] != ']') {
      ++i;
      unsigned char hi = static_cast<unsigned char>(p[i]);
      if (hi == '\\') {
        if (++i >= n) return false;
        hi = static_cast<unsigned char>(p[i]);
      }
      if (c >= prev && c <= hi) hit = true;
      prev = -1;
      ++i;
      continue;
    }
    if (ch == '[' && i + 1 < n && p[i + 1] == ':') {
      const std::size_t close = p.find(']', i + 2);
      if (close == std::string_view::npos) return false;
      // The first test makes sure the ":" before "]" is not the opening one. For "[[:digit:]]", i
      // is 1 and close is 9, so the name is the 5 characters from index 3 and scanning resumes at
      // the final "]".
      if (close >= i + 3 && p[close - 1] == ':') {
        bool known = false;
        if (in_named_class(p.substr(i + 2, close - 1 - (i + 2)), c, known)) hit = true;
        if (!known) return false;
        prev = -1;
        i = close + 1;
        continue;
      }
      // No ":]": the "[" is an ordinary member.
    }
    if (c == ch) hit = true;
    prev = ch;
    ++i;
  }
  end = i;
  matched = hit != negated;
  return true;
}

// Walks pattern and text together and recurses at stars. A plain NoMatch lets the calling star try
// a later start, whereas the abort results stop searches that cannot succeed, which keeps patterns
// with several stars from backtracking needlessly.
Wild wild(std::string_view p, std::string_view t) {
  std::size_t pi = 0;
  std::size_t ti = 0;
  while (pi < p.size()) {
    const char pc = p[pi];
    // With the text used up, only a star can still match, since it may stand for nothing. This
    // check also guards the t[ti] reads in the cases below.
    if (ti == t.size() && pc != '*') return Wild::AbortAll;
    switch (pc) {
      case '?':
        if (t[ti] == '/') return Wild::NoMatch;
        ++pi;
        ++ti;
        continue;
      case '\\':
        if (++pi >= p.size()) return Wild::AbortAll;  // a lone trailing backslash matches nothing
        if (t[ti] != p[pi]) return Wild::NoMatch;
        ++pi;
        ++ti;
        continue;
      case '[': {
        bool matched = false;
        std::size_t end = 0;
        if (!match_bracket(p, pi, static_cast<unsigned char>(t[ti]), matched, end)) return Wild::AbortAll;
        // The "/" test comes on top of the bracket's result because a negated set such as "[!a]"
        // would otherwise accept a slash.
        if (!matched || t[ti] == '/') return Wild::NoMatch;
        pi = end + 1;
        ++ti;
        continue;
      }
      case '*': {
        std::size_t q = pi;
        while (q < p.size() && p[q] == '*') ++q;
        bool spans = false;  // this star may cross "/"
        if (q - pi >= 2) {
          const bool before = pi == 0 || p[pi - 1] == '/';
          const bool after =
              q == p.size() || p[q] == '/' || (p[q] == '\\' && q + 1 < p.size() && p[q + 1] == '/');
          if (before && after) {
            // "**/" may stand for no folder at all.
            if (q < p.size() && p[q] == '/' && wild(p.substr(q + 1), t.substr(ti)) == Wild::Match) return Wild::Match;
            spans = true;
          }
        }
        pi = q;
        if (pi == p.size()) {
          if (!spans && t.find('/', ti) != std::string_view::npos) return Wild::NoMatch;
          return Wild::Match;
        }
        if (!spans && p[pi] == '/') {
          // One star before "/" takes the rest of this component.
          const std::size_t slash = t.find('/', ti);
          if (slash == std::string_view::npos) return Wild::NoMatch;
          ti = slash + 1;
          ++pi;
          continue;
        }
        for (; ti < t.size(); ++ti) {
          if (!is_special(p[pi])) {
            // Skip ahead to the literal that must follow the star.
            while (ti < t.size() && (spans || t[ti] != '/') && t[ti] != p[pi]) ++ti;
            // The needed literal does not occur before the end of the text or, for a single star,
            // before the next slash.
            if (ti == t.size() || t[ti] != p[pi]) return Wild::NoMatch;
          }
          const Wild r = wild(p.substr(pi), t.substr(ti));
          if (r != Wild::NoMatch) {
            // A star that spans folders survives an inner AbortToStarStar and tries the next
            // position. AbortAll is passed on at once, since a later start leaves even less text.
            if (!spans || r != Wild::AbortToStarStar) return r;
          } else if (!spans && t[ti] == '/') {
            // A single star may not swallow this slash, so the search ends here and outer single
            // stars pass the result up.
            return Wild::AbortToStarStar;
          }
        }
        return Wild::AbortAll;
      }
      default:
        if (t[ti] != pc) return Wild::NoMatch;
        ++pi;
        ++ti;
        continue;
    }
  }
  // Text left over after the whole pattern means no match; patterns are not prefixes.
  return ti == t.size() ? Wild::Match : Wild::NoMatch;
}

// Trailing spaces go unless escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view s) {
  std::size_t keep = s.size();
  std::size_t i = 0;
  // Start of the current run of unescaped spaces. For "a", backslash and two spaces, the backslash
  // skips the space at index 2, the run starts at 3, and the first three characters are kept.
  std::size_t last_space = std::string_view::npos;
  while (i < s.size()) {
    if (s[i] == ' ') {
      if (last_space == std::string_view::npos) last_space = i;
      ++i;
      continue;
    }
    if (s[i] == '\\') {
      ++i;
      if (i >= s.size()) {
        last_space = std::string_view::npos;
        break;
      }
    }
    last_space = std::string_view::npos;
    ++i;
  }
  if (last_space != std::string_view::npos) keep = last_space;
  return s.substr(0, keep);
}

bool has_special(std::string_view s) {
  for (char c : s)
    if (is_special(c)) return true;
  return false;
}

// A file that cannot be opened gives none, while an empty file gives an empty string.
std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

// Unset and empty variables look the same to the callers, which treat both as absent.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The value part of a git config line after "=": quotes, escapes, comments.
std::string config_value(std::string_view v) {
  std::string out;
  bool quoted = false;
  // Held back so that white space before a comment or the line end disappears, while inner gaps
  // survive; a tab in such a gap comes out as a space.
  std::size_t pending_ws = 0;  // unquoted white space, kept only if more follows
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  for (; i < v.size(); ++i) {
    const char c = v[i];
    if (!quoted && (c == ';' || c == '#')) break;
    if (!quoted && (c == ' ' || c == '\t')) {
      ++pending_ws;
      continue;
    }
    out.append(pending_ws, ' ');
    pending_ws = 0;
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == '\\' && i + 1 < v.size()) {
      const char e = v[++i];
      // An escape other than n, t or b yields the character itself, which covers the quote and the
      // backslash.
      out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
      continue;
    }
    out += c;
  }
  return out;
}

// core.excludesFile of one config file, when it sets it.
std::optional<std::string> config_excludes_file(const std::string& file) {
  auto text = read_small_file(file);
  if (!text) return std::nullopt;
  // Overwritten by each later setting, so the last one in the file wins.
  std::optional<std::string> found;
  std::string section;
  std::istringstream lines(*text);
  std::string raw;
  while (std::getline(lines, raw)) {
    std::string_view line(raw);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view head = line.substr(1, close - 1);
      const std::size_t sub = head.find_first_of(" \t\"");
      // A subsection ([core "x"]) is another section than [core].
      section = sub == std::string_view::npos ? text::ascii_lowered(head) : text::ascii_lowered(head.substr(0, sub)) + ".sub";
      // A key may follow the header on the same line, so the remainder goes through the key
      // parsing below.
      line.remove_prefix(close + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (line.empty()) continue;
    }
    if (section != "core") continue;
    std::size_t k = 0;
    while (k < line.size() && (std::isalnum(static_cast<unsigned char>(line[k])) || line[k] == '-')) ++k;
    const std::string key = text::ascii_lowered(line.substr(0, k));
    std::string_view rest = line.substr(k);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (key != "excludesfile" || rest.empty() || rest.front() != '=') continue;
    found = config_value(rest.substr(1));
  }
  return found;
}

// lstat does not follow links, so a symbolic link counts even if its target is gone. Files count
// too, which linked worktrees need.
bool exists_any(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so an upward walk must test
// for it to stop.
std::string parent_of(const std::string& dir) {
  const std::size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// An absolute `p` replaces the base; a root base is special-cased to avoid a double slash.
std::string join_rel(const std::string& base, const std::string& p) {
  if (!p.empty() && p.front() == '/') return p;
  return base == "/" ? "/" + p : base + "/" + p;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return wild(pattern, text) == Wild::Match; }

IgnoreFile IgnoreFile::parse(std::string_view content, std::string base) {
  IgnoreFile f;
  f.base_ = std::move(base);
  // A UTF-8 byte order mark would otherwise become part of the first pattern.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  while (!content.empty()) {
    const std::size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tested on the raw line, so a backslash before "#" keeps the line as a pattern, and the
    // matcher later reads the pair as a literal "#".
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    Pattern pat;
    if (!line.empty() && line.front() == '!') {
      pat.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      pat.dir_only = true;
      line.remove_suffix(1);
    }
    // Checked after the trailing slash is gone: "build/" stays unanchored and matches at any
    // depth, while "/build" and "a/b" are tied to the base folder.
    pat.anchored = line.find('/') != std::string_view::npos;
    if (pat.anchored && line.front() == '/') line.remove_prefix(1);
    // Lines such as "!" or "/" have nothing left to match.
    if (line.empty()) continue;
    pat.glob = std::string(line);
    // Without special characters, equality is enough. The suffix shape, such as "*.log", must be
    // unanchored: it is compared with a bare name, which has no slash for the star to cross.
    if (!has_special(line)) {
      pat.shape = Shape::Literal;
    } else if (!pat.anchored && line.front() == '*' && !has_special(line.substr(1))) {
      pat.shape = Shape::Suffix;
    }
    f.patterns_.push_back(std::move(pat));
  }
  return f;
}

IgnoreMatch IgnoreFile::match(std::string_view rel, bool is_dir) const {
  std::string_view name = rel;
  if (const std::size_t slash = rel.rfind('/'); slash != std::string_view::npos) name = rel.substr(slash + 1);
  // Going backwards makes the first hit the last matching line. With "*.log" followed by
  // "!keep.log", "keep.log" gives Whitelist and "a.log" gives Ignore.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& p = *it;
    // "build/" matches the folder itself but not "build/x", so a caller has to test the parent
    // folders as well.
    if (p.dir_only && !is_dir) continue;
    const std::string_view subject = p.anchored ? rel : name;
    bool hit = false;
    switch (p.shape) {
      case Shape::Literal: hit = subject == p.glob; break;
      case Shape::Suffix: hit = subject.ends_with(std::string_view(p.glob).substr(1)); break;
      case Shape::Glob: hit = glob_match(p.glob, subject); break;
    }
    if (hit) return p.negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

// The result points into `path` and lives no longer than it does. `base` must not end in "/"
// unless it is the root.
std::optional<std::string_view> relative_to(std::string_view path, std::string_view base) {
  if (base == "/") {
    if (!path.starts_with('/')) return std::nullopt;
    return path.substr(1);
  }
  if (!path.starts_with(base)) return std::nullopt;
  if (path.size() == base.size()) return std::string_view();
  // A shared prefix is not enough: "/a/bc" is not under "/a/b".
  if (path[base.size()] != '/') return std::nullopt;
  return path.substr(base.size() + 1);
}

// Starts with `abs_dir` itself, so for nested repositories the innermost one is found.
std::optional<std::string> find_repository_top(const std::string& abs_dir) {
  std::string dir = abs_dir;
  for (;;) {
    if (exists_any(dir == "/" ? "/.git" : dir + "/.git")) return dir;
    if (dir == "/") return std::nullopt;
    dir = parent_of(dir);
  }
}

std::string git_exclude_path(const std::string& repo_top) {
  const std::string dot_git = repo_top == "/" ? "/.git" : repo_top + "/.git";
  struct stat st{};
  if (::stat(dot_git.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A linked worktree: ".git" names its folder, whose "commondir" names the
    // shared one that holds info/exclude.
    if (auto text = read_small_file(dot_git); text && text->starts_with("gitdir:")) {
      std::string gitdir = trim_line(text->substr(7));
      while (!gitdir.empty() && gitdir.front() == ' ') gitdir.erase(0, 1);
      gitdir = join_rel(repo_top, gitdir);
      if (auto common = read_small_file(gitdir + "/commondir")) {
        // With gitdir "/r/.git/worktrees/w" and commondir "../..", the result is
        // "/r/.git/worktrees/w/../../info/exclude"; the dots are left for the file system to
        // resolve.
        return join_rel(gitdir, trim_line(*common)) + "/info/exclude";
      }
      // Without a commondir file, the named folder is itself the one holding info/exclude.
      return gitdir + "/info/exclude";
    }
  }
  return dot_git + "/info/exclude";
}

std::optional<std::string> global_excludes_path() {
  const std::string home = env_or_empty("HOME");
  const std::string xdg = env_or_empty("XDG_CONFIG_HOME");
  std::optional<std::string> configured;
  // ~/.gitconfig is read after the XDG file, so it wins.
  if (!xdg.empty()) {
    configured = config_excludes_file(xdg + "/git/config");
  } else if (!home.empty()) {
    configured = config_excludes_file(home + "/.config/git/config");
  }
  if (!home.empty()) {
    // An empty value here still replaces the XDG setting, and the test below then falls back to
    // the default location.
    if (auto v = config_excludes_file(home + "/.gitconfig")) configured = v;
  }
  if (configured && !configured->empty()) {
    // Dropping just the "~" keeps the slash: "~/x" becomes the home folder followed by "/x".
    if (configured->starts_with("~/") && !home.empty()) return home + configured->substr(1);
    return configured;
  }
  if (!xdg.empty()) return xdg + "/git/ignore";
  if (home.empty()) return std::nullopt;
  return home + "/.config/git/ignore";
}

}  // namespace mirl::util
