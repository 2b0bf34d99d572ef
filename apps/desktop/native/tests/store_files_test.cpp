// The per-user and per-project store files as the headless runner meets
// them: a store that is not a regular file (or is far too large) is refused
// with its path and reason and the runner goes on; a file-size limit refuses
// a write instead of ending the process; temporaries of writers that are gone
// do not outlive the next write.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mirl/ai_feed.hpp"
#include "mirl/desktop.hpp"
#include "mirl/history.hpp"
#include "mirl/json.hpp"
#include "mirl/reading/db.hpp"
#include "support/child_deadline.hpp"
#include "support/dispatch_runner.hpp"
#include "support/sparse_file.hpp"
#include "util/sqlite.hpp"

namespace store_files_test {
namespace {

namespace fs = std::filesystem;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::DispatchRun;
using mirl::desktop::testing::DispatchSandbox;
using mirl::desktop::testing::read_text;
using mirl::desktop::testing::RunBounds;
using mirl::desktop::testing::write_text;

using mirl::testing::gone_pid;
using mirl::testing::k64GiB;
using mirl::testing::make_sparse;

// The newline ends the request, so several can be joined with + into one input. Both `cmd` and
// `args` go in as they are: `args` must already be valid JSON.
std::string request(const std::string& cmd, const std::string& args = "{}") {
  return "{\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n";
}

// An args object with a single path. The path is quoted as JSON, the key is not, so a key must
// need no escaping.
std::string path_args(const std::string& key, const fs::path& p) {
  return "{\"" + key + "\":" + mirl::json::quoted(p.string()) + "}";
}

// The whole answer to auth_status in a sandbox where nobody is signed in. The tests send
// auth_status last and compare this text exactly, so a field added or moved in that answer must be
// changed here too.
const std::string kSignedOut =
    R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"","error":null}})";

// Its size is recorded as the snapshot's size in project_with_history, and the file-size test cuts
// it at "\n## Done", so both the heading and the blank line before it matter.
const std::string kBoard =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n"
    "## Todo\n- [ ] first <!--t:aaaaa1-->\n\n## Done\n";

// What takes a store file's place, and the reason a reader gives for it.
struct BadFile {
  // Used only in the trace of a failing case.
  std::string kind;
  // Puts the thing at the path, which must be free, and returns false if the system refuses.
  std::function<bool(const fs::path&)> make;
  // Takes the store's own read limit, which only the sparse file's reason mentions.
  std::function<std::string(std::uint64_t limit)> reason;
};

const std::vector<BadFile>& bad_files() {
  // Each kind would trap a careless reader in its own way: opening a fifo to read blocks until a
  // writer comes, /dev/zero never reaches an end, a folder opens but cannot be read, and the
  // sparse file has a huge length with hardly any disk behind it.
  static const std::vector<BadFile> kinds = {
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       [](std::uint64_t) { return std::string("not a regular file"); }},
      {"link to /dev/zero", [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
       [](std::uint64_t) { return std::string("not a regular file"); }},
      {"folder", [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0; },
       [](std::uint64_t) { return std::string("Is a directory"); }},
      {"64 GiB sparse file", [](const fs::path& p) { return make_sparse(p, k64GiB); },
       [](std::uint64_t limit) { return fmt::format("file is larger than its read limit of {} bytes", limit); }},
  };
  return kinds;
}

// A project with one restore point in its history, whose index and snapshot
// the store table replaces.
fs::path project_with_history(const DispatchSandbox& box) {
  const fs::path proj = box.dir() / "proj";
  const fs::path history = mirl::history::history_dir_for(proj / "MIRL.md");
  fs::create_directories(history);
  write_text(proj / "MIRL.md", kBoard);
  mirl::history::HistoryEntry e;
  e.version = 1;
  e.at = "2026-01-01T00:00:00+00:00";
  e.file = "MIRL.md";
  e.op = "board-add";
  // Must be the size of the snapshot written below: a different size makes version 1 count as
  // damaged.
  e.bytes = kBoard.size();
  e.blob = mirl::history::history_blob_name(1);
  write_text(mirl::history::history_index_path(history), mirl::history::history_index_line(e));
  write_text(history / e.blob, kBoard);
  return proj;
}

// The message is put together first and quoted once as a whole, so special characters in the path
// are escaped exactly as in one JSON string.
std::string io_error(const fs::path& p, const std::string& reason) {
  return "{\"err\":" + mirl::json::quoted("I/O error for " + p.string() + ": " + reason) + "}";
}

// Runs each store against each kind of bad file, six by four, every pair in a sandbox of its own.
// The answer before the last is the store's, the last one is the proof that the runner still
// works.
TEST(StoreFiles, AStoreThatIsNotARegularFileIsRefusedAndTheRunnerGoesOn) {
  struct Store {
    std::string name;
    std::function<fs::path(const DispatchSandbox&)> place;  // the store file; its project made too
    // May hold several requests; the answer to the last of them is the one checked.
    std::function<std::string(const DispatchSandbox&)> requests;
    std::function<std::string(const fs::path& file, const std::string& reason)> answer;
    // In bytes; 64 << 10 is 65536.
    std::uint64_t limit;
    // A link anywhere in a project's history folder makes its task file
    // read-only before any of it is read.
    bool links_refused_before_reading = false;
  };
  // Its own answer is not checked, which is why the answers are counted from the end below.
  const auto open = [](const DispatchSandbox& box) {
    return request("open_project", path_args("path", box.dir() / "proj"));
  };
  const auto no_project = [](const fs::path&, const std::string&) {
    return std::string("{\"err\":\"no project is open\"}");
  };
  // The last two entries hold a reference to `open`, so this table must not outlive the test body.
  const Store stores[] = {
      // Unusable means signed out, without a word (and the program starts).
      {"auth.json", [](const DispatchSandbox& b) { return b.home() / ".mirl" / "auth.json"; },
       [](const DispatchSandbox&) { return request("auth_status"); },
       [](const fs::path&, const std::string&) { return kSignedOut; }, 64 << 10},
      // Unusable means no last project to reopen.
      {"desktop.json", [](const DispatchSandbox& b) { return b.home() / ".mirl" / "desktop.json"; },
       [](const DispatchSandbox&) { return request("snapshot"); }, no_project, 64 << 10},
      {"sessions.json", [](const DispatchSandbox& b) { return b.ai_feed(); },
       [](const DispatchSandbox&) { return request("ai_list"); }, io_error, mirl::ai::kAiFeedReadLimit},
      {"inbox.md", [](const DispatchSandbox& b) { return b.home() / ".mirl" / "inbox.md"; },
       [](const DispatchSandbox&) { return request("capture_migrate_inbox"); }, io_error,
       mirl::desktop::kInboxReadLimit},
      {"index.jsonl",
       [](const DispatchSandbox& b) {
         // The whole project is made first, with a good index; the loop then replaces only that
         // file.
         return mirl::history::history_index_path(mirl::history::history_dir_for(project_with_history(b) / "MIRL.md"));
       },
       [&](const DispatchSandbox& b) { return open(b) + request("history_list", "{\"sourcePath\":\"MIRL.md\"}"); },
       io_error, mirl::history::kHistoryIndexReadLimit, true},
      {"snapshot",
       [](const DispatchSandbox& b) {
         return mirl::history::history_dir_for(project_with_history(b) / "MIRL.md") /
                mirl::history::history_blob_name(1);
       },
       [&](const DispatchSandbox& b) {
         // Version 1 is the one version project_with_history records.
         return open(b) + request("history_preview", "{\"version\":1,\"sourcePath\":\"MIRL.md\"}");
       },
       // A regular file of another size than its index records is a damaged
       // version, told before any of it is read.
       [](const fs::path& file, const std::string& reason) {
         // Fifo and folder take this branch. The link never gets here, as the flag on this entry
         // gives it another answer, so only the sparse file goes on to the size message.
         if (!fs::is_regular_file(file)) return io_error(file, reason);
         return "{\"err\":\"history version 1 is damaged: its snapshot holds " + std::to_string(fs::file_size(file)) +
                " of the " + std::to_string(std::string_view(kBoard).size()) + " bytes its index records\"}";
       },
       mirl::history::kHistorySnapshotReadLimit, true},
  };
  for (const Store& store : stores) {
    for (const BadFile& bad : bad_files()) {
      SCOPED_TRACE(store.name + " as a " + bad.kind);
      // A new sandbox for each pair keeps one bad file from affecting the next case.
      DispatchSandbox box;
      fs::create_directories(box.home() / ".mirl");
      const fs::path file = store.place(box);
      // mkfifo, symlink and mkdir fail on a name that exists, so a file made by `place` has to go
      // first. A path that does not exist is no error here.
      fs::remove_all(file);
      // Goes on to the next pair; an ASSERT would end the whole table at the first kind this
      // system cannot make.
      if (!bad.make(file)) {
        ADD_FAILURE() << "could not be made here";
        continue;
      }
      // A last request shows the runner still takes commands.
      const DispatchRun r = box.run_bounded(store.requests(box) + request("auth_status"), RunBounds{});
      EXPECT_FALSE(r.timed_out) << "no answer within the deadline:\n" << r.out;
      EXPECT_EQ(r.status, 0) << "signal " << r.signal << "\n" << r.err;
      const auto answers = answer_lines(r.out);
      // Keeps size() - 2 below from wrapping round when the runner gave fewer than two answers.
      if (answers.size() < 2) {
        ADD_FAILURE() << "answers missing:\n" << r.out;
        continue;
      }
      // is_symlink looks at the link itself, not at what it points to. For stores without the flag
      // a link gets the ordinary reason, "not a regular file".
      const std::string want = store.links_refused_before_reading && fs::is_symlink(file)
                                   ? "{\"err\":\"operation would create an invalid task line: source is read-only; "
                                     "adopt it before writing\"}"
                                   : store.answer(file, bad.reason(store.limit));
      // With a project there are three answers, for open, store and auth_status, and this is
      // answers[1]; without one there are two and it is answers[0].
      EXPECT_EQ(answers[answers.size() - 2], want);
      EXPECT_EQ(answers.back(), kSignedOut);
    }
  }
}

// Collects the paths of leftover temporaries at any depth. A folder that cannot be opened gives an
// empty list rather than an exception.
std::vector<std::string> temporaries_under(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Two patterns are needed because neither contains the other: most stores use ".mirl-tmp-",
    // while desktop.json has ".tmp-".
    if (name.find(".mirl-tmp-") != std::string::npos || name.find(".tmp-") != std::string::npos) {
      out.push_back(it->path().string());
    }
  }
  return out;
}

// The writes of a runner under RLIMIT_FSIZE: refused with the system's reason,
// the files as they were, no temporary file left, the runner still answering.
TEST(StoreFiles, UnderAFileSizeLimitAWriteIsRefusedAndLeavesNothing) {
  DispatchSandbox box;
  const fs::path proj = box.dir() / "proj";
  // The cut falls on the second of the two newlines before the heading, so the kept part still
  // ends in a newline and the first filler starts on its own line.
  std::string board = kBoard.substr(0, kBoard.find("\n## Done"));
  // Grows the board to at least 204800 bytes, well over the 65536 allowed below, so neither the
  // board nor a copy of it can be written in full. The padding gives each filler a distinct ID of
  // six characters, such as f00000, like the aaaaa1 in kBoard.
  for (int i = 0; board.size() < 200 * 1024; ++i) board += fmt::format("- [ ] filler {} <!--t:f{:05}-->\n", i, i);
  board += "\n## Done\n";
  write_text(proj / "MIRL.md", board);
  {
    // The folder is the one the sandbox passes as MIRL_READING_STORE. The inner scope closes the
    // statement and the database before the runner opens the same store.
    auto db = mirl::reading::open_reading_db(mirl::reading::ReadingStore{box.dir() / "reading", {}});
    ASSERT_TRUE(db.has_value());
    auto st = db->prepare(
        "INSERT INTO articles (id, url, title, content_html, added_at) VALUES ('r1', 'https://e.example/a', 'Long', "
        "?1, 0)");
    ASSERT_TRUE(st.has_value());
    // Some 400 KiB of text in one paragraph, so that the exported article passes the limit as
    // well.
    ASSERT_TRUE(st->bind_text(1, "<p>" + std::string(400 * 1024, 'x') + "</p>").has_value());
    ASSERT_TRUE(st->run().has_value());
  }
  const fs::path out = box.dir() / "out";
  fs::create_directories(out);

  const std::string add = request(
      "mutate", "{\"intent\":{\"type\":\"add_task\",\"column\":\"todo\",\"body\":\"one more\"}}");
  // Four requests, hence four answers: open, add, export, and auth_status to show the runner
  // survived both refusals.
  const std::string input = request("open_project", path_args("path", proj)) + add +
                            request("reading_export_article",
                                    "{\"id\":\"r1\",\"format\":\"markdown\",\"dir\":" +
                                        mirl::json::quoted(out.string()) + "}") +
                            request("auth_status");
  RunBounds bounds;
  bounds.file_size_limit = 65536;
  const DispatchRun r = box.run_bounded(input, bounds);
  ASSERT_FALSE(r.timed_out) << r.out.substr(0, 2000);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; no signal here
  // means the runner got an error from the write instead.
  ASSERT_EQ(r.signal, 0) << "the runner died of signal " << r.signal;
  EXPECT_EQ(r.status, 0) << r.err;
  const auto answers = answer_lines(r.out);
  ASSERT_EQ(answers.size(), 4u) << r.out.substr(0, 2000);
  // Taken from the system, so the test does not depend on one C library's wording for EFBIG.
  const std::string too_large = std::error_code(EFBIG, std::system_category()).message();
  // The restore point is the first write of the add.
  EXPECT_EQ(answers[1], io_error(mirl::history::history_dir_for(proj / "MIRL.md") /
                                     mirl::history::history_blob_name(1),
                                 too_large));
  // Only the error form and the reason are checked, which leaves the path in the message open.
  EXPECT_TRUE(answers[2].starts_with("{\"err\":")) << answers[2];
  EXPECT_NE(answers[2].find(too_large), std::string::npos) << answers[2];
  EXPECT_EQ(answers[3], kSignedOut);

  EXPECT_EQ(read_text(proj / "MIRL.md"), board);
  EXPECT_EQ(temporaries_under(proj), std::vector<std::string>{});
  EXPECT_EQ(temporaries_under(out), std::vector<std::string>{});
  // A cut-off article under its final name would not show up as a temporary, so finished names are
  // looked for too.
  std::vector<std::string> exported;
  for (fs::recursive_directory_iterator it(out), end; it != end; ++it) {
    if (it->path().extension() == ".md") exported.push_back(it->path().string());
  }
  EXPECT_EQ(exported, std::vector<std::string>{});
}

TEST(StoreFiles, AHugeSparseFileIsRefusedForImportBeforeItIsRead) {
  DispatchSandbox box;
  const fs::path big = box.dir() / "big.txt";
  ASSERT_TRUE(make_sparse(big, k64GiB));
  const DispatchRun r = box.run_bounded(request("reading_import_file", path_args("path", big)), RunBounds{});
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.status, 0) << r.err;
  // Comparing the whole list also checks that there is exactly one answer.
  EXPECT_EQ(answer_lines(r.out), std::vector<std::string>{"{\"err\":\"文件过大，超出收件箱导入上限\"}"});
}

// The temporaries writers that were killed left in each store's folder go at
// that store's next write; those of a writer still running stay.
TEST(StoreFiles, TemporariesOfGoneWritersGoAtTheStoresNextWrite) {
  DispatchSandbox box;
  // The history already holds version 1, so the add below writes version 2, which is why the
  // snapshot's temporary is named v000002.
  const fs::path proj = project_with_history(box);
  const fs::path history = mirl::history::history_dir_for(proj / "MIRL.md");
  write_text(proj / ".mirl" / ".gitignore", "*\n");  // made before, its temporary left by a killed writer
  // One session whose source and ID match the ai_remove below, so that the request has something
  // to remove and rewrites the feed.
  mirl::ai::AiFile feed;
  mirl::ai::AiRecord record;
  record.source = "a";
  record.session_id = "s";
  record.workspace = "/w";
  record.state = mirl::ai::AiSessionState::Seen;
  record.event_at = 1;
  record.received_at = 2;
  feed.sessions.push_back(record);
  write_text(box.ai_feed(), mirl::ai::write_ai_feed_json(feed));
  fs::create_directories(box.home() / ".mirl");

  const long gone = gone_pid();
  // The test's own process runs for as long as the runner does, so it serves as the writer still
  // at work.
  const long live = ::getpid();
  struct Left {
    fs::path folder;
    std::string name;  // with {} for the writer's number
  };
  // Most names are a dot, the store's file name, then the suffix, so .gitignore begins with two
  // dots. The desktop.json temporary has no leading dot and the other suffix.
  const Left left[] = {
      {proj, ".MIRL.md.mirl-tmp-{}-0"},
      {history, ".v000002.snap.mirl-tmp-{}-0"},
      {proj / ".mirl", "..gitignore.mirl-tmp-{}-0"},
      {box.dir(), "." + box.ai_feed().filename().string() + ".mirl-tmp-{}-0"},
      {box.home() / ".mirl", "desktop.json.tmp-{}-0"},
  };
  for (const Left& l : left) {
    // fmt::runtime is needed because the pattern comes from the table and cannot be checked at
    // compile time.
    write_text(l.folder / fmt::format(fmt::runtime(l.name), gone), "left by a killed writer");
    write_text(l.folder / fmt::format(fmt::runtime(l.name), live), "a writer at work");
  }

  // Between them these requests must write every store in the table, or the dead writer's
  // temporary would stay in that folder.
  const std::string input =
      request("open_project", path_args("path", proj)) +
      request("mutate", "{\"intent\":{\"type\":\"add_task\",\"column\":\"todo\",\"body\":\"one more\"}}") +
      request("ai_remove", "{\"source\":\"a\",\"session\":\"s\"}");
  const DispatchRun r = box.run_bounded(input, RunBounds{});
  ASSERT_FALSE(r.timed_out) << r.out;
  const auto answers = answer_lines(r.out);
  ASSERT_EQ(answers.size(), 3u) << r.out;
  // A refused request may never have reached its write, and the checks below would then prove
  // nothing.
  for (const auto& a : answers) EXPECT_TRUE(a.starts_with("{\"ok\":")) << a;
  for (const Left& l : left) {
    EXPECT_FALSE(fs::exists(l.folder / fmt::format(fmt::runtime(l.name), gone))) << l.name;
    EXPECT_TRUE(fs::exists(l.folder / fmt::format(fmt::runtime(l.name), live))) << l.name;
  }
}

}  // namespace
}  // namespace store_files_test
