// The board commands' answers, byte for byte, through the real mirl-dispatch:
// a fixed set of projects (one source without git; 50 sources in one git
// repository with fixed authors and dates, so the hashes stay put; a source
// whose frontmatter is broken) is built, a fixed list of requests is sent, and
// every answer line is compared with the recording in
// fixtures/board_answers.jsonl. The scratch folder is written as /fixture.
//
// Speed work on the board commands must leave these bytes alone. To record
// them afresh (only when an answer is meant to change), run
// tests/record-board-answers.sh.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/json.hpp"
#include "support/scratch_tree.hpp"
#include "util/git_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using mirl::testing::ScopedEnv;
using mirl::testing::ScratchTree;

// This token appears in answers and in the recording; requests use "@ROOT@" for the same folder.
// It keeps the recording independent of where the scratch folder lies.
constexpr std::string_view kRootToken = "/fixture";
constexpr int kSources = 50;
// With 60 commits over 50 sources, sources 0 to 9 get two commits and six tasks each, the other 40
// one commit and three tasks.
constexpr int kCommits = 60;

const std::string kThreeColumns =
    "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: doing, name: Doing}\n"
    "  - {id: done, name: Done, type: done}\n---\n\n";

// No due dates anywhere: the today buckets would follow the clock.
const std::string kOneSource = kThreeColumns +
                               "# 发布计划\n\n这一轮只做桌面端。\n\n## Todo\n\n"
                               "- [ ] 把同步面板的错误提示改成中文 <!--t:k3m9x2--> #i18n !2\n"
                               "- [ ] 整理发布说明草稿 <!--t:r7t2w9--> #release\n"
                               "  - [ ] 收集本周合并的 PR <!--t:p4q8s1--> @lin\n"
                               "  - [ ] 截图换成新的暗色主题 <!--t:h6j2k5--> ◐30\n"
                               "        ↳ 已换好设置页和看板页 <!--n:h6j2k5-->\n"
                               "- [ ] Audit the **download** \"mirror\" list\t<!--t:m2n7b4--> @ops !3\n"
                               "\n"
                               "## Doing\n\n"
                               "- [ ] 看板拖拽时的焦点管理 <!--t:d3e6r9--> @me !1\n"
                               "  - [ ] 屏幕阅读器播报移动结果 <!--t:a8s2d4-->\n\n"
                               "## Done\n\n"
                               "- [x] 初始化仓库和 CI <!--t:z5x8c2--> ✅2026-04-02\n"
                               "- [x] 任务文件的原子写入 <!--t:b7n1m3--> #core ✅2026-04-18\n"
                               "      ↳ 写入后再读一遍校验 <!--n:b7n1m3-->\n";

// The number is padded to two digits, so source 7 is "s07/MIRL.md", the spelling used in the
// requests.
std::string source_name(int s) {
  char name[32];
  std::snprintf(name, sizeof name, "s%02d/MIRL.md", s);
  return name;
}

// Ids are padded to five digits, so task 7 is "t00007". The requests name tasks this way, and
// changing the format would turn them into lookups that fail.
std::string task_id(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "t%05d", n);
  return id;
}

void git(const fs::path& folder, std::vector<std::string> args) {
  // These settings override the user's own git configuration for this one call. Signing would
  // change the commit hashes, and line-ending conversion could change the stored bytes.
  std::vector<std::string> full = {"-c", "user.name=Fixture", "-c", "user.email=fixture@example.invalid",
                                   "-c", "commit.gpgsign=false", "-c", "core.autocrlf=false"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = mirl::util::run_process("git", full, folder, {}, std::chrono::seconds(60));
  // A fatal assertion in a helper only leaves the helper. The test notices it because it wraps the
  // whole build in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(r && r->exit_code == 0) << "git " << args.front() << ": " << (r ? r->err : "not run");
}

// 50 task files in one repository: commit c adds three tasks to source
// c % 50 and, from its second commit on, ticks an earlier one.
void build_many(const fs::path& root) {
  fs::create_directories(root);
  // Git takes these variables ahead of user.name and user.email, so they are set too; otherwise
  // values already in the environment would end up in the commits and alter the hashes.
  ScopedEnv an("GIT_AUTHOR_NAME", "Fixture"), ae("GIT_AUTHOR_EMAIL", "fixture@example.invalid");
  ScopedEnv cn("GIT_COMMITTER_NAME", "Fixture"), ce("GIT_COMMITTER_EMAIL", "fixture@example.invalid");
  // Naming the branch makes the result independent of the default branch set on the machine.
  git(root, {"init", "-q", "-b", "main"});
  std::vector<std::vector<std::string>> lines(kSources);
  int next = 0;
  for (int c = 0; c < kCommits; ++c) {
    const int s = c % kSources;
    auto& src = lines[s];
    // The last three lines are those of the source's previous commit, so this ticks the first of
    // them. Source 7 gets tasks 21 to 23 in commit 7; commit 57 finds three lines, ticks task 21
    // and then adds tasks 171 to 173. The five replaced characters are "- [ ]".
    if (!src.empty()) src[src.size() - 3].replace(0, 5, "- [x]");
    // next runs on across all sources, so commit c adds tasks 3c to 3c + 2 and each id occurs once
    // in the repository.
    for (int k = 0; k < 3; ++k, ++next) {
      // Task 15 comes from commit 5 and reads "Task 15 of source 5 #area3 !1": 15 % 4 is 3, and
      // every fifth task, starting at 0, gets the priority.
      src.push_back("- [ ] Task " + std::to_string(next) + " of source " + std::to_string(s) + " #area" +
                    std::to_string(next % 4) + (next % 5 == 0 ? " !1" : "") + " <!--t:" + task_id(next) + "-->");
    }
    std::string text = "---\nmirl-spec: 1\ncolumns:\n  - {id: todo, name: Todo}\n  - {id: done, name: Done, type: done}\n"
                       "---\n\n## Todo\n\n";
    for (const auto& l : src) text += l + "\n";
    text += "\n## Done\n";
    const fs::path file = root / source_name(s);
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // git add reads it.
    std::ofstream(file, std::ios::binary) << text;
    // The "@" makes git read the number as seconds since the epoch. Commits lie one hour apart, so
    // commit 2 is 7200 seconds after the first, and dates and order do not depend on the clock.
    const std::string date = "@" + std::to_string(1767225600 + c * 3600) + " +0000";
    ScopedEnv ad("GIT_AUTHOR_DATE", date), cd("GIT_COMMITTER_DATE", date);
    git(root, {"add", "--", source_name(s)});
    // Hooks set up on the machine are skipped, since they could refuse or alter the commit.
    git(root, {"commit", "-q", "--no-verify", "-m", "round " + std::to_string(c)});
  }
}

void build_fixtures(const ScratchTree& tree) {
  tree.write("one/MIRL.md", kOneSource);
  build_many(tree / "many");
  tree.write("broken/MIRL.md", kThreeColumns + "## Todo\n\n- [ ] fine <!--t:aaaaa1-->\n\n## Doing\n\n## Done\n");
  // The list is never closed, so the frontmatter does not parse. The good source one level up
  // shows how the same project answers for each of the two.
  tree.write("broken/docs/MIRL.md", "---\nmirl-spec: 1\ncolumns: [unclosed\n---\n\n## Todo\n\n- [ ] lost <!--t:bbbbb2-->\n");
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again. from must not be empty, since an empty string is found at every position.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

std::string in_root(std::string_view req, const fs::path& root) {
  std::string quoted;
  // The path is written as a JSON string and then loses its outer quotes, because the requests
  // already have quotes around "@ROOT@". A quote or backslash in the path would thus arrive
  // escaped.
  json::write_string(quoted, root.native());
  return replace_all(std::string(req), "@ROOT@", std::string_view(quoted).substr(1, quoted.size() - 2));
}

// Every request the board sends, in order; "@ROOT@" is the scratch folder.
const std::vector<std::string> kRequests = {
    // One source, no git.
    R"({"cmd":"open_project","args":{"path":"@ROOT@/one"}})",
    R"({"cmd":"snapshot","args":null})",
    R"({"cmd":"project_snapshot","args":{"sourcePath":null,"looseSources":[]}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"move_task","id":"m2n7b4","column":"doing","target":{"type":"column_start"}}}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"move_task","id":"r7t2w9","column":"done","target":{"type":"column_end"}}}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"move_task","id":"k3m9x2","column":"doing","target":{"type":"after","task_id":"d3e6r9"}}}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"set_body","id":"h6j2k5","body":"截图换成新的 \"暗色\" 主题"}}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"set_completed","id":"a8s2d4","completed":true}}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"set_priority","id":"d3e6r9","priority":null}}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"set_partial","id":"p4q8s1","percent":60,"note":"一半"}}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"set_body","id":"nosuch","body":"x"}}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"move_task","id":"m2n7b4","column":"nosuch","target":{"type":"column_end"}}}})",
    R"({"cmd":"snapshot","args":null})",
    // 50 sources in one repository.
    R"({"cmd":"open_project","args":{"path":"@ROOT@/many"}})",
    R"({"cmd":"project_snapshot","args":{"sourcePath":null,"looseSources":[]}})",
    R"({"cmd":"project_snapshot","args":{"sourcePath":"s07/MIRL.md","looseSources":[]}})",
    R"({"cmd":"project_snapshot","args":{"sourcePath":"s99/MIRL.md","looseSources":[]}})",
    R"({"cmd":"mutate","args":{"intent":{"type":"set_body","id":"t00007","body":"x"}}})",
    R"({"cmd":"project_mutate","args":{"sourcePath":"s07/MIRL.md","intent":{"type":"move_task","id":"t00021","column":"done","target":{"type":"column_start"}},"projectPath":"@ROOT@/many"}})",
    R"({"cmd":"project_mutate","args":{"sourcePath":"s07/MIRL.md","intent":{"type":"set_body","id":"t00022","body":"renamed"},"projectPath":"@ROOT@/many"}})",
    R"({"cmd":"snapshot","args":null})",
    // A source with broken frontmatter beside a good one.
    R"({"cmd":"open_project","args":{"path":"@ROOT@/broken"}})",
    R"({"cmd":"project_snapshot","args":{"sourcePath":"docs/MIRL.md","looseSources":[]}})",
    R"({"cmd":"project_mutate","args":{"sourcePath":"MIRL.md","intent":{"type":"move_task","id":"aaaaa1","column":"done","target":{"type":"column_end"}},"projectPath":"@ROOT@/broken"}})",
    R"({"cmd":"project_mutate","args":{"sourcePath":"docs/MIRL.md","intent":{"type":"set_body","id":"bbbbb2","body":"x"},"projectPath":"@ROOT@/broken"}})",
    R"({"cmd":"snapshot","args":null})",
};

// The answer lines (events dropped) with the scratch folder as /fixture.
std::vector<std::string> run_requests(const ScratchTree& tree) {
  std::string input;
  for (const auto& r : kRequests) input += in_root(r, tree.root()) + "\n";
  // Time zone, locale and temporary folder are fixed, because answers that depended on them would
  // differ between machines.
  ScopedEnv tz("TZ", "UTC"), lc("LC_ALL", "C"), tmp("TMPDIR", tree.root().native());
  // The stores are pointed into the scratch folder, so the run neither reads nor changes the
  // user's own sessions and workspaces.
  ScopedEnv ai("MIRL_AI_STORE", (tree / "ai/sessions.json").native());
  ScopedEnv ws("MIRL_WORKSPACE_STORE", (tree / "ws").native());
  ScopedEnv rd("MIRL_READING_STORE", (tree / "reading").native());
  // Only a hang guard: a loaded machine stretches the git runs a lot.
  auto run = mirl::util::run_process(MIRL_DISPATCH_BIN, {}, tree.root(), input, std::chrono::minutes(10));
  if (!run || run->exit_code != 0) {
    const bool timed_out = !run && run.error().kind == mirl::util::ProcessFailure::Kind::TimedOut;
    // Without a result there is no error output to show, so the message falls back to the kind of
    // failure. The empty list returned afterwards then fails the count check in the test.
    ADD_FAILURE() << "mirl-dispatch failed: " << (run ? run->err : timed_out ? "timed out" : run.error().system_text);
    return {};
  }
  // A scratch path holds nothing JSON escapes, so its bytes appear as they are.
  std::vector<std::string> answers;
  std::size_t at = 0;
  while (at < run->out.size()) {
    std::size_t nl = run->out.find('\n', at);
    // A last line without a newline still counts: its end is taken as the end of the output, and
    // the step past it ends the loop.
    if (nl == std::string::npos) nl = run->out.size();
    std::string line = run->out.substr(at, nl - at);
    at = nl + 1;
    // Events are recognised by their first bytes, so "event" has to stay the first key, with no
    // space before or after it. An event that slipped through would shift every later answer
    // against its request.
    if (line.starts_with("{\"event\":")) continue;
    answers.push_back(replace_all(std::move(line), tree.root().native(), kRootToken));
  }
  return answers;
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  // getline drops the newline, and one at the end of the file gives no extra empty line, so the
  // result matches how the answers were split.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The first differing byte with a little context either side.
std::string first_difference(const std::string& want, const std::string& got) {
  // If one text is the beginning of the other, i stops at the shorter length and the difference is
  // the missing rest.
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  // The excerpt starts up to 80 bytes earlier: a difference at byte 100 shows 200 bytes from byte
  // 20. The start is never past i, which lies within both texts, so substr cannot throw.
  const std::size_t from = i > 80 ? i - 80 : 0;
  return "at byte " + std::to_string(i) + "\n  recorded: …" + want.substr(from, 200) + "\n  now:      …" +
         got.substr(from, 200);
}

TEST(BoardAnswers, AnswersMatchTheRecording) {
  ScratchTree tree;
  ASSERT_NO_FATAL_FAILURE(build_fixtures(tree));
  const std::vector<std::string> answers = run_requests(tree);
  // There must be one answer for each request, failed ones included, because requests and answers
  // are matched by position alone.
  ASSERT_EQ(answers.size(), kRequests.size());
  for (const auto& a : answers) {
    // This runs before anything is recorded, so a path of this machine in an answer is reported
    // even when making a recording.
    EXPECT_EQ(a.find(tree.root().native()), std::string::npos) << "scratch folder left in " << a.substr(0, 200);
  }

  const fs::path recording = fs::path(MIRL_TEST_FIXTURES) / "board_answers.jsonl";
  // Only the exact value "1" records; any other value, or none, compares.
  if (const char* record = std::getenv("MIRL_RECORD_BOARD_ANSWERS"); record && std::string(record) == "1") {
    std::ofstream out(recording, std::ios::binary | std::ios::trunc);
    for (const auto& a : answers) out << a << "\n";
    ASSERT_TRUE(out.good()) << "cannot write " << recording;
    // Skipping ends the test here and shows it as skipped, so a recording run is not mistaken for
    // a comparison that passed.
    GTEST_SKIP() << "recorded " << recording;
  }

  const std::vector<std::string> want = read_lines(recording);
  // An outdated recording stops the test here, and the loop below can index both lists with the
  // same i.
  ASSERT_EQ(want.size(), kRequests.size()) << "recording " << recording << " does not match the request list";
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The failure is not fatal, so one run lists every answer that differs, each with its request.
    if (want[i] != answers[i]) ADD_FAILURE() << kRequests[i] << "\n" << first_difference(want[i], answers[i]);
  }
}

}  // namespace
