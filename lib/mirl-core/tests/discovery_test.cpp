/*
 * Builds small projects in scratch folders, runs source discovery on them and compares the sources
 * found, their order, their status and the warnings. Most tests go through `discover_ok`, which
 * turns an error into a test failure and hands the result to `paths_of` or `only`. Other tests
 * take single steps apart: reading a file under the size and budget limits, turning loose list
 * items into tasks, marking a source as loose, and rendering sources as text. Several tests sit
 * exactly on a limit, so their byte sizes and file counts must not be rounded.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirl/project.hpp"
#include "support/scratch_tree.hpp"

namespace mirl::project {
namespace {

namespace fs = std::filesystem;
using mirl::testing::ScratchTree;

// Has both the frontmatter key and a task with an ID. In the first test plan.md has the key but a
// task without an ID, and comes out unmanaged.
constexpr const char* kManaged =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n---\n\n## Todo\n\n- [ ] Ship <!--t:a1b2c3-->\n";

// Keeps the order of discovery, so comparing the result checks the sorting as well as the set of
// files.
std::vector<std::string> paths_of(const SourceDiscovery& d) {
  std::vector<std::string> out;
  for (const auto& s : d.sources) out.push_back(s.source.path);
  return out;
}

// The ASSERT macros return without a value and cannot be used here. A failed discovery is recorded
// as a test failure and gives an empty result, so callers find no sources instead of reading a
// value that is not there.
SourceDiscovery discover_ok(const fs::path& root, const std::optional<std::string>& fixed = std::nullopt) {
  auto d = discover_sources(root, fixed);
  EXPECT_TRUE(d) << (d ? "" : fmt_core_error(d.error()));
  return d ? std::move(*d) : SourceDiscovery{};
}

// The result refers into `d`, so a caller that passes a temporary must copy the source or finish
// with it in the same statement. `none` is static so that the reference stays valid when the list
// is empty; the size check has then already failed the test.
const TaskSource& only(const SourceDiscovery& d) {
  EXPECT_EQ(d.sources.size(), 1u);
  static const TaskSource none;
  return d.sources.empty() ? none : d.sources.front().source;
}

// Writes exactly n bytes: the breaks at offsets 99, 199 and so on replace filler and add nothing,
// which the tests at the 2 MiB limit depend on.
void write_size(const fs::path& p, std::size_t n, char fill = 'x') {
  fs::create_directories(p.parent_path());
  std::string s(n, fill);
  for (std::size_t i = 99; i < n; i += 100) s[i] = '\n';
  std::ofstream(p, std::ios::binary) << s;
}

TEST(Discovery, ExampleProjectOrderAndStatuses) {
  ScratchTree t;
  const std::string checklist = "# Plan\n\n- [ ] one\n- [x] two\n- loose\n";
  t.write("p/MIRL.md", kManaged);
  t.write("p/docs/Mirl.TXT", checklist);
  t.write("p/notes/plan.md", "---\nmirl-spec: 1\ntitle: plan\n---\n\n- [ ] later\n");
  t.write("p/notes/other.md", "---\ntitle: no key\n---\n");
  t.write("p/README.md", "# readme\n");
  const SourceDiscovery d = discover_ok(t / "p");
  // The name matches in any letter case, as docs/Mirl.TXT shows. plan.md comes in through its
  // frontmatter key, while other.md has frontmatter without the key and stays out, as does
  // README.md.
  ASSERT_EQ(paths_of(d), (std::vector<std::string>{"MIRL.md", "docs/Mirl.TXT", "notes/plan.md"}));
  EXPECT_TRUE(d.warnings.empty());

  const TaskSource& m = d.sources[0].source;
  EXPECT_EQ(m.status, "managed");
  EXPECT_TRUE(m.writable);
  EXPECT_EQ(m.preview, "");
  EXPECT_FALSE(m.preview_truncated);
  EXPECT_EQ(m.task_count, 1u);
  EXPECT_EQ(m.revision.size(), 16u);
  EXPECT_FALSE(m.error);
  ASSERT_TRUE(d.sources[0].file);
  EXPECT_EQ(d.sources[0].text, std::optional<std::string>(kManaged));

  const TaskSource& u = d.sources[1].source;
  EXPECT_EQ(u.status, "unmanaged");
  EXPECT_FALSE(u.writable);
  EXPECT_EQ(u.preview, checklist);
  EXPECT_FALSE(u.preview_truncated);
  EXPECT_EQ(u.task_count, 2u);
  EXPECT_EQ(u.loose_candidates, 1u);
  ASSERT_TRUE(d.sources[1].file);
  // For an unmanaged source the parsed file differs from the text on disk: it begins with
  // frontmatter that the checklist does not have. The preview above still equals the checklist.
  EXPECT_TRUE(d.sources[1].file->text.starts_with("---\nmirl-spec: 1\n---\n"));

  EXPECT_EQ(d.sources[2].source.status, "unmanaged");  // a task without an ID
}

// The files lie in different folders, and the expected values are fixed, so mixing a path or a
// time into the hash would fail here. For empty input FNV-1a returns its starting value unchanged.
TEST(Discovery, RevisionIsTheHashOfTheBytesAlone) {
  ScratchTree t;
  t.write("p/a/mirl", "");
  t.write("p/b/mirl", "a");
  const SourceDiscovery d = discover_ok(t / "p");
  ASSERT_EQ(d.sources.size(), 2u);
  // FNV-1a 64 of "" and of "a".
  EXPECT_EQ(d.sources[0].source.revision, "cbf29ce484222325");
  EXPECT_EQ(d.sources[1].source.revision, "af63dc4c8601ec8c");
}

TEST(Discovery, FrontmatterSniff) {
  // The file name doc.markdown does not qualify by itself, so the key alone decides. In the
  // boundary cases "---\ntitle: " takes 11 bytes; with 1,002 fillers and a break the key starts at
  // byte 1,015 and its colon is byte 1,024. Two more fillers start it at 1,017, and the cut leaves
  // "mirl-spe".
  struct Case {
    const char* what;
    std::string text;
    bool candidate;
  } cases[] = {
      {"key in the first lines", "---\ntitle: x\nmirl-spec: 1\n---\n", true},
      {"key with spaces around", "---\n  mirl-spec  : 1\n---\n", true},
      {"key after the closing fence", "---\ntitle: x\n---\nmirl-spec: 1\n", false},
      {"no frontmatter", "# x\nmirl-spec: 1\n", false},
      {"first line with two carriage returns", "---\r\r\nmirl-spec: 1\r\n---\r\n", true},
      {"first line with a trailing space", "--- \nmirl-spec: 1\n---\n", false},
      {"byte-order mark", "\xEF\xBB\xBF---\nmirl-spec: 1\n---\n", true},
      {"key after byte 1024", "---\n" + std::string(1100, '#') + "\nmirl-spec: 1\n---\n", false},
      {"key ending at byte 1024", "---\ntitle: " + std::string(1002, 'y') + "\nmirl-spec: 1\n---\n", true},
      {"key cut at byte 1024", "---\ntitle: " + std::string(1004, 'y') + "\nmirl-spec: 1\n---\n", false},
      {"last line without a break", "---\nmirl-spec", true},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so exactly one document is there to be counted.
    ScratchTree t;
    t.write("p/doc.markdown", c.text);
    const SourceDiscovery d = discover_ok(t / "p");
    EXPECT_EQ(d.sources.size(), c.candidate ? 1u : 0u) << c.what;
  }
}

TEST(Discovery, UnsupportedVersionIsAnErrorSource) {
  ScratchTree t;
  t.write("p/plan.md", "---\nmirl-spec: 7\n---\n- [ ] x\n");
  const SourceDiscovery d = discover_ok(t / "p");
  const TaskSource& s = only(d);
  EXPECT_EQ(s.status, "error");
  EXPECT_EQ(s.error, std::optional<std::string>("unsupported mirl-spec version 7; upgrade required"));
  EXPECT_FALSE(d.sources[0].text);
  EXPECT_FALSE(d.sources[0].file);
  // The same message is given twice: plain on the source, and with the path in front in the
  // warnings.
  EXPECT_EQ(d.warnings, (std::vector<std::string>{"plan.md: unsupported mirl-spec version 7; upgrade required"}));
  // It was read: revision and preview stay.
  EXPECT_EQ(s.revision.size(), 16u);
  EXPECT_FALSE(s.preview.empty());
}

TEST(Discovery, WalkFilterLinksAndIgnoreFiles) {
  ScratchTree t;
  // "Build" is kept because the skipped names match by exact case, so the test needs a file system
  // that tells it from "build". "sub/build" shows that the names are skipped below the root too.
  for (const char* dir : {"node_modules", "build", "dist", "target", ".hidden", "Build", "sub/build", "ok"}) {
    t.write(std::string("p/") + dir + "/mirl.md", "");
  }
  t.write("p/.gitignore", "ignored/\n");
  t.write("p/ignored/MIRL.md", "");
  t.write("real/MIRL.md", "");
  // Both links lead to a real MIRL.md outside the project. Neither the linked file nor the linked
  // folder may show up in the result.
  fs::create_symlink(t / "real/MIRL.md", t / "p/MIRL.md");
  fs::create_directory_symlink(t / "real", t / "p/linked");
  const SourceDiscovery d = discover_ok(t / "p");
  EXPECT_EQ(paths_of(d), (std::vector<std::string>{"Build/mirl.md", "ok/mirl.md"}));
}

TEST(Discovery, NonUtf8FolderIsAWarningNotASource) {
  ScratchTree t;
  // The byte 0xFF cannot occur in UTF-8, so this path has no valid text form. The folder costs one
  // warning, and the walk still reaches ok/mirl.md.
  t.write("p/\xff/mirl.md", "");
  t.write("p/ok/mirl.md", "");
  const SourceDiscovery d = discover_ok(t / "p");
  EXPECT_EQ(paths_of(d), (std::vector<std::string>{"ok/mirl.md"}));
  EXPECT_EQ(d.warnings, (std::vector<std::string>{"operation would create an invalid task line: non-UTF-8 source path"}));
}

TEST(Discovery, ReadOnlySourceIsManagedButNotWritable) {
  ScratchTree t;
  const fs::path src = t.write("p/MIRL.md", kManaged);
  ::chmod(src.c_str(), 0444);
  TaskSource s = only(discover_ok(t / "p"));
  EXPECT_EQ(s.status, "managed");
  EXPECT_FALSE(s.writable);
  ::chmod(src.c_str(), 0644);
  // The file has its write permission back at this point, so the linked history folder alone has
  // to make the source not writable.
  fs::create_directories(t / "p/.mirl");
  fs::create_symlink("/tmp", t / "p/.mirl/history");
  s = only(discover_ok(t / "p"));
  EXPECT_EQ(s.status, "managed");
  EXPECT_FALSE(s.writable);
}

TEST(Discovery, DuplicateIdKeepsRevisionAndPreview) {
  ScratchTree t;
  const std::string text = "- [ ] a <!--t:zzzzzz-->\n- [ ] b <!--t:aaaaaa-->\n- [ ] c <!--t:zzzzzz-->\n- [ ] d <!--t:aaaaaa-->\n";
  t.write("p/mirl.txt", text);
  const SourceDiscovery d = discover_ok(t / "p");
  const TaskSource& s = only(d);
  EXPECT_EQ(s.status, "error");
  // "zzzzzz" is the first ID to repeat in the text, yet the error names "aaaaaa": the choice does
  // not follow the order in which repeats are met.
  EXPECT_EQ(s.error, std::optional<std::string>("duplicate task ID: aaaaaa"));
  EXPECT_EQ(s.preview, text);
  EXPECT_EQ(s.revision.size(), 16u);
  EXPECT_FALSE(d.sources[0].file);
}

TEST(Discovery, PreviewEndsOnACharacterBoundary) {
  ScratchTree t;
  // A cut inside the three-byte character would leave invalid UTF-8. The preview drops the
  // character whole and ends after the 16,383 letters before it.
  std::string text(16383, 'a');
  text += "\xE2\x82\xAC";  // a three-byte character over bytes 16,383..16,385
  text.append(20000 - text.size(), 'b');
  t.write("p/mirl", text);
  const TaskSource s = only(discover_ok(t / "p"));
  EXPECT_EQ(s.status, "unmanaged");
  EXPECT_EQ(s.preview.size(), 16383u);
  EXPECT_TRUE(s.preview_truncated);
}

TEST(ReadSourceWithinLimits, SizeAndBudget) {
  ScratchTree t;
  write_size(t / "exact", 2097152);
  write_size(t / "over", 2097153);
  // The budget is eight times the 2 MiB file limit. It is passed by reference, and a successful
  // read takes the file's size from it: 16,777,216 - 2,097,152 = 14,680,064.
  std::uint64_t budget = 16777216;
  auto ok = read_source_within_limits(t / "exact", budget);
  ASSERT_TRUE(ok) << fmt_core_error(ok.error());
  EXPECT_EQ(ok->size(), 2097152u);
  EXPECT_EQ(budget, 16777216u - 2097152u);

  auto over = read_source_within_limits(t / "over", budget);
  ASSERT_FALSE(over);
  EXPECT_EQ(fmt_core_error(over.error()), "operation would create an invalid task line: source exceeds 2 MiB read limit");
  EXPECT_EQ(budget, 16777216u - 2097152u);  // a refused read takes nothing

  // Eleven bytes do not fit into ten, and the refusal leaves the ten untouched. The next file, of
  // exactly ten bytes, therefore still fits and brings the budget to 0.
  std::uint64_t small = 10;
  t.write("eleven", "01234567890");
  EXPECT_EQ(fmt_core_error(read_source_within_limits(t / "eleven", small).error()),
            "operation would create an invalid task line: project exceeds 16 MiB read budget");
  t.write("ten", "0123456789");
  EXPECT_TRUE(read_source_within_limits(t / "ten", small));
  EXPECT_EQ(small, 0u);

  t.write("bad", "ok \xff");
  std::uint64_t b = 100;
  EXPECT_EQ(fmt_core_error(read_source_within_limits(t / "bad", b).error()), "file is not valid UTF-8");
  EXPECT_EQ(read_source_within_limits(t / "missing", b).error().kind, ErrorKind::Io);
}

TEST(Discovery, EightFullSourcesUseUpTheBudget) {
  ScratchTree t;
  // Eight full files use up the 16 MiB, so the ninth is refused. The empty file after it needs no
  // bytes and is still read. The last file is one byte past its own limit and gets that error,
  // although the budget is used up as well.
  for (int i = 1; i <= 9; ++i) write_size(t / ("p/a" + std::to_string(i) + "/mirl.txt"), 2097152);
  t.write("p/b/mirl.txt", "");
  write_size(t / "p/c/mirl.txt", 2097153);
  const SourceDiscovery d = discover_ok(t / "p");
  ASSERT_EQ(d.sources.size(), 11u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.sources[i].source.status, "unmanaged") << i;
  EXPECT_EQ(d.sources[8].source.error,
            std::optional<std::string>("operation would create an invalid task line: project exceeds 16 MiB read budget"));
  EXPECT_EQ(d.sources[8].source.revision, "");
  EXPECT_EQ(d.sources[9].source.path, "b/mirl.txt");
  EXPECT_EQ(d.sources[9].source.status, "unmanaged");
  EXPECT_EQ(d.sources[10].source.error,
            std::optional<std::string>("operation would create an invalid task line: source exceeds 2 MiB read limit"));
  EXPECT_EQ(d.warnings.size(), 2u);
}

TEST(Discovery, TraversalLimitCountsTheRoot) {
  ScratchTree t;
  fs::create_directories(t / "p");
  // 9,998 files, MIRL.md and the root make 10,000 items. None of these files is a source, so they
  // fill the walk without touching the source limit. Each temporary stream creates an empty file
  // and closes it at once.
  for (int i = 0; i < 9998; ++i) std::ofstream(t / ("p/f" + std::to_string(100000 + i)));
  t.write("p/MIRL.md", "");  // sorts first, so it is found either way
  // Root + 9,999 entries: 10,000 items, every one handled.
  SourceDiscovery d = discover_ok(t / "p");
  EXPECT_TRUE(d.warnings.empty());
  EXPECT_EQ(d.sources.size(), 1u);
  // One more entry: the 10,001st item stops the walk.
  std::ofstream(t / "p/zzz");
  d = discover_ok(t / "p");
  EXPECT_EQ(d.warnings, (std::vector<std::string>{"Traversal truncated at 10000 entries"}));
  EXPECT_EQ(d.sources.size(), 1u);
}

TEST(Discovery, SourceCountLimit) {
  ScratchTree t;
  // Starting at 1000 gives every name four digits, so the folders sort by number. They run from
  // d1000 to d1256; the 256 sources kept end at d1255, and the last folder shows up just as the
  // warning.
  for (int i = 0; i < 257; ++i) t.write("p/d" + std::to_string(1000 + i) + "/mirl", "");
  const SourceDiscovery d = discover_ok(t / "p");
  EXPECT_EQ(d.sources.size(), 256u);
  EXPECT_EQ(d.sources.back().source.path, "d1255/mirl");
  EXPECT_EQ(d.warnings, (std::vector<std::string>{"Discovery truncated at 256 sources"}));
}

TEST(Discovery, SingleFileProjectDiscoversOnlyThatFile) {
  ScratchTree t;
  t.write("p/MIRL.md", kManaged);
  t.write("p/notes/todo list.txt", "- [ ] one\n");
  // The fixed path replaces the search: MIRL.md is not listed, and the named file is taken
  // although it has neither a mirl name nor the frontmatter key.
  const SourceDiscovery d = discover_ok(t / "p", "notes/todo list.txt");
  ASSERT_EQ(paths_of(d), (std::vector<std::string>{"notes/todo list.txt"}));
  EXPECT_EQ(d.sources[0].source.status, "unmanaged");
  // A fixed source that is gone is listed as an error.
  const SourceDiscovery gone = discover_ok(t / "p", "notes/none.md");
  EXPECT_EQ(only(gone).status, "error");
}

TEST(Discovery, RootRules) {
  ScratchTree t;
  t.write("real/MIRL.md", kManaged);
  // The link leads to a folder with a good MIRL.md, so the refusal comes from the link itself and
  // not from what lies behind it.
  fs::create_directory_symlink(t / "real", t / "link");
  EXPECT_EQ(fmt_core_error(discover_sources(std::nullopt).error()), "no project is open");
  EXPECT_EQ(fmt_core_error(discover_sources(t / "link").error()),
            "operation would create an invalid task line: symlink components are not allowed");
  EXPECT_EQ(discover_sources(t / "none").error().kind, ErrorKind::Io);
}

TEST(Discovery, UnlistableFolderBecomesAWarning) {
  ScratchTree t;
  t.write("p/MIRL.md", kManaged);
  int fd = ::open((t / "p").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // 25 nested folders of 200 letters, each with a slash, add 5,025 bytes to the path, more than
  // the 4,096 that Linux accepts in one path. The walk cannot go all the way down, but MIRL.md
  // must still be found.
  const std::string name(200, 'd');
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    // Creating and opening relative to the parent's handle keeps every call's path short. The
    // parent is closed once the child is open, so the descent does not pile up handles.
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  const SourceDiscovery d = discover_ok(t / "p");
  EXPECT_EQ(d.sources.size(), 1u);
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_TRUE(d.warnings[0].starts_with("Discovery: ")) << d.warnings[0];
}

TEST(ConvertLooseItems, Table) {
  // The blanks after the marker shrink to one space and the box goes in, while indentation, marker
  // and line ending stay. A closed box is left alone even with an odd character in it, but "[a" is
  // not closed and counts as text. Rules, ordered items, a marker without a space and an item
  // without text stay as they are.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"-   milk\n", "- [ ] milk\n"},
      {"* a", "* [ ] a"},
      {"+\tb\r\n", "+ [ ] b\r\n"},
      {"  - nested\n", "  - [ ] nested\n"},
      {"- [x] done\n", "- [x] done\n"},
      {"- [\xE2\x9C\x93] odd box\n", "- [\xE2\x9C\x93] odd box\n"},
      {"- [a\n", "- [ ] [a\n"},
      {"- --- rule\n", "- --- rule\n"},
      {"- *** rule\n", "- *** rule\n"},
      {"1. ordered\n", "1. ordered\n"},
      {"-no space\n", "-no space\n"},
      {"-   \n", "-   \n"},
      {"```\n- in fence\n```\n- after\n", "```\n- in fence\n```\n- [ ] after\n"},
      {"~~~~\n- in\n~~~\n- still in\n~~~~  \n- out\n", "~~~~\n- in\n~~~\n- still in\n~~~~  \n- [ ] out\n"},
      {"---\n- key\n---\n- item\n", "---\n- key\n---\n- [ ] item\n"},
      {"\xEF\xBB\xBF---\r\n- k\r\n---\r\n- i\r\n", "\xEF\xBB\xBF---\r\n- k\r\n---\r\n- [ ] i\r\n"},
      {"text\n---\n- item\n", "text\n---\n- [ ] item\n"},
  };
  // Items inside fences and frontmatter are not converted. Three tildes do not close a fence
  // opened with four, so "still in" stays as it is; trailing spaces after the closing fence do no
  // harm. "---" opens frontmatter on the first line, also behind a byte-order mark, but not after
  // other text.
  for (const Case& c : cases) EXPECT_EQ(convert_loose_items(c.in), c.out) << c.in;
}

TEST(Discovery, LooseCandidatesCountTheChangedLines) {
  ScratchTree t;
  // "- a" and "* c" count. The item with a box, the one inside the fence and the ordered one would
  // not change, so they do not.
  t.write("p/mirl.md", "# x\n- a\n- [ ] b\n* c\n```\n- d\n```\n1. e\n");
  EXPECT_EQ(only(discover_ok(t / "p")).loose_candidates, 2u);
}

TEST(MarkSourceLoose, GoodAndFailingConversion) {
  ScratchTree t;
  t.write("p/a/mirl.md", "- one\n- two\n- [ ] three\n");
  t.write("p/b/mirl.md", "- one <!--t:aaaaaa--> <!--t:bbbbbb-->\n");
  t.write("p/c/mirl.md", "---\nmirl-spec: 9\n---\n");
  SourceDiscovery d = discover_ok(t / "p");
  ASSERT_EQ(d.sources.size(), 3u);

  // Marking changes the source in place, so the test works on copies and keeps `d` as it was read
  // for the comparisons.
  DiscoveredSource good = d.sources[0];
  EXPECT_EQ(good.source.task_count, 1u);
  mark_source_loose(good);
  EXPECT_EQ(good.source.status, "unmanaged");
  EXPECT_EQ(good.source.task_count, 3u);
  EXPECT_TRUE(good.source.loose);
  EXPECT_FALSE(good.source.writable);
  ASSERT_TRUE(good.file);
  EXPECT_EQ(good.file->tasks.size(), 3u);
  EXPECT_EQ(good.text, d.sources[0].text);  // the text as read stays
  EXPECT_EQ(good.source.revision, d.sources[0].source.revision);

  DiscoveredSource bad = d.sources[1];
  ASSERT_EQ(bad.source.status, "unmanaged");
  // Before the conversion the line is no task, so its two IDs raise no error. With a box it
  // becomes one task with two IDs and is refused; the parsed file goes, the text as read stays.
  mark_source_loose(bad);
  EXPECT_EQ(bad.source.status, "error");
  EXPECT_EQ(bad.source.error,
            std::optional<std::string>("operation would create an invalid task line: multiple stable IDs on one task"));
  EXPECT_FALSE(bad.file);
  EXPECT_TRUE(bad.text);
  EXPECT_TRUE(bad.source.loose);

  DiscoveredSource failed = d.sources[2];
  ASSERT_EQ(failed.source.status, "error");
  // A source already in error must pass through untouched, so the whole source is compared with a
  // copy taken before the call.
  const DiscoveredSource before = failed;
  mark_source_loose(failed);
  EXPECT_EQ(failed.source, before.source);
}

TEST(DebugTaskSource, DeterministicAndCoversEveryField) {
  ScratchTree t;
  t.write("p/MIRL.md", kManaged);
  t.write("p/x/mirl", "---\nmirl-spec: 7\n---\n\"q\"\\\n");
  // Runs discovery again on every call, so two equal results show that nothing of a single run,
  // such as a time or an address, gets into the text.
  auto render = [&] {
    std::vector<TaskSource> v;
    for (const auto& s : discover_ok(t / "p").sources) v.push_back(s.source);
    return debug_task_source(v);
  };
  const std::string a = render();
  EXPECT_EQ(a, render());
  EXPECT_TRUE(a.starts_with("[TaskSource { path: \"MIRL.md\", status: \"managed\", writable: true, preview: \"\", "
                            "preview_truncated: false, loose_candidates: 0, loose: false, error: None, revision: \""))
      << a;
  EXPECT_NE(a.find("error: Some(\"unsupported mirl-spec version 7; upgrade required\")"), std::string::npos) << a;
  // Looks for the characters \"q\"\\\n in the output: the quotes, the backslash and the line break
  // of the preview are written as escapes.
  EXPECT_NE(a.find("\\\"q\\\"\\\\\\n"), std::string::npos) << a;
  EXPECT_TRUE(a.ends_with("task_count: 0, completion_policy: Normal }]")) << a;
  EXPECT_EQ(debug_task_source({}), "[]");

  std::vector<TaskSource> one(1);
  const std::string base = debug_task_source(one);
  // Changes one field of a new default source and compares it with the untouched one. A field
  // missing from the output would give equal text and fail, so a field added to `TaskSource` needs
  // its own line below.
  auto differs = [&](auto change) {
    std::vector<TaskSource> v(1);
    change(v[0]);
    return debug_task_source(v) != base;
  };
  EXPECT_TRUE(differs([](TaskSource& s) { s.path = "a"; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.status = "a"; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.writable = true; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.preview = "a"; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.preview_truncated = true; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.loose_candidates = 1; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.loose = true; }));
  // Goes from no error to an empty message, and the two must still be told apart in the output.
  EXPECT_TRUE(differs([](TaskSource& s) { s.error = ""; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.revision = "a"; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.task_count = 1; }));
  EXPECT_TRUE(differs([](TaskSource& s) { s.completion_policy = parse::CompletionPolicy::Strict; }));
}

}  // namespace
}  // namespace mirl::project
