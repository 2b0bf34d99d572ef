/*
 * Checks a journal that keeps numbered snapshots of task files in a .mirl/history folder beside
 * them. Recording reads the task file, picks a number above both the index entries and the
 * snapshot names, writes the bytes to a blob and appends one JSON line to index.jsonl, under a
 * lock on that index. Listing and loading go the other way: they parse the index, skip lines they
 * cannot read, keep the entries of the named file and, for a load, compare the blob with its
 * recorded size. The fixture gives each test its own folder and a fixed clock, so index text can
 * be compared byte for byte.
 */
#include "mirl/history.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scratch_tree.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <limits>

#include "mirl/io.hpp"

namespace mirl::history {
namespace {

namespace fs = std::filesystem;
using mirl::testing::read_text;
using namespace std::chrono;

struct TempDir : mirl::testing::TempDir {
  TempDir() : mirl::testing::TempDir("mirl-history") {}
};

// Replaces whatever the file held. Binary mode keeps carriage returns and stray bytes as given,
// and the stream closes at the end of the statement, so a read straight afterwards sees the whole
// text.
void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// 2026-03-01T08:15:30 UTC plus `ns`.
HistoryTime at(std::int64_t ns) {
  return sys_days{year{2026} / March / 1} + hours{8} + minutes{15} + seconds{30} + nanoseconds{ns};
}

// The default of 250,000,000 ns is a quarter of a second, which the index shows as "30.250".
HistoryClock fixed(std::int64_t ns = 250'000'000) {
  return [ns] { return at(ns); };
}

std::vector<std::uint64_t> versions(const std::vector<HistoryEntry>& es) {
  std::vector<std::uint64_t> out;
  for (const auto& e : es) out.push_back(e.version);
  return out;
}

// Gives a complete index line with its final line break, so calls can be joined with + to make an
// index. The default size of 1 matches one-byte blobs; a test that loads a longer blob must pass
// the real size.
std::string line(std::uint64_t v, std::string_view file = "MIRL.md", std::uint64_t bytes = 1) {
  return history_index_line({v, "2026-01-01T00:00:00+00:00", std::string(file), "board-move", bytes,
                             history_blob_name(v)});
}

// The paths build on one another, task_ from tmp_, dir_ from task_ and index_ from dir_, so the
// order of declaration matters. Only tmp_ exists on disk at the start; a test creates the task
// file and the history folder itself when it needs them.
class History : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path task_ = tmp_.path() / "MIRL.md";
  fs::path dir_ = history_dir_for(task_);
  fs::path index_ = history_index_path(dir_);

  // An empty task path stands for task_, since a default argument cannot name a member of the
  // object.
  Result<HistoryEntry> record(std::string_view op = "board-move", const fs::path& task = {}) {
    return record_history_version(dir_, task.empty() ? task_ : task, op, fixed());
  }
  void write_index(std::string_view text) {
    fs::create_directories(dir_);
    put(index_, text);
  }
  // A failed read is reported but does not stop the test; the caller then goes on with an empty
  // list.
  std::vector<HistoryEntry> index() {
    auto r = read_history_index(dir_);
    EXPECT_TRUE(r) << fmt_core_error(r.error());
    return r ? *r : std::vector<HistoryEntry>{};
  }
};

TEST(HistoryPaths, FolderIndexBlobAndFileName) {
  EXPECT_EQ(history_dir_for("/p/MIRL.md"), fs::path("/p/.mirl/history"));
  // A bare file name has no parent path, so the folder is taken relative to ".".
  EXPECT_EQ(history_dir_for("MIRL.md"), fs::path("./.mirl/history"));
  EXPECT_EQ(history_index_path("/p/.mirl/history"), fs::path("/p/.mirl/history/index.jsonl"));
  EXPECT_EQ(history_blob_name(1), "v000001.snap");
  EXPECT_EQ(history_blob_name(42), "v000042.snap");
  // Six digits is a minimum width, not a limit: longer numbers are written out in full and so no
  // longer sort by name.
  EXPECT_EQ(history_blob_name(1234567), "v1234567.snap");
  EXPECT_EQ(history_file_name("/p/notes.md"), "notes.md");
  // The byte FE cannot occur in UTF-8, so the name cannot go into the index and MIRL.md is used
  // instead.
  EXPECT_EQ(history_file_name("/p/\xfe.md"), "MIRL.md");
}

// The fraction grows in groups of three digits and stops at the first group that is exact:
// 250,000,000 ns needs three digits, 1,000 ns needs six, 123,456,789 ns needs nine, and zero drops
// the point as well.
TEST(HistoryTimeFormat, FewestExactFractionDigits) {
  EXPECT_EQ(format_history_time(at(250'000'000)), "2026-03-01T08:15:30.250+00:00");
  EXPECT_EQ(format_history_time(at(1'000)), "2026-03-01T08:15:30.000001+00:00");
  EXPECT_EQ(format_history_time(at(123'456'789)), "2026-03-01T08:15:30.123456789+00:00");
  EXPECT_EQ(format_history_time(at(0)), "2026-03-01T08:15:30+00:00");
  EXPECT_EQ(format_history_time(HistoryTime{}), "1970-01-01T00:00:00+00:00");
}

TEST_F(History, FirstRestorePointCreatesTheJournal) {
  // A byte order mark, CRLF breaks and Chinese text: any clean-up on the way into the blob or back
  // out would change these bytes.
  const std::string bytes = "\xEF\xBB\xBF---\r\nmirl-spec: 1\r\n---\r\n- [ ] 任务\r\n";
  put(task_, bytes);
  auto e = record();
  ASSERT_TRUE(e) << fmt_core_error(e.error());
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(read_text(tmp_.path() / ".mirl" / ".gitignore"), "*\n");
  EXPECT_EQ(read_text(dir_ / "v000001.snap"), bytes);
  EXPECT_EQ(read_text(index_), "{\"version\":1,\"at\":\"2026-03-01T08:15:30.250+00:00\",\"file\":\"MIRL.md\",\"op\":"
                         "\"board-move\",\"bytes\":" +
                             std::to_string(bytes.size()) + ",\"blob\":\"v000001.snap\"}\n");
  EXPECT_EQ(*e, (HistoryEntry{1, "2026-03-01T08:15:30.250+00:00", "MIRL.md", "board-move", bytes.size(),
                              "v000001.snap"}));
  EXPECT_EQ(index(), std::vector<HistoryEntry>{*e});
  auto text = load_history_version(dir_, task_, 1);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, bytes);
}

TEST_F(History, EmptyTaskFileGivesEmptyBlob) {
  put(task_, "");
  auto e = record();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bytes, 0u);
  EXPECT_EQ(read_text(dir_ / "v000001.snap"), "");
}

TEST_F(History, ExistingGitignoreIsLeftAlone) {
  fs::create_directories(dir_);
  put(tmp_.path() / ".mirl" / ".gitignore", "keep me\n");
  put(task_, "x");
  ASSERT_TRUE(record());
  EXPECT_EQ(read_text(tmp_.path() / ".mirl" / ".gitignore"), "keep me\n");
}

// Numbering goes on from the highest entry and leaves gaps alone: after 1, 2 and 7 comes 8, not 3.
TEST_F(History, NextVersionFollowsTheHighest) {
  write_index(line(1) + line(2) + line(7));
  put(task_, "x");
  auto e = record();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->version, 8u);
  EXPECT_EQ(e->blob, "v000008.snap");
  EXPECT_TRUE(fs::exists(dir_ / "v000008.snap"));
  EXPECT_EQ(versions(index()), (std::vector<std::uint64_t>{1, 2, 7, 8}));
}

// Two task files in one folder use the same index and one run of numbers. Asking for a number that
// belongs to the other file gives "not found", as if it did not exist.
TEST_F(History, FilesOfOneFolderShareNumberingAndListApart) {
  const fs::path a = tmp_.path() / "A.md", b = tmp_.path() / "B.md";
  put(a, "a");
  put(b, "b");
  ASSERT_EQ(record("board-add", a)->version, 1u);
  ASSERT_EQ(record("board-add", b)->version, 2u);
  EXPECT_EQ(versions(*list_history(dir_, a)), std::vector<std::uint64_t>{1});
  EXPECT_EQ(versions(*list_history(dir_, b)), std::vector<std::uint64_t>{2});
  EXPECT_EQ(*load_history_version(dir_, b, 2), "b");
  auto other = load_history_version(dir_, b, 1);
  ASSERT_FALSE(other);
  EXPECT_EQ(fmt_core_error(other.error()), "history version 1 not found");
}

TEST_F(History, OpWithQuoteNewlineAndChineseStaysOneLine) {
  put(task_, "x");
  const std::string op = "say \"hi\"\nthen\\go\t任务\x01";
  ASSERT_TRUE(record(op));
  const std::string text = read_text(index_);
  // The one line break is the one that ends the record. A raw break from the operation text would
  // split the entry into two unreadable lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_NE(text.find("\"op\":\"say \\\"hi\\\"\\nthen\\\\go\\t任务\\u0001\""), std::string::npos) << text;
  auto es = index();
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].op, op);
}

TEST_F(History, BlobOutsideTheFolderIsNotFound) {
  write_index(history_index_line({3, "t", "MIRL.md", "restore", 1, "../x"}) +
              history_index_line({4, "t", "MIRL.md", "restore", 1, "sub/v4.snap"}) +
              history_index_line({5, "t", "MIRL.md", "restore", 1, ".."}));
  // Version 3 names "../x", and this puts a real file there. The "not found" below therefore comes
  // from refusing the name, not from a file that happens to be missing.
  put(tmp_.path() / ".mirl" / "x", "outside");
  for (std::uint64_t v : {3, 4, 5}) {
    auto r = load_history_version(dir_, task_, v);
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_core_error(r.error()), "history version " + std::to_string(v) + " not found");
  }
  EXPECT_EQ(fmt_core_error(load_history_version(dir_, task_, 9).error()), "history version 9 not found");
}

// Listing reads the index alone, so a lost blob shows only on loading, as an Io error with the
// blob's path rather than "not found".
TEST_F(History, DeletedBlobStillListsButLoadIsIo) {
  put(task_, "x");
  ASSERT_TRUE(record());
  fs::remove(dir_ / "v000001.snap");
  EXPECT_EQ(list_history(dir_, task_)->size(), 1u);
  auto r = load_history_version(dir_, task_, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, (dir_ / "v000001.snap").string());
}

// A snapshot that no longer holds the bytes its index records is refused
// with the reason, never given out as the version; an intact one loads.
TEST_F(History, BlobCutOrGrownSinceItWasRecordedIsRefused) {
  // The text is 728 bytes long, so the half cut leaves 364 and the message reads "holds 364 of the
  // 728 bytes".
  const std::string text = std::string(700, 'a') + "\n- [ ] the rest of the list\n";
  const struct {
    const char* what;
    std::string blob;  // none: as recorded
  } cases[] = {
      {"cut to half", text.substr(0, text.size() / 2)},
      {"cut to nothing", ""},
      {"grown by a line", text + "- [ ] one more\n"},
      {"intact", text},
  };
  put(task_, text);
  ASSERT_TRUE(record());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the blob is rewritten; the index line keeps the size from the recording above.
    put(dir_ / "v000001.snap", c.blob);
    auto r = load_history_version(dir_, task_, 1);
    if (c.blob == text) {
      ASSERT_TRUE(r) << fmt_core_error(r.error());
      EXPECT_EQ(*r, text);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_core_error(r.error()), fmt::format("history version 1 is damaged: its snapshot holds {} of the {} "
                                                     "bytes its index records",
                                                     c.blob.size(), text.size()));
  }
}

// Recording copies the bytes without checking their encoding, so it succeeds here; the check comes
// when the blob is read back as text.
TEST_F(History, BlobThatIsNotUtf8) {
  put(task_, "ok\xff");
  ASSERT_TRUE(record());
  auto r = read_history_blob(dir_, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "file is not valid UTF-8");
}

// The task file must be read before any folder is made, or a mistyped path would leave an empty
// journal behind.
TEST_F(History, MissingTaskFileIsIoAndCreatesNothing) {
  auto r = record();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, task_.string());
  EXPECT_FALSE(fs::exists(tmp_.path() / ".mirl"));
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(History, UncreatableHistoryFolderIsIoForIt) {
  put(task_, "x");
  // A plain file at .mirl makes it impossible to create the folder below it. The error names the
  // whole history path, not .mirl.
  put(tmp_.path() / ".mirl", "a file where the folder goes");
  auto r = record();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, dir_.string());
}

// Neither path gives a usable file name: the first is not valid UTF-8 and "/" has none.
// history_file_name falls back to MIRL.md for a bad name, but reading refuses it, so that entries
// of another file are not shown.
TEST_F(History, ListingNeedsAFileName) {
  auto r = list_history(dir_, tmp_.path() / "\xff");
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()), "not a MIRL.md task file: missing frontmatter with mirl-spec: 1");
  EXPECT_EQ(load_history_version(dir_, "/", 1).error().kind, ErrorKind::MissingFrontmatter);
}

// Each rejected line breaks one rule, such as a negative version, a missing or repeated key, a
// wrong type, a key in the wrong case, a broken escape, a trailing comma or text after the object.
// 4.0 and 5e0 are refused although they equal whole numbers. Versions 20 and 21 show what is
// allowed: outer spaces, unknown keys with nested values, and keys in another order.
TEST_F(History, InvalidLinesAreSkipped) {
  write_index(std::string("\n   \t\n") + "just some words\n" +
              R"({"version":-1,"at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"v"})" "\n" +
              R"({"version":2,"at":"t","file":"MIRL.md","op":"o","bytes":1})" "\n" +
              R"({"version":3,"version":3,"at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"v"})" "\n" +
              R"({"version":4.0,"at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"v"})" "\n" +
              R"({"version":5e0,"at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"v"})" "\n" +
              R"({"version":"6","at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"v"})" "\n" +
              R"({"version":7,"at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"v"} x)" "\n" +
              R"({"version":8,"at":"t","file":"MIRL.md","op":"o","bytes":18446744073709551616,"blob":"v"})" "\n" +
              R"({"version":9,"at":1,"file":"MIRL.md","op":"o","bytes":1,"blob":"v"})" "\n" +
              R"({"Version":10,"at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"v"})" "\n" +
              R"({"version":11,"at":"t\u00","file":"MIRL.md","op":"o","bytes":1,"blob":"v"})" "\n" +
              R"([12,"t","MIRL.md","o",1])" "\n" +
              R"({"version":13,"at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"v",})" "\n" +
              R"(  {"version":20,"at":"t","file":"MIRL.md","op":"o","bytes":18446744073709551615,"blob":"v","note":{"a":[1,{"b":null}]}}  )" "\n" +
              R"({"note":"x","blob":"v21","bytes":0,"op":"o","file":"MIRL.md","at":"t","version":21})" "\n");
  auto es = index();
  ASSERT_EQ(versions(es), (std::vector<std::uint64_t>{20, 21}));
  // 18446744073709551615 is the largest 64-bit value and is kept exactly; version 8 above has one
  // more and is dropped.
  EXPECT_EQ(es[0].bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(es[1].blob, "v21");
}

TEST_F(History, ArrayLineReadsLikeItsObject) {
  // The array holds the values in the order version, at, file, op, bytes, blob, and they match
  // those of line(4), so the two entries must compare equal.
  write_index(R"([4,"2026-01-01T00:00:00+00:00","MIRL.md","board-move",1,"v000004.snap"])" "\n" + line(4));
  auto es = index();
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0], es[1]);
  EXPECT_EQ(es[0].op, "board-move");
}

TEST_F(History, SortedStablyAndCrlfTolerated) {
  // history_index_line already ends with a break, so the added CRLF makes a line of its own that
  // holds just a carriage return and is skipped. The two entries numbered 5 keep their file order
  // after sorting, and a lookup returns the first.
  write_index(history_index_line({3, "t", "MIRL.md", "first-three", 1, "a"}) + "\r\n" + line(1) +
              history_index_line({5, "t", "MIRL.md", "first-five", 1, "a"}) +
              history_index_line({5, "t", "MIRL.md", "second-five", 1, "a"}) + line(2));
  auto es = index();
  EXPECT_EQ(versions(es), (std::vector<std::uint64_t>{1, 2, 3, 5, 5}));
  EXPECT_EQ(find_history_entry(dir_, 5)->op, "first-five");
  EXPECT_EQ(find_history_entry(dir_, 3)->op, "first-three");
}

// Without an index the blob names still hold the count: v000003.snap is the highest, so the new
// entry is 4. Starting again at 1 would overwrite an old snapshot.
TEST_F(History, DeletedIndexKeepsCountingAfterTheBlobs) {
  put(task_, "current");
  fs::create_directories(dir_);
  for (int v = 1; v <= 3; ++v) put(dir_ / history_blob_name(v), "old " + std::to_string(v));
  auto e = record();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->version, 4u);
  for (int v = 1; v <= 3; ++v) EXPECT_EQ(read_text(dir_ / history_blob_name(v)), "old " + std::to_string(v));
  EXPECT_EQ(read_text(dir_ / "v000004.snap"), "current");
}

// An index that exists but cannot be read is not treated as missing. Recording stops before it
// writes a blob, because it cannot know which numbers are taken.
TEST_F(History, IndexThatIsAFolderStopsEverything) {
  put(task_, "x");
  fs::create_directories(index_);
  auto r = record();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, index_.string());
  EXPECT_FALSE(fs::exists(dir_ / "v000001.snap"));
  EXPECT_TRUE(fs::is_empty(index_));
  EXPECT_EQ(list_history(dir_, task_).error().path, index_.string());
  EXPECT_EQ(load_history_version(dir_, task_, 1).error().kind, ErrorKind::Io);
}

// The torn entry 9 cannot be read, so it does not count and the next version is 6. The new line
// must also start after a break; joined to the torn text, it would be lost with it.
TEST_F(History, TornMultibyteLastLineIsSkipped) {
  const std::string torn = history_index_line({9, "t", "MIRL.md", "任务", 1, "v000009.snap"});
  write_index(line(1) + line(5) + torn.substr(0, torn.find("任") + 2));  // cut inside the character
  EXPECT_EQ(versions(index()), (std::vector<std::uint64_t>{1, 5}));
  put(task_, "x");
  auto e = record();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->version, 6u);
  EXPECT_EQ(versions(index()), (std::vector<std::uint64_t>{1, 5, 6}));
}

// The numbering scan must agree with the full read's highest entry, wherever
// that entry stands and whatever form its line or its neighbours take.
TEST_F(History, NextVersionScanMatchesTheFullRead) {
  // Thirty characters end inside the time stamp, so version 9 is visible in the text but the line
  // is not a complete object.
  const std::string torn = line(9).substr(0, 30);
  std::string many;
  for (std::uint64_t v = 1; v <= 3000; ++v) many += line(v);
  std::string foreign(40'000, 'x');  // one long foreign line
  // A case puts its number between obj and rest: obj + "15" + rest is a valid line for version 15,
  // while "018" or "-19" in the same place makes an invalid one.
  const std::string obj = R"({"version":)";
  const std::string rest = R"(,"at":"t","file":"MIRL.md","op":"o","bytes":1,"blob":"b"})";
  // A scan that trusted the number alone would fail on the entries whose high line is invalid. In
  // the "twice keyed" case the pieces join to give "at" twice, so 21 is dropped and the answer is
  // 2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one line", line(1)},
      {"no final break", line(1) + line(2).substr(0, line(2).size() - 1)},
      {"crlf", line(1) + "\r\n" + line(3)},
      {"trailing blank lines", line(1) + line(4) + "\n  \n\r\n"},
      {"torn last line", line(1) + line(5) + torn},
      {"torn multibyte", line(2) + history_index_line({7, "t", "MIRL.md", "任务", 1, "b"}).substr(0, 60)},
      {"invalid utf-8 last", line(3) + "\xFF\xFE\n"},
      {"invalid utf-8 inside a high line", line(3) + obj + "90" + rest.substr(0, 12) + "\xFF" + rest.substr(12) + "\n"},
      {"array form", line(1) + R"([6,"2026-01-01T00:00:00+00:00","MIRL.md","board-move",1,"v000006.snap"])" "\n"},
      {"highest first", line(9) + line(2)},
      {"highest in the middle", line(1) + line(30) + line(4)},
      {"highest escaped", line(1) + history_index_line({12, "t", "MIRL.md", "say \"hi\"\n", 1, "b"}) + line(2)},
      {"highest with spaces", line(1) + "  " + obj + "15" + rest + "  \n" + line(2)},
      {"highest with keys reordered", line(1) + R"({"blob":"b","version":16,"at":"t","file":"f","op":"o","bytes":0})" "\n"},
      {"highest with an extra key", line(1) + obj + "17" + rest.substr(0, rest.size() - 1) + R"(,"note":1})" "\n"},
      {"highest with a leading zero", line(1) + obj + "018" + rest + "\n"},
      {"highest past 64 bits", line(1) + obj + "18446744073709551616" + rest + "\n"},
      {"highest negative", line(1) + obj + "-19" + rest + "\n"},
      {"highest with a fraction", line(1) + obj + "19.0" + rest + "\n"},
      {"highest without blob", line(1) + obj + "20" + R"(,"at":"t","file":"f","op":"o","bytes":1})" "\n"},
      {"highest twice keyed", line(1) + obj + "21," + rest.substr(1, 5) + R"("t",)" + rest.substr(1) + "\n"},
      {"highest with a control character", line(1) + obj + "22" + R"(,"at":"a)" "\t" R"(b","file":"f","op":"o","bytes":1,"blob":"b"})" "\n"},
      {"highest bytes too large", line(1) + obj + "23" + R"(,"at":"t","file":"f","op":"o","bytes":99999999999999999999,"blob":"b"})" "\n"},
      {"highest with junk after", line(1) + obj + "24" + rest + " x\n"},
      {"long index", many},
      {"long index, highest on top", line(5000) + many},
      {"long foreign tail", many + foreign + "\n" + foreign},
      {"long foreign head", foreign + "\n" + line(8)},
      {"only junk", torn + "\n\n" + foreign},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    write_index(text);
    auto all = index();
    auto next = next_history_version(dir_);
    ASSERT_TRUE(next) << name << ": " << fmt_core_error(next.error());
    // index() returns entries sorted by version, so the last one is the highest: 1, 30, 4 gives
    // 31. No blobs are written in this test, so the index alone decides the number.
    EXPECT_EQ(*next, all.empty() ? 1u : all.back().version + 1) << name;
  }
}

TEST_F(History, NextVersionOfAMissingOrUnreadableIndex) {
  // The history folder does not exist yet, which counts as an empty journal, not as an error.
  EXPECT_EQ(next_history_version(dir_).value(), 1u);
  fs::create_directories(index_);
  auto r = next_history_version(dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().path, index_.string());
}

// An index left out of order by another writer: the version-9 line above the
// version-2 one, and no blob of version 9.
TEST_F(History, HighestLineAboveALowerOneIsNeverReused) {
  // The size of 3 is the length of "two", the blob written next; with the default of 1 the load of
  // version 2 below would be refused as damaged.
  write_index(line(9) + line(2, "MIRL.md", 3));
  put(dir_ / history_blob_name(2), "two");
  // Taking the last line's number plus one would give 3 and then climb to the taken 9. Going by
  // the highest gives 10 to 14 over the five rounds.
  for (int round = 0; round < 5; ++round) {
    put(task_, "round " + std::to_string(round));
    auto e = record();
    ASSERT_TRUE(e) << fmt_core_error(e.error());
    EXPECT_EQ(e->version, 10u + static_cast<std::uint64_t>(round));
  }
  EXPECT_EQ(versions(index()), (std::vector<std::uint64_t>{2, 9, 10, 11, 12, 13, 14}));
  // Version 9 is still the old entry alone, and its blob was never written.
  auto nine = load_history_version(dir_, task_, 9);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().kind, ErrorKind::Io);
  EXPECT_EQ(nine.error().path, (dir_ / history_blob_name(9)).string());
  EXPECT_EQ(load_history_version(dir_, task_, 2).value(), "two");
  EXPECT_EQ(load_history_version(dir_, task_, 10).value(), "round 0");
  EXPECT_EQ(load_history_version(dir_, task_, 14).value(), "round 4");
}

// The number must pass the index and the blobs alike: with entries up to 2 and a blob numbered 40
// the answer is 41, and 3 once that blob is gone.
TEST_F(History, NextVersionFromTheIndexStillPassesEveryBlob) {
  write_index(line(1) + line(2));
  put(dir_ / history_blob_name(40), "stray");
  EXPECT_EQ(next_history_version(dir_).value(), 41u);
  fs::remove(dir_ / history_blob_name(40));
  EXPECT_EQ(next_history_version(dir_).value(), 3u);
}

// No number follows the largest 64-bit one, and wrapping round to 0 would break the order. The
// refusal comes before anything is stored, so the folder holds just the index and the lock file.
TEST_F(History, LastVersionNumberIsRefused) {
  write_index(line(std::numeric_limits<std::uint64_t>::max()));
  put(task_, "x");
  const std::string before = read_text(index_);
  auto r = record();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::HistoryEncode);
  EXPECT_EQ(read_text(index_), before);
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(dir_)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".index.jsonl.lock", "index.jsonl"}));
}

TEST_F(History, HugeBlobNumberInTheFolderIsRefusedToo) {
  fs::create_directories(dir_);
  put(dir_ / "v18446744073709551615.snap", "");
  put(dir_ / "v99999999999999999999999.snap", "");  // beyond any version: cannot collide
  auto r = next_history_version(dir_, {});
  // The highest possible number is taken by a blob, so there is no next one even though the index
  // does not exist.
  ASSERT_FALSE(r);
  fs::remove(dir_ / "v18446744073709551615.snap");
  // Extra leading zeros still count, so this name reads as 12 and the next version is 13. The two
  // names after it do not have the form v, digits, .snap and are ignored.
  put(dir_ / "v0000012.snap", "");
  put(dir_ / "v12x.snap", "");
  put(dir_ / "w99.snap", "");
  EXPECT_EQ(next_history_version(dir_, {}).value(), 13u);
}

TEST_F(History, LastLineWithoutBreakIsEndedBeforeAppending) {
  std::string first = line(1);
  // Drops the final line break, as if the last write had been cut just short of its end.
  first.pop_back();
  write_index(first);
  put(task_, "x");
  ASSERT_TRUE(record());
  EXPECT_EQ(versions(index()), (std::vector<std::uint64_t>{1, 2}));
  const std::string text = read_text(index_);
  // Two breaks for two entries: one was added to end the old line, and no blank line came with it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(History, BusyIndexLockTimesOut) {
  put(task_, "x");
  // The lock file sits next to the index, so its folder has to exist before the lock can be taken.
  fs::create_directories(dir_);
  // A wait of zero is enough because nobody else holds the lock. The result stays in scope to the
  // end of the test, so record() runs into it and gives up after its own 2000 ms.
  auto held = io::lock_advisory(index_, std::chrono::seconds(0));
  ASSERT_TRUE(held);
  auto r = record();
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_core_error(r.error()),
            "timed out after 2000ms waiting for advisory lock " + (dir_ / ".index.jsonl.lock").string());
  // The lock is taken before the snapshot is written, so a writer that gives up leaves no blob
  // without an entry.
  EXPECT_FALSE(fs::exists(dir_ / "v000001.snap"));
}

}  // namespace
}  // namespace mirl::history
