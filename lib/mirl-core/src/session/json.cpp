// The JSON form of the session records, keys in field order.

#include "mirl/session.hpp"

namespace mirl::session {

namespace {

// An empty vector still writes an empty array, so a list field is never missing or null.
void string_list(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const std::string& item : items) w.string(item);
  w.end_array();
}

}  // namespace

void serialize_work_session(json::Writer& w, const WorkSession& s) {
  w.begin_object();
  w.key("id").string(s.id);
  w.key("goal").string(s.goal);
  w.key("status").string(s.status);
  w.key("started_at").integer(s.started_at);
  w.key("finished_at");
  // A written key needs a value after it, so a session that has not ended gets an explicit null.
  if (s.finished_at) {
    w.integer(*s.finished_at);
  } else {
    w.null();
  }
  w.key("next_actions");
  string_list(w, s.next_actions);
  w.key("task_ids");
  string_list(w, s.task_ids);
  w.key("file_name").string(s.file_name);
  w.end_object();
}

void serialize_linked_task(json::Writer& w, const LinkedTask& t) {
  w.begin_object();
  w.key("id").string(t.id);
  // A task that could not be found arrives with completed false, no column and an empty body, so
  // this flag alone tells it from an open task.
  w.key("found").boolean(t.found);
  w.key("completed").boolean(t.completed);
  w.key("column").optional_string(t.column);
  w.key("body").string(t.body);
  w.end_object();
}

void serialize_session_resume(json::Writer& w, const SessionResume& r) {
  w.begin_object();
  w.key("latest");
  // Without any session, resume_session leaves latest unset and puts a placeholder text in
  // summary_markdown.
  if (r.latest) {
    serialize_work_session(w, *r.latest);
  } else {
    w.null();
  }
  w.key("summary_markdown").string(r.summary_markdown);
  w.key("changed_files");
  string_list(w, r.changed_files);
  w.key("outstanding");
  string_list(w, r.outstanding);
  w.key("linked_tasks").begin_array();
  for (const LinkedTask& t : r.linked_tasks) serialize_linked_task(w, t);
  w.end_array();
  w.end_object();
}

}  // namespace mirl::session
