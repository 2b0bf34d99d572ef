// Path arguments holding a NUL character, through mirl-dispatch: every command
// that takes a path refuses one before its work runs, and nothing is written.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "commands/index.hpp"
#include "mirl/json.hpp"
#include "support/dispatch_runner.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using namespace mirl::desktop::commands;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::DispatchSandbox;
using mirl::desktop::testing::write_text;

// The argument keys that name files or folders, wherever they appear.
const std::set<std::string_view> kPathKeys = {"path",       "dir",        "sourcePath",   "projectPath",
                                              "expectedProjectPath", "importInto", "looseSources", "workspace",
                                              "viewSource"};

// Builds one request line. The name is quoted here, but `args` must already be JSON:
// request("snapshot", "{}") gives {"cmd":"snapshot","args":{}} and a newline.
std::string request(std::string_view cmd, const std::string& args) {
  std::string out = "{\"cmd\":";
  json::write_string(out, cmd);
  return out + ",\"args\":" + args + "}\n";
}

// One path argument of one command; a command with two path arguments gives two cases. `row`
// points into the table behind command_rows(), which must stay in place while the cases are in
// use.
struct PathCase {
  const CommandRow* row;
  std::string_view key;
};

// The desktop program routes these over its opener; their own test covers them.
bool routed_by_the_runner(std::string_view cmd) { return cmd != "open_exported_dir" && cmd != "open_exported_file"; }

std::vector<PathCase> path_cases() {
  std::vector<PathCase> cases;
  for (const auto& row : command_rows()) {
    if (!routed_by_the_runner(row.name)) continue;
    for (const auto& p : row.params) {
      if (p.kind == ParamKind::Arg && kPathKeys.contains(p.name)) cases.push_back({&row, p.name});
    }
  }
  return cases;
}

// Compares the index's own path flag with kPathKeys in both directions, so a new path argument
// must be added to both. Unlike path_cases(), this walk includes the two commands that the runner
// does not route.
TEST(PathArguments, TheIndexMarksExactlyThePathKeys) {
  std::size_t marked = 0;
  for (const auto& row : command_rows()) {
    for (const auto& p : row.params) {
      if (p.kind != ParamKind::Arg) continue;
      EXPECT_EQ(p.path, kPathKeys.contains(p.name)) << row.name << " " << p.name;
      if (p.path) {
        ++marked;
        // The NUL test below knows how to build a bad value for a plain string and for a list of
        // strings, so a path argument of another kind would need new code there.
        EXPECT_TRUE(p.arg == ArgKind::String || p.arg == ArgKind::OptString || p.arg == ArgKind::OptStrings)
            << row.name << " " << p.name;
      }
    }
  }
  // The 2 stands for the path arguments of the two opener commands, which path_cases() leaves out.
  EXPECT_EQ(marked, path_cases().size() + 2);
  // The equality above still holds if arguments vanish from the table, because both sides shrink
  // together. This floor notices such a loss.
  EXPECT_GE(marked, 30u);
}

// Builds one request per path case, sends them all in a single run and compares the answers by
// position. Three harmless queries at the end show whether any command did its work in spite of
// the refusal.
TEST(PathArguments, ANulIsRefusedByEveryCommandBeforeItsWork) {
  DispatchSandbox box;
  // These targets really exist, so a path cut short at its NUL would name something the command
  // can act on, and the final checks would see the effect.
  const fs::path proj = box.dir() / "proj";
  const fs::path outside = box.dir() / "outside";
  const fs::path fresh = box.dir() / "newdir";
  const fs::path note = box.dir() / "note.md";
  fs::create_directories(proj);
  fs::create_directories(outside);
  fs::create_directories(fresh);
  write_text(proj / "MIRL.md", "---\nmirl-spec: 1\n---\n\n- [ ] kept <!--t:aaaaa1-->\n");
  write_text(note, "# 笔记\n\n正文\n");

  // A run of its own, because the ID is needed to write the later requests. The workspace is kept
  // in the sandbox and is still there in the second run.
  auto created = box.run(request("workspace_create", R"({"name":"W","description":""})"));
  auto made = answer_lines(created.out);
  ASSERT_EQ(made.size(), 1u) << created.out << created.err;
  auto made_json = json::parse(made[0]);
  ASSERT_TRUE(made_json && made_json->find("ok")) << made[0];
  // Points into made_json, which therefore has to outlive every use of the ID below.
  const std::string* workspace_id = json::string_at(made_json->find("ok")->find("id"));
  ASSERT_TRUE(workspace_id) << made[0];

  // The path each command would act on, by what it expects to find there.
  auto real_path = [&](std::string_view cmd, std::string_view key) -> std::string {
    // The checks by command come before the checks by key, as these three commands need a target
    // other than the project folder.
    if (cmd == "workspace_add_project") return outside.string();
    if (cmd == "create_mirl_md") return fresh.string();
    if (cmd == "reading_import_file") return note.string();
    if (key == "sourcePath") return "MIRL.md";
    if (key == "dir") return box.dir().string();
    return proj.string();
  };
  // The length is given because a plain literal would end at its first character, the NUL. It
  // counts 1 for the NUL, 12 for four times "/.." and 4 for "/etc", 17 in all.
  const std::string nul_tail("\0/../../../../etc", 17);

  std::string input;
  std::vector<std::string> expected;
  for (const auto& c : path_cases()) {
    std::string args;
    json::Writer w(args);
    w.begin_object();
    // Arguments are written in the index's order up to the one under test. Those before it must be
    // valid, or the answer would complain about them instead.
    for (const auto& p : c.row->params) {
      if (p.kind != ParamKind::Arg) continue;
      w.key(p.name);
      if (p.name == c.key) {
        const std::string bad = real_path(c.row->name, p.name) + nul_tail;
        if (p.arg == ArgKind::OptStrings) {
          // The bad path comes second, after a good one, so a check of the first element alone
          // would let it through.
          w.begin_array().string(proj.string()).string(bad).end_array();
        } else {
          w.string(bad);
        }
        break;  // nothing after it is read
      }
      if (kPathKeys.contains(p.name)) {
        if (p.arg == ArgKind::OptStrings) {
          w.begin_array().end_array();
        } else {
          w.string(real_path(c.row->name, p.name));
        }
        continue;
      }
      switch (p.arg) {
        // Any text will do for most strings, but a workspaceId has to name the workspace made
        // above.
        case ArgKind::String:
        case ArgKind::OptString: w.string(p.name == "workspaceId" ? *workspace_id : "x"); break;
        case ArgKind::Bool:
        case ArgKind::OptBool: w.boolean(true); break;
        case ArgKind::U32:
        case ArgKind::U64: w.uinteger(0); break;
        case ArgKind::OptStrings: w.begin_array().end_array(); break;
        case ArgKind::Format: w.string("markdown"); break;
        case ArgKind::Record:
          if (p.record == RecordKind::DesktopIntent) {
            w.raw(R"({"type":"add_task","body":"new"})");
          } else {
            // Stops the test when the index gains a record kind for which no sample value is
            // written here.
            ASSERT_EQ(p.record, RecordKind::ColumnSetupSelection) << c.row->name;
            w.raw(R"({"mode":"defaults"})");
          }
          break;
      }
    }
    w.end_object();
    input += request(c.row->name, args);
    expected.push_back("{\"err\":" +
                       json::quoted(std::string("invalid args `") + std::string(c.key) + "` for command `" +
                                    std::string(c.row->name) + "`: " + std::string(kPathWithNul)) +
                       "}");
  }
  // Afterwards: no project open, none registered, no task file made, nothing imported.
  input += request("snapshot", "{}") + request("workspace_list", "{}") + request("reading_list", "{}");

  auto r = box.run(input);
  auto answers = answer_lines(r.out);
  // One answer per request plus the three queries. With a different count the comparison by index
  // would be meaningless, so the test ends here.
  ASSERT_EQ(answers.size(), expected.size() + 3) << r.out << r.err;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answers[i], expected[i]);
  // The queries ran in the same process as the refused requests, so an open_project that had taken
  // effect would show here.
  EXPECT_EQ(answers[expected.size()], R"({"err":"no project is open"})");
  // The workspace made in the first run is listed, but without a project: workspace_add_project
  // did not register the outside folder.
  EXPECT_NE(answers[expected.size() + 1].find(R"("projects":[])"), std::string::npos) << answers[expected.size() + 1];
  EXPECT_EQ(answers[expected.size() + 2], R"({"ok":[]})");
  // create_mirl_md was aimed at this folder and left no file in it.
  EXPECT_TRUE(fs::is_empty(fresh));
}

}  // namespace
