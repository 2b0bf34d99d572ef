// The registry commands end to end through mirl-dispatch: HOME and the stores
// in the sandbox, the registry kept between runs.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mirl/json.hpp"
#include "support/dispatch_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = mirl::json;
using mirl::desktop::testing::answer_lines;
using mirl::desktop::testing::DispatchSandbox;
using mirl::desktop::testing::write_text;

std::string dispatch_request(std::string_view cmd, std::string_view args) {
  return "{\"cmd\":" + json::quoted(cmd) + ",\"args\":" + std::string(args) + "}\n";
}

// The "ok" value of an answer line; fails the test on an error line.
json::Value ok_of(const std::string& line) {
  auto v = json::parse(line);
  EXPECT_TRUE(v.has_value()) << line;
  if (!v) return {};
  const auto* ok = v->find("ok");
  EXPECT_NE(ok, nullptr) << line;
  return ok ? *ok : json::Value();
}

std::string text_of(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

TEST(RegistryDispatch, WorkspaceProjectProfileSessionAndOpen) {
  DispatchSandbox box;
  write_text(box.dir() / "proj/MIRL.md", "---\nmirl-spec: 1\n---\n\n- [ ] kept <!--t:aaaaa1-->\n");
  write_text(box.dir() / "proj/docs/notes.md", "# Notes\n");
  const std::string proj = fs::canonical(box.dir() / "proj").string();

  auto first = box.run(dispatch_request("workspace_list", "{}") +
                       dispatch_request("workspace_create", "{\"name\":\"  A  \",\"description\":\"\"}"));
  auto lines = answer_lines(first.out);
  ASSERT_EQ(lines.size(), 2u) << first.out << first.err;
  EXPECT_EQ(lines[0], "{\"ok\":[]}");
  const auto ws = ok_of(lines[1]);
  EXPECT_EQ(text_of(ws, "name"), "A");
  const std::string wid = text_of(ws, "id");

  auto second = box.run(dispatch_request("workspace_add_project", "{\"workspaceId\":" + json::quoted(wid) + ",\"path\":" +
                                                             json::quoted(proj + "/") + "}"));
  lines = answer_lines(second.out);
  ASSERT_EQ(lines.size(), 1u) << second.out;
  const auto added = ok_of(lines[0]);
  const std::string pid = text_of(*added.find("project"), "id");
  ASSERT_EQ(pid.size(), 12u) << lines[0];

  const std::string id_arg = "{\"projectId\":" + json::quoted(pid);
  auto third = box.run(dispatch_request("environment_get", id_arg + "}") +
                       dispatch_request("project_profile_set", id_arg + ",\"profile\":[\"d\",\"t\",\"s\",[],\"m\",\"p\",\"b\",\"n\",1]}") +
                       dispatch_request("knowledge_scan", id_arg + "}") + dispatch_request("session_begin", id_arg + ",\"goal\":\"g\"}") +
                       dispatch_request("session_begin", id_arg + ",\"goal\":\"h\"}") +
                       dispatch_request("workspace_open_project", id_arg + "}"));
  lines = answer_lines(third.out);
  ASSERT_EQ(lines.size(), 6u) << third.out << third.err;
  EXPECT_EQ(lines[0],
            "{\"ok\":{\"declared_json\":\"{}\",\"observed\":null,\"scanned_at\":null,\"confirmed_at\":null,"
            "\"status\":\"unscanned\"}}");
  EXPECT_EQ(text_of(ok_of(lines[1]), "description"), "d");
  EXPECT_NE(lines[2].find("\"relative_path\":\"docs/notes.md\""), std::string::npos) << lines[2];
  EXPECT_EQ(text_of(ok_of(lines[3]), "status"), "active");
  EXPECT_EQ(lines[4], "{\"err\":\"工作空间注册表无效: 已有进行中的会话；先完成或中断它再开始新会话\"}");
  EXPECT_EQ(text_of(ok_of(lines[5]), "project_path"), proj);
  EXPECT_NE(mirl::desktop::testing::read_text(box.home() / ".mirl/desktop.json").find(proj), std::string::npos);
}

}  // namespace
