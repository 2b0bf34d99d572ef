/*
 * Runs the mirl-dispatch program as a child process: request lines go in on stdin, and the
 * answers, raised events, stderr text and exit status are compared with exact expected text. All
 * tests but the last go through run_dispatch, which gives each run a sandbox of its own, so
 * nothing carries over between them. The restore test instead keeps one DispatchSandbox for three
 * runs, since each run has to find the files that the one before it left behind.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/json.hpp"
#include "support/dispatch_runner.hpp"

namespace {

namespace fs = std::filesystem;

using mirl::desktop::testing::after_ready;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::DispatchSandbox;
using RunResult = mirl::desktop::testing::DispatchRun;

// Runs mirl-dispatch with `input` on stdin in a fresh sandbox.
RunResult run_dispatch(const std::string& input, std::vector<std::string> args = {},
                       const std::function<void(const fs::path&)>& prepare = {},
                       std::vector<std::string> extra_env = {}) {
  // The sandbox lives just for this call, so the caller gets the captured output and status but
  // can't look at files afterwards. A test that must do so needs its own DispatchSandbox.
  DispatchSandbox box;
  // Files have to be in place before the program starts, because it reads its saved state during
  // start-up. An empty std::function tests false, so callers that need no files can leave it out.
  if (prepare) prepare(box.dir());
  return box.run(input, args, extra_env);
}

// Counts whole lines equal to `line`, not substrings. With out "a\nb\na" and line "a", the lines
// start at 0, 2 and 4 and the result is 2: the last line counts although no newline ends it.
std::size_t count_lines(const std::string& out, const std::string& line) {
  std::size_t n = 0;
  std::size_t at = 0;
  while (at < out.size()) {
    auto eol = out.find('\n', at);
    // Treats the end of the text as the end of the line. The next start then becomes size + 1,
    // which ends the loop.
    if (eol == std::string::npos) eol = out.size();
    if (out.compare(at, eol - at, line) == 0) ++n;
    at = eol + 1;
  }
  return n;
}

// Six input lines give four answers: the empty line and the line of spaces are skipped without a
// reply. The fifth line ends in a carriage return and the last has no newline, and both are still
// read as requests. Command names are case-sensitive, so "Snapshot" is not found.
TEST(MirlDispatch, AnswersEveryRequestLineInOrder) {
  auto r = run_dispatch("{\"cmd\":\"snapshot\"}\nnot json\n\n   \n{\"args\":{}}\r\n{\"cmd\":\"Snapshot\",\"args\":[1]}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_ready(r.out),
            "{\"err\":\"no project is open\"}\n"
            "{\"err\":\"mirl-dispatch: bad request: expected ident at line 1 column 2\"}\n"
            "{\"err\":\"mirl-dispatch: bad request: missing string cmd\"}\n"
            "{\"err\":\"Command Snapshot not found\"}\n");
}

// A number as cmd and a request that is no object get the same message. In the third line the
// object takes columns 1 to 11 and a space column 12, so the stray y is reported at column 13.
TEST(MirlDispatch, CmdMustBeAString) {
  auto r = run_dispatch("{\"cmd\":5}\n[1]\n{\"cmd\":\"x\"} y\n", {"--linger-ms", "10"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_ready(r.out),
            "{\"err\":\"mirl-dispatch: bad request: missing string cmd\"}\n"
            "{\"err\":\"mirl-dispatch: bad request: missing string cmd\"}\n"
            "{\"err\":\"mirl-dispatch: bad request: trailing characters at line 1 column 13\"}\n");
}

// The failure shows up twice: as an event printed before the ready line, and again inside the
// desktop_status answer with the same message.
TEST(MirlDispatch, ShortcutFailureIsRaisedAndReported) {
  auto r = run_dispatch("{\"cmd\":\"desktop_status\"}\n", {"--shortcut-error", "busy"});
  EXPECT_EQ(r.status, 0);
  const std::string message = "全局快捷键 Ctrl+Shift+Space 注册失败，可能已被其他应用占用：busy";
  const std::string first = "{\"event\":\"desktop://shortcut-error\",\"payload\":\"" + message + "\"}\n";
  // Must stop the test on failure, since the substr calls below throw if the output is shorter
  // than `first`.
  ASSERT_TRUE(r.out.starts_with(first)) << r.out;
  const std::string rest = after_ready(r.out.substr(first.size()));
  const auto ready = r.out.substr(first.size(), r.out.find('\n', first.size()) - first.size());
  // Takes the number after the last colon of the ready line and drops the closing brace. For a
  // tail of ":42}" the colon is at 0 and the size is 4, so two characters, "42", are taken. The
  // time differs from run to run, so the expected answer is built from it.
  const std::string n = ready.substr(ready.rfind(':') + 1, ready.size() - ready.rfind(':') - 2);
  EXPECT_EQ(rest, "{\"ok\":{\"startup_ms\":" + n + ",\"shortcut_status\":{\"status\":\"error\",\"message\":\"" +
                      message + "\"}}}\n");
}

// No open_project request is sent: the snapshot can succeed only if start-up read last_project
// from desktop.json and opened that folder.
TEST(MirlDispatch, ReopensTheLastProjectAtSetUp) {
  auto r = run_dispatch("{\"cmd\":\"snapshot\"}\n", {}, [](const fs::path& dir) {
    fs::create_directories(dir / "proj");
    std::ofstream(dir / "proj/MIRL.md") << "---\nmirl-spec: 1\n---\n\n- [ ] kept <!--t:aaaaa1-->\n";
    fs::create_directories(dir / "home/.mirl");
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the program starts.
    std::ofstream(dir / "home/.mirl/desktop.json") << "{\n  \"last_project\": \"" << (dir / "proj").string() << "\"\n}";
  });
  EXPECT_EQ(r.status, 0);
  const std::string rest = after_ready(r.out);
  EXPECT_TRUE(rest.starts_with("{\"ok\":{\"project_path\":")) << rest;
  EXPECT_NE(rest.find("\"body\":\"kept\""), std::string::npos) << rest;
}

// An unknown option, a missing value and a value that is no number all end with status 2. The last
// line shows that the form with an equals sign is accepted; empty input then simply ends the run
// with 0.
TEST(MirlDispatch, BadOptionsExitWithTwo) {
  EXPECT_EQ(run_dispatch("", {"--nope"}).status, 2);
  EXPECT_EQ(run_dispatch("", {"--linger-ms"}).status, 2);
  EXPECT_EQ(run_dispatch("", {"--linger-ms", "abc"}).status, 2);
  EXPECT_EQ(run_dispatch("", {"--linger-ms=5"}).status, 0);
}

// ---- The account's status.

TEST(MirlDispatch, AuthStatusShowsTheProxyAndTheSavedRecord) {
  const std::string ask = "{\"cmd\":\"auth_status\"}\n";
  // Each case pairs environment settings with the full answer and the full stderr text. An
  // accepted proxy base gets "/img?url=" appended. A plain http address, one with a path and one
  // with a trailing slash are refused: stderr names each refused variable on a line of its own,
  // while the answer keeps an empty proxy_base and a null error.
  struct Case {
    std::vector<std::string> env;
    bool record;
    std::string want, want_err;
  } cases[] = {
      {{"MIRL_IMAGE_PROXY_BASE=https://img.example"}, false,
       R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"https://img.example/img?url=","error":null}})", ""},
      {{}, false,
       R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"","error":null}})", ""},
      {{"MIRL_AUTH_BASE=http://example.com"}, false,
       R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"","error":null}})",
       "sign-in address refused: MIRL_AUTH_BASE\n"},
      {{"MIRL_AUTH_BASE=https://auth.example/v1", "MIRL_IMAGE_PROXY_BASE=https://img.example/"}, false,
       R"({"ok":{"signed_in":false,"sub":null,"device_name":null,"token_expires_at":null,"pending":false,"proxy_base":"","error":null}})",
       "sign-in address refused: MIRL_AUTH_BASE\nsign-in address refused: MIRL_IMAGE_PROXY_BASE\n"},
  };
  for (const auto& c : cases) {
    auto prepare = [&](const fs::path& dir) {
      if (!c.record) return;
      fs::create_directories(dir / "home" / ".mirl");
      std::ofstream(dir / "home" / ".mirl" / "auth.json", std::ios::binary)
          << "{\n  \"sub\": \"u1\",\n  \"public_key\": \"K\",\n  \"device_name\": \"Linux · h\"\n}";
    };
    auto r = run_dispatch(ask, {}, prepare, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_ready(r.out), c.want + "\n");
    EXPECT_EQ(r.err, c.want_err);
  }
}

// With a saved record the refresh thread checks at once; with no sign-in
// server configured it records why, so the status read meanwhile shows the
// record either before or after that failure.
TEST(MirlDispatch, AuthStatusWithASavedRecordAndNoServer) {
  // The test needs an event raised by a background thread as well as the answer, hence the linger
  // of 3000 ms. A record without an expiry reads as token_expires_at 0, where no record at all
  // gives null.
  auto r = run_dispatch("{\"cmd\":\"auth_status\"}\n", {"--linger-ms", "3000"}, [](const fs::path& dir) {
    fs::create_directories(dir / "home" / ".mirl");
    std::ofstream(dir / "home" / ".mirl" / "auth.json", std::ios::binary)
        << "{\n  \"sub\": \"u1\",\n  \"public_key\": \"K\",\n  \"device_name\": \"Linux · h\"\n}";
  });
  EXPECT_EQ(r.status, 0);
  const std::string before =
      R"({"ok":{"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":0,"pending":false,"proxy_base":"","error":null}})";
  const std::string after =
      R"({"ok":{"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":0,"pending":false,"proxy_base":"","error":"未配置登录服务地址"}})";
  const auto answers = answer_lines(r.out);
  // The event is printed to the same output, yet the answers number one for one request:
  // answer_lines leaves events out.
  ASSERT_EQ(answers.size(), 1U) << r.out;
  EXPECT_TRUE(answers[0] == before || answers[0] == after) << answers[0];
  const std::string event =
      R"({"event":"auth://changed","payload":{"signed_in":true,"sub":"u1","device_name":"Linux · h","token_expires_at":0,"pending":false,"proxy_base":"","error":"未配置登录服务地址"}})";
  // Counted over the whole output because the event may come before or after the answer. Exactly
  // one is expected, so a repeated check that raises it again would fail here.
  EXPECT_EQ(count_lines(r.out, event), 1U) << r.out;
}

}  // namespace

// ---- A broken task file mended from its history, as the interface would.

TEST(MirlDispatch, ABrokenTaskFilesEarlierVersionRestores) {
  // Every run is a new process, so each input starts with the same open_project line. The answer
  // to the command under test is therefore at index 1, not 0.
  DispatchSandbox box;
  const fs::path proj = box.dir() / "proj";
  fs::create_directories(proj);
  const std::string good =
      "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n---\n\n"
      "## Todo\n- [ ] first <!--t:aaaaa1-->\n- [ ] second <!--t:bbbbb2-->\n\n## Done\n";
  std::ofstream(proj / "MIRL.md", std::ios::binary) << good;
  std::string open = "{\"cmd\":\"open_project\",\"args\":{\"path\":";
  // Quotes and escapes the path, so any folder name gives a valid request line.
  mirl::json::write_string(open, proj.string());
  open += "}}\n";

  // A board write leaves the restore point; then a write is cut inside an ID.
  auto r = box.run(open + "{\"cmd\":\"mutate\",\"args\":{\"intent\":{\"type\":\"set_completed\",\"id\":\"aaaaa1\",\"completed\":true}}}\n");
  ASSERT_EQ(answer_lines(r.out).size(), 2u) << r.out;
  ASSERT_TRUE(answer_lines(r.out)[1].starts_with("{\"ok\":")) << r.out;
  const std::string done = "- [x] first <!--t:aaaaa1-->";
  std::string written;
  {
    // The inner block closes the stream before the same file is overwritten below.
    std::ifstream in(proj / "MIRL.md", std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_NE(written.find(done), std::string::npos) << written;
  // The character before "bbbbb2" is the colon, and the cut falls just ahead of it, so the file
  // now ends in "- [ ] second <!--t" with no complete ID and no Done section.
  const std::string cut = written.substr(0, written.find("bbbbb2") - 1);
  std::ofstream(proj / "MIRL.md", std::ios::binary | std::ios::trunc) << cut;

  r = box.run(open + "{\"cmd\":\"history_list\",\"args\":{\"sourcePath\":\"MIRL.md\"}}\n"
                     "{\"cmd\":\"history_preview\",\"args\":{\"version\":1,\"sourcePath\":\"MIRL.md\"}}\n");
  auto answers = answer_lines(r.out);
  ASSERT_EQ(answers.size(), 3u) << r.out;
  EXPECT_NE(answers[1].find("\"op\":\"board-done\""), std::string::npos) << answers[1];
  auto preview = mirl::json::parse(answers[2]);
  ASSERT_TRUE(preview && preview->find("ok")) << answers[2];
  const auto& proposal = *preview->find("ok");
  // Version 1 is the text as it was before the board write, so it equals `good` and not `written`,
  // where the first task is ticked.
  EXPECT_EQ(proposal.find("proposed")->as_string(), good);

  std::string apply = "{\"cmd\":\"apply_rewrite\",\"args\":{\"proposed\":";
  mirl::json::write_string(apply, good);
  apply += ",\"baseHash\":";
  // Hands back the hash that came with the preview, which ties the rewrite to the file as the
  // preview saw it, broken text included. Answers spell the key base_hash, arguments baseHash.
  mirl::json::write_string(apply, proposal.find("base_hash")->as_string());
  apply += ",\"op\":\"restore\",\"sourcePath\":\"MIRL.md\"}}\n";
  r = box.run(open + apply);
  answers = answer_lines(r.out);
  ASSERT_EQ(answers.size(), 2u) << r.out;
  EXPECT_TRUE(answers[1].starts_with("{\"ok\":")) << answers[1];
  std::string now;
  {
    std::ifstream in(proj / "MIRL.md", std::ios::binary);
    now.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Compares every byte: the second task and the Done section are back, and the tick set in the
  // first run is gone.
  EXPECT_EQ(now, good);
}
