// The JSON form of the registry's records, keys in field order.

#include "mirl/workspace.hpp"

namespace mirl::workspace {

namespace {

// Writes exactly one value in either case. Callers have already written the key, so writing
// nothing for an empty value would leave that key without one.
void optional_integer(json::Writer& w, std::optional<std::int64_t> v) {
  if (v) {
    w.integer(*v);
  } else {
    w.null();
  }
}

}  // namespace

// workspace_ids is written as an array even when empty, as it is for projects that were loaded
// singly or as members of a workspace.
void serialize_registered_project(json::Writer& w, const RegisteredProject& p) {
  w.begin_object();
  w.key("id").string(p.id);
  w.key("root_path").string(p.root_path);
  w.key("name").string(p.name);
  w.key("path_status").string(p.path_status);
  w.key("created_at").integer(p.created_at);
  w.key("updated_at").integer(p.updated_at);
  w.key("last_opened_at");
  optional_integer(w, p.last_opened_at);
  w.key("workspace_ids").begin_array();
  for (const std::string& id : p.workspace_ids) w.string(id);
  w.end_array();
  w.end_object();
}

// Nests each member project in its full form, in the order the vector holds them.
void serialize_workspace(json::Writer& w, const Workspace& ws) {
  w.begin_object();
  w.key("id").string(ws.id);
  w.key("name").string(ws.name);
  w.key("description").string(ws.description);
  w.key("created_at").integer(ws.created_at);
  w.key("updated_at").integer(ws.updated_at);
  w.key("projects").begin_array();
  for (const RegisteredProject& p : ws.projects) serialize_registered_project(w, p);
  w.end_array();
  w.end_object();
}

// The project is a nested object, so its keys cannot mix with the "created" flag beside it.
void serialize_added_project(json::Writer& w, const AddedProject& a) {
  w.begin_object();
  w.key("project");
  serialize_registered_project(w, a.project);
  w.key("created").boolean(a.created);
  w.end_object();
}

// The tech stack goes out as a real JSON array here, unlike in the database, where it is a text
// column.
void serialize_project_profile(json::Writer& w, const ProjectProfile& p) {
  w.begin_object();
  w.key("description").string(p.description);
  w.key("project_type").string(p.project_type);
  w.key("lifecycle_status").string(p.lifecycle_status);
  w.key("tech_stack").begin_array();
  for (const std::string& item : p.tech_stack) w.string(item);
  w.end_array();
  w.key("current_milestone").string(p.current_milestone);
  w.key("progress_summary").string(p.progress_summary);
  w.key("blockers").string(p.blockers);
  w.key("next_action").string(p.next_action);
  w.key("updated_at").integer(p.updated_at);
  w.end_object();
}

// The two halves differ in form: declared_json is written as a string that holds JSON text, so a
// reader has to parse it again, while the observed part is a nested value.
void serialize_environment_profile(json::Writer& w, const EnvironmentProfile& p) {
  w.begin_object();
  w.key("declared_json").string(p.declared_json);
  w.key("observed");
  if (p.observed) {
    // Already serialized, so it is spliced in raw; writing it as a string would quote it.
    w.raw(project_environment::observed_environment_to_json(*p.observed));
  } else {
    w.null();
  }
  w.key("scanned_at");
  optional_integer(w, p.scanned_at);
  w.key("confirmed_at");
  optional_integer(w, p.confirmed_at);
  w.key("status").string(p.status);
  w.end_object();
}

}  // namespace mirl::workspace
