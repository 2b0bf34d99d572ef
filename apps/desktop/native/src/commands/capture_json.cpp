/*
 * Writes the capture service's results as JSON through one writer. The small forms nest in the
 * larger ones: a capture goes into a list, and a list into the append and triage results. The two
 * reply functions at the end wrap a whole result, passing an error through untouched.
 */
#include "commands/capture_json.hpp"

#include "commands/board_json.hpp"

namespace mirl::desktop::commands {

void serialize_capture(json::Writer& w, const Capture& c) {
  w.begin_object();
  w.key("id").string(c.id);
  w.key("created_at").string(c.created_at);
  w.key("text").string(c.text);
  w.end_object();
}

void serialize_capture_list(json::Writer& w, const CaptureList& list) {
  w.begin_array();
  for (const auto& c : list) serialize_capture(w, c);
  w.end_array();
}

void serialize_capture_append_result(json::Writer& w, const Capture& capture, const CaptureList& list) {
  w.begin_object();
  // A key must be followed by exactly one value, which the nested serializer supplies.
  w.key("capture");
  serialize_capture(w, capture);
  w.key("captures");
  serialize_capture_list(w, list);
  w.end_object();
}

void serialize_triage_outcome(json::Writer& w, const TriageOutcome& outcome) {
  w.begin_object();
  // The presence of the message decides the status; the task id is written either way, since both
  // outcomes name a task.
  if (outcome.retained_message) {
    w.key("status").string("task_created_capture_retained");
    w.key("task_id").string(outcome.task_id);
    w.key("message").string(*outcome.retained_message);
  } else {
    w.key("status").string("completed");
    w.key("task_id").string(outcome.task_id);
  }
  w.end_object();
}

void serialize_triage_result(json::Writer& w, const CaptureTriageResult& result) {
  w.begin_object();
  w.key("result");
  serialize_triage_outcome(w, result.result);
  // No key is written before this call or the next, because both write their own member name. Each
  // part carries its own status: if the snapshot failed but the list was read, "snapshot" says
  // unavailable while "captures" still holds its value.
  serialize_snapshot_value(w, result.snapshot);
  serialize_command_value(w, "captures", result.captures,
                          [](json::Writer& inner, const CaptureList& list) { serialize_capture_list(inner, list); });
  w.end_object();
}

void serialize_inbox_migration(json::Writer& w, const InboxMigration& m) {
  w.begin_object();
  w.key("migrated").uinteger(m.migrated);
  w.key("archived_to").string(m.archived_to);
  w.end_object();
}

Reply reply_with_capture_list(std::expected<CaptureList, std::string> result) {
  return reply_with(std::move(result), [](json::Writer& w, const CaptureList& l) { serialize_capture_list(w, l); });
}

Reply reply_with_triage_result(std::expected<CaptureTriageResult, std::string> result) {
  return reply_with(std::move(result),
                    [](json::Writer& w, const CaptureTriageResult& r) { serialize_triage_result(w, r); });
}

}  // namespace mirl::desktop::commands
