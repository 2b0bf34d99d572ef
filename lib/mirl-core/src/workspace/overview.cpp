// The overview of every registered project, built on demand from the
// registry and the projects' session files.

#include "workspace/overview_seam.hpp"
#include "mirl/knowledge.hpp"

namespace mirl::workspace {

namespace {

// Only the front of the list is used, so the lister has to put the latest session first. With no
// lister, an error or an empty list, the session fields keep their defaults.
void add_session(ProjectOverview& entry, const SessionLister& list_sessions) {
  if (!list_sessions) return;
  Result<std::vector<OverviewSession>> sessions = list_sessions(entry.root_path);
  // A folder that is gone or unreadable just has no session to show.
  if (!sessions || sessions->empty()) return;
  const OverviewSession& latest = sessions->front();
  entry.session_status = latest.status;
  entry.session_goal = latest.goal;
  // While a session is active its goal is what remains to be done; once it is not, the next
  // actions it recorded take that place.
  if (latest.status == "active") {
    entry.outstanding = {latest.goal};
  } else {
    entry.outstanding = latest.next_actions;
  }
}

void add_document_counts(ProjectOverview& entry, const std::vector<knowledge::KnowledgeDocument>& docs) {
  for (const knowledge::KnowledgeDocument& d : docs) {
    // A tombstoned document adds to neither count.
    if (d.tombstone) continue;
    ++entry.knowledge_documents;
    // "general" counts as unclassified only until it is confirmed: of three live documents, one
    // "general" and confirmed, one "general" and not, and one of another type, this counts 1.
    if (d.logical_type == "general" && d.classification_source != knowledge::kConfirmed) {
      ++entry.unclassified_documents;
    }
  }
}

}  // namespace

Result<OverviewSummary> overview_summary_build(const std::filesystem::path& folder,
                                               const SessionLister& list_sessions) {
  return overview_summary_build(folder, list_sessions, get_project_profile);
}

// Takes the profile reader as a parameter; the shorter overload passes the regular one. A failed
// profile or document read ends the whole build with that error, whereas a failed session listing
// only leaves that project without a session.
Result<OverviewSummary> overview_summary_build(const std::filesystem::path& folder, const SessionLister& list_sessions,
                                               const ProfileReader& get_profile) {
  MIRL_TRY(const std::vector<RegisteredProject> projects, list_registered_projects(folder));
  OverviewSummary summary;
  for (const RegisteredProject& p : projects) {
    MIRL_TRY(const ProjectProfile profile, get_profile(folder, p.id));
    ProjectOverview entry;
    entry.id = p.id;
    entry.name = p.name;
    entry.root_path = p.root_path;
    entry.path_status = p.path_status;
    entry.lifecycle_status = profile.lifecycle_status.empty() ? std::string(kDefaultLifecycleStatus)
                                                              : profile.lifecycle_status;
    entry.current_milestone = profile.current_milestone;
    entry.next_action = profile.next_action;
    entry.blockers = profile.blockers;
    add_session(entry, list_sessions);
    MIRL_TRY(const std::vector<knowledge::KnowledgeDocument> docs, knowledge::list_knowledge_documents(folder, p.id));
    add_document_counts(entry, docs);

    // Any status other than reachable counts as missing. These totals read `entry`, so they must
    // come after the session and document steps that fill it and before it is moved into the list.
    if (entry.path_status != kPathReachable) ++summary.missing_projects;
    if (entry.session_status == "active") ++summary.active_sessions;
    summary.unclassified_documents += entry.unclassified_documents;
    summary.projects.push_back(std::move(entry));
  }
  summary.total_projects = summary.projects.size();
  return summary;
}

void serialize_overview_summary(json::Writer& w, const OverviewSummary& s) {
  w.begin_object();
  w.key("projects").begin_array();
  for (const ProjectOverview& p : s.projects) {
    w.begin_object();
    w.key("id").string(p.id);
    w.key("name").string(p.name);
    w.key("root_path").string(p.root_path);
    w.key("path_status").string(p.path_status);
    w.key("lifecycle_status").string(p.lifecycle_status);
    w.key("current_milestone").string(p.current_milestone);
    w.key("next_action").string(p.next_action);
    w.key("blockers").string(p.blockers);
    // Status and goal are unset for a project without a session, hence the optional writer;
    // `outstanding` is then written as an empty array.
    w.key("session_status").optional_string(p.session_status);
    w.key("session_goal").optional_string(p.session_goal);
    w.key("outstanding").begin_array();
    for (const std::string& item : p.outstanding) w.string(item);
    w.end_array();
    w.key("knowledge_documents").uinteger(p.knowledge_documents);
    w.key("unclassified_documents").uinteger(p.unclassified_documents);
    w.end_object();
  }
  w.end_array();
  w.key("total_projects").uinteger(s.total_projects);
  w.key("missing_projects").uinteger(s.missing_projects);
  w.key("active_sessions").uinteger(s.active_sessions);
  // The same key appears inside the projects with their own counts; here it holds the sum over
  // them.
  w.key("unclassified_documents").uinteger(s.unclassified_documents);
  w.end_object();
}

}  // namespace mirl::workspace
