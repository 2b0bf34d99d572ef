#include <string>

#include <gtest/gtest.h>

#include "commands/ai_json.hpp"

namespace {

using namespace mirl::desktop;
using namespace mirl::desktop::commands;
using mirl::ai::AiRecord;

std::string written(const AiRecord& r) {
  std::string out;
  mirl::json::Writer w(out);
  serialize_ai_record(w, r);
  return out;
}

TEST(AiRecordJson, TrailingKeysOnlyWhenPresent) {
  AiRecord r;
  r.source = "codex";
  r.session_id = "s2";
  r.workspace = "/w";
  r.state = mirl::ai::AiSessionState::Handled;
  r.changed_files = {"a.cpp"};
  r.changed_file_count = 4294967295u;
  r.event_at = -5;
  r.acked_at = 7;
  r.params_digest = "d1";
  const std::string head =
      "{\"source\":\"codex\",\"session_id\":\"s2\",\"workspace\":\"/w\",\"state\":\"handled\",\"outcome\":null,"
      "\"title\":null,\"question\":null,\"reply\":null,\"reply_truncated\":false,\"changed_files\":[\"a.cpp\"],"
      "\"changed_file_count\":4294967295,\"open_url\":null,\"event_at\":-5,\"received_at\":0,\"acked_at\":7,"
      "\"hidden\":false,\"task_id\":null";
  EXPECT_EQ(written(r), head + ",\"params_digest\":\"d1\"}");
  r.action = "";
  r.params_digest.reset();
  EXPECT_EQ(written(r), head + ",\"action\":\"\"}");
}

TEST(AiToTaskJson, SnapshotFailureTravelsInsideTheResult) {
  AiToTaskResult result{AiRecord{}, "abc123", std::unexpected(std::string("no project is open"))};
  result.record.task_id = "abc123";
  std::string out;
  mirl::json::Writer w(out);
  serialize_ai_to_task_result(w, result);
  EXPECT_TRUE(out.starts_with("{\"task_id\":\"abc123\",\"record\":{\"source\":\"\"")) << out;
  EXPECT_TRUE(out.ends_with("\"task_id\":\"abc123\"},\"snapshot\":{\"status\":\"unavailable\",\"message\":\"no "
                            "project is open\"}}"))
      << out;
}

}  // namespace
