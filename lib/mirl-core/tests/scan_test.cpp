/*
 * Checks the scanner's building blocks on short texts held in memory. A path decides whether a
 * file is Markdown, code or neither, and which comment leaders apply; the scan functions then take
 * the text, the keys of existing tasks and a report to add to. Keys and found texts meet in
 * normalised form, which is how duplicates are recognised. Path rules exist twice, as public
 * functions and as detail versions for the tree scan, and both are held to the same tables.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/scan.hpp"
#include "scan/file_kind.hpp"

namespace mirl::scan {
namespace {

namespace fs = std::filesystem;

// Copies the leaders into strings so that they can be compared with, and printed against, the
// expected lists.
std::vector<std::string> leaders_of(const fs::path& p) {
  std::vector<std::string> out;
  for (auto l : comment_leaders_for_path(p)) out.emplace_back(l);
  return out;
}

// Only the last extension counts, without regard to case, so a.tar.gz and a.py.txt are not code. A
// name that merely starts with a dot, such as .rs, has no extension. Paths that are not code still
// get the slash leaders as a fallback.
TEST(ScanPaths, FileTypesFollowTheExtension) {
  struct Case {
    const char* path;
    bool markdown;
    bool code;
    std::vector<std::string> leaders;
  };
  const std::vector<std::string> slashes = {"//", "/*"};
  const std::vector<Case> cases = {
      {"notes/a.md", true, false, slashes},
      {"A.MD", true, false, slashes},
      {"x.Markdown", true, false, slashes},
      {".md", false, false, slashes},
      {"a.mdx", false, false, slashes},
      {"md", false, false, slashes},
      {"a.", false, false, slashes},
      {"a.m\xff", false, false, slashes},
      {"src/lib.RS", false, true, slashes},
      {"a.tsx", false, true, slashes},
      {"x.svelte", false, true, slashes},
      {"a.vue", false, true, slashes},
      {"tool.py", false, true, {"#"}},
      {"run.Sh", false, true, {"#"}},
      {"q.SQL", false, true, {"--", "/*"}},
      {"init.lua", false, true, {"--", "/*"}},
      {".rs", false, false, slashes},
      {".bashrc", false, false, slashes},
      {"a.tar.gz", false, false, slashes},
      {"a.py.txt", false, false, slashes},
      {"dir.py/Makefile", false, false, slashes},
      {"..", false, false, slashes},
      {"a.markdowns", false, false, slashes},
      {"a.svelte2", false, false, slashes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_markdown_path(c.path), c.markdown) << c.path;
    EXPECT_EQ(is_scannable_code_path(c.path), c.code) << c.path;
    EXPECT_EQ(leaders_of(c.path), c.leaders) << c.path;
    // The tree scan judges a file by the name in the walk's path string.
    const std::string_view path(c.path);
    // Without a slash, rfind gives npos, and adding 1 wraps round to 0, so the whole path is taken
    // as the name.
    const detail::FileKind kind = detail::file_kind(path.substr(path.rfind('/') + 1));
    EXPECT_EQ(kind.markdown, c.markdown) << c.path;
    EXPECT_EQ(kind.code, c.code) << c.path;
    // The leaders of a FileKind are compared for code files only; the slash fallback is checked
    // through comment_leaders_for_path alone.
    if (kind.code) {
      EXPECT_EQ(std::vector<std::string>(kind.leaders.begin(), kind.leaders.end()), c.leaders) << c.path;
    }
  }
  // Exactly the 26 extensions of the table are code.
  int code = 0;
  // The eight from md onwards must not count. A new code extension has to be added to this list
  // and to the total, as the total alone would not notice it.
  for (const char* ext : {"rs", "ts", "tsx", "js", "jsx", "go", "java", "kt", "swift", "c", "h", "cc", "cpp", "hpp",
                          "cs", "php", "scala", "vue", "svelte", "py", "rb", "sh", "bash", "zsh", "sql", "lua", "md",
                          "txt", "json", "toml", "yml", "html", "m", "pl"}) {
    code += is_scannable_code_path(std::string("f.") + ext) ? 1 : 0;
  }
  EXPECT_EQ(code, 26);
}

// The root is removed only where whole segments agree, so /rx/a is not below /r and stays
// complete. Backslashes become slashes, empty and "." segments vanish, and bytes that are not
// valid UTF-8 turn into the replacement character, one for a sequence that is cut short.
TEST(ScanPaths, DisplayPathIsRelativeBySegments) {
  struct Case {
    const char* root;
    const char* path;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"/r", "/r/a/b.rs", "a/b.rs"},
      {"/r/", "/r/a", "a"},
      {"/r", "/r//a/./b", "a/b"},
      {"/r", "/rx/a", "/rx/a"},
      {"/r", "/other/x.md", "/other/x.md"},
      {"r", "r/a.md", "a.md"},
      {"/r", "/r/a\\b.rs", "a/b.rs"},
      {"/r", "/x\\y", "/x/y"},
      {"/r", "/r/a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"/r", "/r/\xE2\x82", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_relative_path(c.root, c.path), c.want) << c.path;
    // The tree scan's version, from the walk's path string.
    EXPECT_EQ(detail::display_path_below(c.root, c.path), c.want) << c.path;
  }
  // A trailing slash leaves no empty segment behind, and the root "/" must not cost the first name
  // its first letter.
  EXPECT_EQ(detail::display_path_below("/r", "/r/a/./b/"), "a/b");
  EXPECT_EQ(detail::display_path_below("/", "/a/b"), "a/b");
}

// A run of characters that are neither letters nor digits becomes one space, and none remains at
// the ends, so "--" gives an empty string. Digits here include other scripts, letter-like numerals
// and fractions, not just 0 to 9.
TEST(ScanNormalize, FoldsCasePunctuationAndSpacing) {
  struct Case {
    const char* in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"Fix_parser!", "fix parser"},
      {"  Hello,   World\t", "hello world"},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c", "a b c"},  // no-break and ideographic spaces
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας, final sigma
      {"\xCF\x83\xCE\xB1\xCF\x82", "\xCF\x83\xCE\xB1\xCF\x82"},
      // İ lower-cases to i + U+0307 (not alphanumeric), unlike the one-to-one mapping.
      {"\xC4\xB0x", "i x"},
      {"v\xD9\xA3 \xE2\x85\xAB \xC2\xBD x\xC2\xB2", "v\xD9\xA3 \xE2\x85\xBB \xC2\xBD x\xC2\xB2"},  // Nd, Nl, No kept
      {"caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87", "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87"},
      {"--", ""},
      {"", ""},
      {"\x01Z9~z\x7f" "0", "z9 z 0"},  // ASCII digits and letters only, controls and DEL are gaps
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_scan_text(c.in), c.want) << c.in;
}

// An empty want list states that nothing may be reported, so those rows guard against false finds.
struct CommentCase {
  const char* name;
  const char* path;
  std::string text;
  std::vector<CodeCommentFinding> want;
};

// Builds a finding in the order path, line, marker, text. The marker is expected in upper case
// even where the source has it in lower case.
CodeCommentFinding cc(const char* path, std::uint64_t line, const char* marker, const char* text) {
  return {path, line, marker, text};
}

TEST(ScanComments, FindsMarkersInCommentsOnly) {
  const std::vector<CommentCase> cases = {
      {"line comment", "a.rs", "// TODO: fix parser\n", {cc("a.rs", 1, "TODO", "fix parser")}},
      {"lower case", "a.rs", "fn x() {} // todo: fix parser", {cc("a.rs", 1, "TODO", "fix parser")}},
      {"hash in string", "a.py", "x = \"# TODO: no\" # TODO: yes\n", {cc("a.py", 1, "TODO", "yes")}},
      {"escaped quote", "a.py", "x = 'it\\'s # FIXME no' # FIXME: after", {cc("a.py", 1, "FIXME", "after")}},
      {"backtick span", "a.ts", "s = `// TODO no`; // HACK real", {cc("a.ts", 1, "HACK", "real")}},
      {"block continuation", "a.c", "/*\n * FIXME: x\n */", {cc("a.c", 2, "FIXME", "x")}},
      {"closer line is not a continuation", "a.c", "  */ // TODO: z", {cc("a.c", 1, "TODO", "z")}},
      {"one-line block", "a.c", "int a; /* HACK x */", {cc("a.c", 1, "HACK", "x")}},
      {"sql dashes", "q.sql", "select 1; -- XXX y", {cc("q.sql", 1, "XXX", "y")}},
      {"sql slashes are no comment", "q.sql", "// TODO no", {}},
      {"bare marker", "a.rs", "// TODO\n// TODO:  \n/* FIXME */", {}},
      {"letter, underscore, digit", "a.rs", "// TODOX a\n// TODO_ a\n// TODO1 a\n// TODO\xC3\xA9 a", {}},
      {"dash and colon", "a.rs", "// TODO- x\n// TODO:x\n// todo (bob): y", {cc("a.rs", 1, "TODO", "x"), cc("a.rs", 2, "TODO", "x"), cc("a.rs", 3, "TODO", "bob): y")}},
      {"marker not first", "a.rs", "// see TODO x", {}},
      {"html comment in vue", "a.vue", "<!-- TODO: x -->\n<!-- HACK y -->", {}},
      {"unknown extension", "notes.txt", "# TODO no\n// TODO yes\n/* XXX also */", {cc("notes.txt", 2, "TODO", "yes"), cc("notes.txt", 3, "XXX", "also")}},
      {"crlf and numbering", "a.go", "package a\r\n\r\n// FIXME: tidy\r\nx // todo later\r\n", {cc("a.go", 3, "FIXME", "tidy"), cc("a.go", 4, "TODO", "later")}},
      {"closers trimmed", "a.rs", "/* TODO: wrap up -->*/", {cc("a.rs", 1, "TODO", "wrap up")}},
      {"no final break", "a.rs", "\n\n//TODO last", {cc("a.rs", 3, "TODO", "last")}},
  };
  for (const auto& c : cases) {
    ScanReport r;
    // No keys are passed, so nothing can be dropped as a duplicate and the findings show the
    // comment rules alone.
    scan_code_comments(c.path, c.text, {}, r, comment_leaders_for_path(c.path));
    EXPECT_EQ(r.code_comments, c.want) << c.name;
    EXPECT_TRUE(r.loose_checkboxes.empty());
  }
}

TEST(ScanComments, DuplicatesOfExistingTasksAreCountedNotReported) {
  // Keys have to be normalised already; "tidy up" is written in that form. The comment text is
  // normalised by the scan, so "fix_parser!" becomes "fix parser" and matches.
  const TaskKeys keys = {normalize_scan_text("Fix parser"), "tidy up"};
  ScanReport r;
  scan_code_comments("a.rs", "// TODO: fix_parser!\n// FIXME tidy  UP\n// TODO: new one\n", keys, r,
                     comment_leaders_for_path("a.rs"));
  // Filtered findings leave only this count behind, and the remaining one keeps its own line
  // number, 3.
  EXPECT_EQ(r.stats.duplicates_filtered, 2u);
  EXPECT_EQ(r.code_comments, (std::vector{cc("a.rs", 3, "TODO", "new one")}));
  // The same text twice in one file is reported twice.
  ScanReport twice;
  scan_code_comments("a.rs", "// TODO a\n// TODO a\n", keys, twice, comment_leaders_for_path("a.rs"));
  // A scan does not add what it finds to the keys, so a repeated comment is not treated as a
  // duplicate.
  EXPECT_EQ(twice.code_comments.size(), 2u);
}

// The path is fixed, so the scans below have to use n.md as well.
LooseCheckboxFinding lc(std::uint64_t line, const char* text, bool done) { return {"n.md", line, text, done}; }

TEST(ScanMarkdown, FindsLooseCheckboxes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<LooseCheckboxFinding> want;
  };
  const std::vector<Case> cases = {
      {"open and completed", "- [ ] open\n- [x] done\n", {lc(1, "open", false), lc(2, "done", true)}},
      {"indented star", "intro\n   * [X] indented  \n", {lc(2, "indented", true)}},
      {"other bullets and boxes", "+ [ ] plus\n1. [ ] num\n- [~] odd\n-  [ ] wide\n- [ ]\n- [ ]   \n", {}},
      {"fences of either kind", "```\n- [ ] in\n~~~\n- [ ] out\n  ~~~sh\n* [ ] in\n```\n", {lc(4, "out", false)}},
      {"already a task", "- [ ] keep <!--t:abc123-->\n", {}},
      {"crlf", "a\r\n- [ ] b\r\n", {lc(2, "b", false)}},
  };
  for (const auto& c : cases) {
    ScanReport r;
    scan_markdown_checkboxes("n.md", c.text, {}, r);
    EXPECT_EQ(r.loose_checkboxes, c.want) << c.name;
  }
  ScanReport dup;
  // The box text is normalised before the lookup, so the extra spaces, the capital and the
  // exclamation mark do not hide the match with "ship it".
  scan_markdown_checkboxes("n.md", "- [ ] Ship   it!\n- [ ] other\n", {"ship it"}, dup);
  EXPECT_EQ(dup.stats.duplicates_filtered, 1u);
  EXPECT_EQ(dup.loose_checkboxes, (std::vector{lc(2, "other", false)}));
}

}  // namespace
}  // namespace mirl::scan
