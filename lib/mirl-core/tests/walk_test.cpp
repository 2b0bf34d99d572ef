/*
 * Checks the folder walk and its ignore rules, first against hand-written expectations and then
 * against git itself. Tables drive the glob matcher and the ignore-file parser directly; the other
 * tests build a throwaway tree, set walk options and collect what the callback receives, mostly as
 * paths relative to the root. The final part generates random trees and ignore files from a seed,
 * asks git which paths are ignored, and requires the walk to visit exactly the rest.
 */
#include "util/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_tree.hpp"
#include "util/gitignore.hpp"

namespace mirl::util {
namespace {

using mirl::testing::ScratchTree;

// Relative paths (from `root`) of everything the walk yields below the root.
std::vector<std::string> walked(const WalkOptions& opt, std::vector<std::string>* errors = nullptr) {
  std::vector<std::string> out;
  std::string root;
  walk(opt, [&](const WalkItem& item) {
    if (item.is_error) {
      if (errors) errors->push_back(item.error);
      return WalkControl::Continue;
    }
    // The root has to arrive first, because its path is what gets cut from the later ones.
    if (item.entry.depth == 0) {
      root = item.entry.path;
      return WalkControl::Continue;
    }
    // The + 1 skips the slash after the root: with root /t/p, the path /t/p/a/x becomes a/x. The
    // root's own path therefore must not end in a slash.
    out.push_back(item.entry.path.substr(root.size() + 1));
    return WalkControl::Continue;
  });
  return out;
}

WalkOptions all_ignores(const std::filesystem::path& root) {
  WalkOptions o = standard_walk_options(root);
  // Git judges dot names like any others, and the generated trees contain .hid and .gitignore, so
  // hidden entries have to be visited for the comparison to hold.
  o.skip_hidden = false;
  o.sorted = true;
  return o;
}

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.log", "a.log", true},
      {"*.log", "d/a.log", false},  // "*" never crosses "/"
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a[bc]d", "acd", true},
      {"a[!bc]d", "acd", false},
      {"a[^bc]d", "axd", true},
      {"a[/]d", "a/d", false},
      {"a[a-c]", "ab", true},
      {"a[]]", "a]", true},
      {"a[[:digit:]]", "a7", true},
      {"a[[:digit:]]", "ax", false},
      {"a[[:bogus:]]", "ax", false},
      {"a[bc", "ab", false},  // unterminated bracket never matches
      {"\\*x", "*x", true},
      {"\\*x", "ax", false},
      {"**/foo", "foo", true},
      {"**/foo", "a/b/foo", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a**b", "axb", true},    // not between slashes: an ordinary star
      {"a**b", "a/b", false},
      {"a/*/b", "a/x/b", true},
      {"a/*/b", "a/x/y/b", false},
      {"*", "", true},
      {"", "", true},
      {"x\\", "x", false},
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  // The last row is about time: many stars over a long run of a's with no b would keep a matcher
  // that retries each star's length busy practically for ever.
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

TEST(IgnoreFile, LinesAndPatternForms) {
  const IgnoreFile f = IgnoreFile::parse(
      "\xEF\xBB\xBF"
      "# comment\n"
      "\\#hash\n"
      "\\!bang\n"
      "trail   \n"
      "keep\\ \n"
      "*.log\n"
      "!keep.log\n"
      "out/\n"
      "/top\n"
      "doc/*.md\r\n"
      "   \n",
      "/base");
  struct Case {
    const char* rel;
    bool dir;
    IgnoreMatch want;
  } cases[] = {
      {"# comment", false, IgnoreMatch::None},
      {"#hash", false, IgnoreMatch::Ignore},
      {"!bang", false, IgnoreMatch::Ignore},
      {"trail", false, IgnoreMatch::Ignore},
      {"trail   ", false, IgnoreMatch::None},
      {"keep ", false, IgnoreMatch::Ignore},
      {"x/y.log", false, IgnoreMatch::Ignore},
      {"x/keep.log", false, IgnoreMatch::Whitelist},
      {"out", false, IgnoreMatch::None},
      {"a/out", true, IgnoreMatch::Ignore},
      {"top", false, IgnoreMatch::Ignore},
      {"a/top", false, IgnoreMatch::None},
      {"doc/a.md", false, IgnoreMatch::Ignore},
      {"x/doc/a.md", false, IgnoreMatch::None},
  };
  for (const Case& c : cases) EXPECT_EQ(f.match(c.rel, c.dir), c.want) << c.rel;
}

TEST(Walk, SortedDepthFirstHiddenSkippedLinksNotFollowed) {
  ScratchTree t;
  t.write("p/a/x", "");
  t.write("p/a/.h", "");
  t.write("p/B", "");
  t.write("p/c", "");
  t.write("p/.hidden/y", "");
  std::filesystem::create_directory_symlink(t / "p/a", t / "p/link");
  WalkOptions o = standard_walk_options(t / "p");
  o.sorted = true;
  std::vector<std::string> got;
  std::vector<EntryKind> kinds;
  walk(o, [&](const WalkItem& item) {
    EXPECT_FALSE(item.is_error) << item.error;
    got.emplace_back(item.entry.name());
    kinds.push_back(item.entry.kind);
    return WalkControl::Continue;
  });
  // Order is by byte value, so B (0x42) comes before a (0x61). Nothing follows link, since the
  // symlink to p/a is reported but not entered.
  EXPECT_EQ(got, (std::vector<std::string>{"p", "B", "a", "x", "c", "link"}));
  EXPECT_EQ(kinds.front(), EntryKind::Directory);
  EXPECT_EQ(kinds.back(), EntryKind::Symlink);

  o.skip_hidden = false;
  o.sorted = false;
  std::vector<std::string> all = walked(o);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{".hidden", ".hidden/y", "B", "a", "a/.h", "a/x", "c", "link"}));
}

TEST(Walk, FilterDropsSubtreeAndStopEnds) {
  ScratchTree t;
  t.write("p/skip/in", "");
  t.write("p/keep/in", "");
  WalkOptions o = standard_walk_options(t / "p");
  o.sorted = true;
  o.filter = [](const WalkEntry& e) { return e.name() != "skip"; };
  EXPECT_EQ(walked(o), (std::vector<std::string>{"keep", "keep/in"}));

  int seen = 0;
  o.filter = nullptr;
  // A third callback would leave seen at 3, so the check below proves that Stop ends the walk at
  // once; the tree has five entries, root included.
  walk(o, [&](const WalkItem&) { return ++seen == 2 ? WalkControl::Stop : WalkControl::Continue; });
  EXPECT_EQ(seen, 2);
}

TEST(Walk, UnlistableFolderIsAnErrorAndTheWalkGoesOn) {
  ScratchTree t;
  t.mkdir("p");
  t.write("p/z", "");
  // A chain of folders whose full path exceeds PATH_MAX cannot be listed by path.
  int fd = ::open((t / "p").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  // Each level adds 201 bytes with its slash, so 25 levels give 5025, beyond Linux's PATH_MAX of
  // 4096, while a single name of 200 stays under the 255-byte limit. Creating each folder relative
  // to its parent's descriptor avoids passing the long path to the kernel.
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  WalkOptions o = standard_walk_options(t / "p");
  o.sorted = true;
  std::vector<std::string> errors;
  const std::vector<std::string> got = walked(o, &errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("File name too long"), std::string::npos) << errors[0];
  // z sorts after the chain of d folders, so finding it last shows that the walk carried on past
  // the error.
  EXPECT_EQ(got.back(), "z");
}

// Precedence where git cannot serve as the oracle: ".ignore" files, and trees
// outside any repository.
TEST(Walk, IgnoreFilePrecedenceTable) {
  ScratchTree t;
  t.write("p/.gitignore", "*.md\n*.x\n");
  t.write("p/.ignore", "!a.md\n");
  t.write("p/a.md", "");
  t.write("p/b.md", "");
  t.write("p/sub/.gitignore", "!*.x\n");
  t.write("p/sub/k.x", "");
  t.write("p/k.x", "");
  t.write("home/.config/git/ignore", "*.g\n/anchored\n");
  t.write("p/one.g", "");
  t.write("p/anchored", "");
  t.write("p/sub/anchored", "");
  t.write("p/.ignore", "!a.md\n!one.g\n");
  t.write("top/.gitignore", "secret\n");
  t.write("top/p2/secret", "");
  t.write("top/p2/open", "");
  // Rules of an enclosing repository could otherwise leak into the expected lists.
  ASSERT_FALSE(find_repository_top(t.root().native())) << "scratch folder lies inside a repository";

  WalkOptions o = standard_walk_options(t / "p");
  o.sorted = true;
  // .ignore over .gitignore in one folder; a deeper .gitignore over both; the
  // per-folder files over the global one, anchored at the walk root here.
  EXPECT_EQ(walked(o), (std::vector<std::string>{"a.md", "one.g", "sub", "sub/anchored", "sub/k.x"}));

  // Without .ignore the exceptions for a.md and one.g are lost, so *.md and the global *.g hide
  // them again.
  o.ignore_files = {".gitignore"};
  EXPECT_EQ(walked(o), (std::vector<std::string>{"sub", "sub/anchored", "sub/k.x"}));

  // Parents up to "/" outside a repository.
  WalkOptions q = standard_walk_options(t / "top/p2");
  EXPECT_EQ(walked(q), (std::vector<std::string>{"open"}));
  q.parent_ignores = false;
  std::vector<std::string> both = walked(q);
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"open", "secret"}));
}

// Above a root that is (or lies in) a git repository, ".ignore" files count
// in every folder; ".gitignore" files only from the repository's top down.
TEST(Walk, IgnoreFilesAboveARepositoryRoot) {
  ScratchTree t;
  ASSERT_FALSE(find_repository_top(t.root().native())) << "scratch folder lies inside a repository";
  t.write("work/.ignore", "parent-ignored.md\n");
  t.write("work/.gitignore", "git-parent.md\n");
  // A lone HEAD file in .git is enough to make repoB count as a repository top here; no git
  // command runs.
  t.write("work/repoB/.git/HEAD", "ref: refs/heads/main\n");
  t.write("work/repoB/.gitignore", "own.md\n");
  t.write("work/repoB/sub/.ignore", "deep.md\n");
  for (const char* name : {"parent-ignored.md", "git-parent.md", "own.md", "kept.md", "sub/deep.md", "sub/parent-ignored.md",
                           "sub/kept.md"}) {
    t.write(std::string("work/repoB/") + name, "");
  }
  struct Row {
    std::string name, root;
    std::vector<std::string> ignore_files;
    std::vector<std::string> seen;
  };
  // work/.ignore reaches into the repository and hides parent-ignored.md at both levels.
  // work/.gitignore lies above the top, so git-parent.md stays visible. Leaving .gitignore out of
  // the list in the last row brings own.md back.
  const Row rows[] = {
      {"root at the repository's top", "work/repoB", {".gitignore", ".ignore"},
       {"git-parent.md", "kept.md", "sub", "sub/kept.md"}},
      {"root below the repository's top", "work/repoB/sub", {".gitignore", ".ignore"}, {"kept.md"}},
      {"only .ignore files", "work/repoB", {".ignore"}, {"git-parent.md", "kept.md", "own.md", "sub", "sub/kept.md"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WalkOptions o = standard_walk_options(t / r.root);
    o.sorted = true;
    o.ignore_files = r.ignore_files;
    EXPECT_EQ(walked(o), r.seen);
  }
}

TEST(Walk, GlobalExcludesFileFromGitConfig) {
  ScratchTree t;
  // The value exercises quotes, a space, a leading ~ and a trailing comment. Setting it replaces
  // git's default excludes file, so the *.other line written below has no effect and a.other stays
  // visible.
  t.write("home/.gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = \"~/my ignores\" ; comment\n");
  t.write("home/my ignores", "*.tmp\n");
  t.write("home/.config/git/ignore", "*.other\n");
  t.write("p/a.tmp", "");
  t.write("p/a.other", "");
  WalkOptions o = standard_walk_options(t / "p");
  EXPECT_EQ(walked(o), (std::vector<std::string>{"a.other"}));
  o.global_excludes = false;
  EXPECT_EQ(walked(o).size(), 2u);
}

// --- against git ---------------------------------------------------------

class TreeGen {
 public:
  // One seed fixes the tree and the ignore lines for a given standard library; the distribution's
  // mapping is implementation-defined, so another library may build other trees from the same
  // seed.
  explicit TreeGen(unsigned seed) : rng_(seed) {}

  void folder(const ScratchTree& t, const std::string& rel, int depth) {
    static const char* const kNames[] = {"a",    "b",      "B",     "c.log", "keep.log", "foo",  "bar",
                                         "doc",  "x.md",   "y.txt", "sp ace", "[x]",     "#h",   "!bang",
                                         "tmp",  "Build",  "deep",  "z~",    ".hid",     "a.b",  "foo "};
    const int n = pick(1, 5);
    std::set<std::string> used;
    for (int i = 0; i < n; ++i) {
      const std::string name = kNames[pick(0, static_cast<int>(std::size(kNames)) - 1)];
      if (!used.insert(name).second) continue;
      const std::string child = rel.empty() ? name : rel + "/" + name;
      // The depth limit ends the recursion: folders at depth 0 to 3 may hold subfolders, those at
      // 4 only files.
      if (depth < 4 && pick(0, 9) < 4) {
        t.mkdir("repo/" + child);
        dirs_.push_back(child);
        paths_.push_back(child);
        folder(t, child, depth + 1);
      } else {
        t.write("repo/" + child, "");
        paths_.push_back(child);
      }
    }
  }

  // Lines of an ignore file for `rel`: fixed forms plus forms built from the
  // paths that lie below it.
  std::string ignore_lines(const std::string& rel) {
    static const char* const kFixed[] = {
        "*.log",  "!keep.log", "foo/",    "/bar",       "doc/*.md", "**/tmp", "a/**/b", "a/**", "\\#h",
        "\\!bang", "sp\\ ace",  "x?md",    "[ab]",       "[!a]",     "*",      "!*/",    "B/",   "# comment",
        "",       "deep/**/x.md", "**/Build/", "y.txt   ", "foo\\ ",  "*~",     "!b",     "/*/", "a*b"};
    std::vector<std::string> below;
    for (const std::string& p : paths_) {
      if (rel.empty()) {
        below.push_back(p);
      } else if (p.starts_with(rel + "/")) {
        below.push_back(p.substr(rel.size() + 1));
      }
    }
    std::string out;
    const int n = pick(1, 5);
    for (int i = 0; i < n; ++i) {
      std::string line;
      // The empty check guards the else branch, where pick(0, -1) would break the distribution's
      // requirement that lo <= hi.
      if (below.empty() || pick(0, 2) == 0) {
        line = kFixed[pick(0, static_cast<int>(std::size(kFixed)) - 1)];
      } else {
        const std::string& p = below[pick(0, static_cast<int>(below.size()) - 1)];
        const std::string base = p.substr(p.find_last_of('/') + 1);
        // Names go in unescaped, so #h may become a comment and [x] a bracket; git and the walk
        // read the same file, which keeps the comparison fair. For keep.log the default form gives
        // *.log, and the ? form gives ?eep.log.
        switch (pick(0, 7)) {
          case 0: line = "/" + p; break;
          case 1: line = p; break;
          case 2: line = base; break;
          case 3: line = base + "/"; break;
          case 4: line = "**/" + base; break;
          case 5: line = p.substr(0, p.find_last_of('/') + 1) + "*"; break;
          case 6: line = "?" + base.substr(1); break;
          default: line = "*" + base.substr(base.size() / 2); break;
        }
        if (pick(0, 3) == 0) line = "!" + line;
      }
      out += line + "\n";
    }
    return out;
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Both lists are filled parents first. The test adds the ignore files it writes to paths_,
  // because the walk may visit them too.
  std::vector<std::string> dirs_;
  std::vector<std::string> paths_;

 private:
  std::mt19937 rng_;
};

std::set<std::string> git_ignored(const ScratchTree& t, const std::vector<std::string>& paths) {
  std::string list;
  // NUL ends each path because names may contain spaces and git's -z mode expects it; adding it as
  // a char keeps it from being lost as a string terminator.
  for (const std::string& p : paths) list += p + '\0';
  t.write("list", list);
  // git check-ignore exits with 1 when no path is ignored, a normal outcome here, so the trailing
  // true hides the status. The lists lie outside repo and so do not join the tree under test.
  t.run("cd repo && git check-ignore --no-index --stdin -z < ../list > ../ignored; true");
  const std::string out = mirl::testing::read_text(t / "ignored");
  std::set<std::string> ignored;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\0') {
      ignored.insert(out.substr(start, i - start));
      start = i + 1;
    }
  }
  return ignored;
}

TEST(WalkAgainstGit, GeneratedTreesVisitExactlyWhatGitDoesNotIgnore) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    ScratchTree t;
    ASSERT_EQ(t.run("mkdir repo && cd repo && git init -q"), 0);
    TreeGen gen(seed);
    gen.folder(t, "", 0);
    std::string described;
    std::vector<std::string> folders = gen.dirs_;
    folders.insert(folders.begin(), "");
    for (const std::string& d : folders) {
      if (gen.pick(0, 1) == 0) continue;
      const std::string rel = d.empty() ? ".gitignore" : d + "/.gitignore";
      const std::string lines = gen.ignore_lines(d);
      t.write("repo/" + rel, lines);
      gen.paths_.push_back(rel);
      described += rel + ":\n" + lines;
    }
    const std::string exclude = gen.ignore_lines("");
    t.write("repo/.git/info/exclude", exclude);
    const std::string global = gen.ignore_lines("");
    t.write("home/.gitconfig", "[core]\n\texcludesfile = ~/global-ignore\n");
    t.write("home/global-ignore", global);
    described += "exclude:\n" + exclude + "global:\n" + global;

    const std::set<std::string> ignored = git_ignored(t, gen.paths_);
    auto expected_visible = [&](const std::string& p) {
      // A path counts as visible only when no folder above it is ignored, as the walk does not
      // enter ignored folders. For a/b/c the loop tests a, then a/b, then cut becomes npos, so
      // substr yields the whole path and the loop ends.
      for (std::size_t cut = 0; cut != std::string::npos;) {
        cut = p.find('/', cut + 1);
        if (ignored.contains(p.substr(0, cut))) return false;
      }
      return true;
    };

    // From the top of the repository, and from a folder inside it that git
    // does not exclude (so the ignore files above the root count).
    std::vector<std::string> roots = {""};
    for (const std::string& d : gen.dirs_) {
      if (expected_visible(d)) {
        roots.push_back(d);
        break;
      }
    }
    for (const std::string& root : roots) {
      std::set<std::string> want;
      for (const std::string& p : gen.paths_) {
        if (!root.empty() && !p.starts_with(root + "/")) continue;
        if (expected_visible(p)) want.insert(root.empty() ? p : p.substr(root.size() + 1));
      }
      std::set<std::string> got;
      for (const std::string& p : walked(all_ignores(t / ("repo/" + root)))) {
        if (root.empty() && (p == ".git" || p.starts_with(".git/"))) continue;
        // Checked on insertion because a set would hide a second visit to the same path.
        EXPECT_TRUE(got.insert(p).second) << "visited twice: " << p;
      }
      EXPECT_EQ(got, want) << "seed " << seed << " root '" << root << "'\n" << described;
    }
  }
}

}  // namespace
}  // namespace mirl::util
