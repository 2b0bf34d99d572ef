/*
 * Builds the JSON of a synchronisation run: report and progress are written straight to text,
 * while the body of a pushed link is built as a value that the caller serialises. Progress then
 * leaves as an event through the handle.
 */
#include "sync/records.hpp"

namespace mirl::desktop::sync {

std::string serialize_sync_report(const SyncReport& report) {
  std::string out;
  // The writer fills out by reference, so out is complete only after the matching end_object.
  json::Writer w(out);
  w.begin_object();
  w.key("pulled").uinteger(report.pulled);
  w.key("pushed").uinteger(report.pushed);
  w.key("skipped").boolean(report.skipped);
  w.key("cancelled").boolean(report.cancelled);
  w.key("errors").begin_array();
  for (const auto& e : report.errors) w.string(e);
  w.end_array();
  w.end_object();
  return out;
}

std::string serialize_sync_progress(const SyncProgress& progress) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("stage").string(progress.stage);
  w.key("done").uinteger(progress.done);
  w.key("total").uinteger(progress.total);
  w.key("label").string(progress.label);
  w.end_object();
  return out;
}

void emit_sync_progress(const commands::DesktopHandle& handle, const SyncProgress& progress) {
  handle.emit(kSyncProgressEvent, serialize_sync_progress(progress));
}

void report_sync_progress(const commands::DesktopHandle& handle, const SyncProgress& progress) {
  emit_sync_progress(handle, progress);
}

json::Value link_context_json(const reading::ReadingContext& context) {
  json::Value v = json::Value::object();
  v.add("saved_reason", context.saved_reason);
  v.add("focus_questions", context.focus_questions);
  v.add("revisit_condition", context.revisit_condition);
  v.add("personal_notes", context.personal_notes);
  v.add("revisit_type", context.revisit_type);
  return v;
}

namespace {

json::Value sorted_copy(const json::Value& object) {
  json::Value out = json::Value::object();
  // Sorts the top level only, which is enough for the flat context: saved_reason, added first,
  // ends up last.
  for (const auto* m : json::sorted_members(object)) out.add(m->first, m->second);
  return out;
}

}  // namespace

json::Value push_link_body(const std::string& url, const reading::ReadingContext& context) {
  json::Value body = json::Value::object();
  // "context" is added before "url" by hand to keep the outer keys in byte order; a new key must
  // be placed accordingly.
  body.add("context", sorted_copy(link_context_json(context)));
  body.add("url", url);
  return body;
}

}  // namespace mirl::desktop::sync
