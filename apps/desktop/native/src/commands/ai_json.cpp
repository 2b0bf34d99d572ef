/*
 * Writes feed records and the results built on them as JSON, and wraps those results as command
 * replies. A listing and a make-a-task result both embed records through serialize_ai_record, so a
 * change to its keys reaches each of these replies.
 */
#include "commands/ai_json.hpp"

#include "commands/board_json.hpp"

namespace mirl::desktop::commands {

void serialize_ai_record(json::Writer& w, const ai::AiRecord& r) {
  w.begin_object();
  w.key("source").string(r.source);
  w.key("session_id").string(r.session_id);
  w.key("workspace").string(r.workspace);
  w.key("state").string(ai::state_text(r.state));
  // The key is written first and then exactly one value, the outcome's text or null; skipping the
  // null would leave a key without a value.
  w.key("outcome");
  if (r.outcome) {
    w.string(ai::outcome_text(*r.outcome));
  } else {
    w.null();
  }
  w.key("title").optional_string(r.title);
  w.key("question").optional_string(r.question);
  w.key("reply").optional_string(r.reply);
  w.key("reply_truncated").boolean(r.reply_truncated);
  w.key("changed_files").begin_array();
  for (const auto& f : r.changed_files) w.string(f);
  w.end_array();
  // Taken from its own field, not from the length of the list above, so the two numbers may
  // differ.
  w.key("changed_file_count").uinteger(r.changed_file_count);
  w.key("open_url").optional_string(r.open_url);
  w.key("event_at").integer(r.event_at);
  w.key("received_at").integer(r.received_at);
  w.key("acked_at");
  if (r.acked_at) {
    w.integer(*r.acked_at);
  } else {
    w.null();
  }
  w.key("hidden").boolean(r.hidden);
  w.key("task_id").optional_string(r.task_id);
  // These three are tested one by one, so a record may carry "action" without "params" or the
  // digest.
  if (r.action) w.key("action").string(*r.action);
  if (r.params) w.key("params").string(*r.params);
  if (r.params_digest) w.key("params_digest").string(*r.params_digest);
  w.end_object();
}

void serialize_ai_feed_listing(json::Writer& w, const AiFeedListing& listing) {
  w.begin_object();
  w.key("records").begin_array();
  for (const auto& r : listing.records) serialize_ai_record(w, r);
  w.end_array();
  w.key("connected").boolean(listing.connected);
  w.end_object();
}

// The record goes in as the value of its key, whereas the snapshot call below writes its own
// "snapshot" key. A snapshot that failed is still handed over as part of the result and does not
// by itself reject the command.
void serialize_ai_to_task_result(json::Writer& w, const AiToTaskResult& result) {
  w.begin_object();
  w.key("task_id").string(result.task_id);
  w.key("record");
  serialize_ai_record(w, result.record);
  serialize_snapshot_value(w, result.snapshot);
  w.end_object();
}

// An error in the result rejects the command with its text; the serializer is for the success
// case.
Reply reply_with_ai_record(std::expected<ai::AiRecord, std::string> result) {
  return reply_with(std::move(result), [](json::Writer& w, const ai::AiRecord& r) { serialize_ai_record(w, r); });
}

Reply reply_with_task_record(std::expected<AiToTaskResult, std::string> result) {
  return reply_with(std::move(result),
                    [](json::Writer& w, const AiToTaskResult& r) { serialize_ai_to_task_result(w, r); });
}

}  // namespace mirl::desktop::commands
