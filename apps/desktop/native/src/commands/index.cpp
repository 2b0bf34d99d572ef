/*
 * Keeps one static table that says, for each command name, how it runs and which parameters it
 * takes in which order. The small builders at the top turn each parameter into a flat Param
 * record, so a row reads like a function signature. The table is built on the first request and
 * never changes afterwards, which lets callers hold on to spans and row pointers. Lookup by name
 * goes through a hash index built once from the same table, so the index and the span show the
 * same rows. Nothing here runs a command; the rows are data for other code to act on.
 */
#include <unordered_map>

#include "commands/index.hpp"

namespace mirl::desktop::commands {

namespace {

// The builders fill Param by position: kind, state, name, arg, record, path. Inserting or
// reordering a field in Param shifts the meaning of all five of them. Here the String and None
// entries are mere fillers, because a state parameter is described by its StateKind and its name
// alone.
Param state(StateKind kind, std::string_view name) { return Param{ParamKind::State, kind, name, ArgKind::String, RecordKind::None, false}; }
// The handle parameter has neither a name nor a choice of kind, so the name stays an empty view
// and App is only a filler. Code that reads params must look at ParamKind first and must not take
// that App as a request for the app state.
Param handle() { return Param{ParamKind::Handle, StateKind::App, {}, ArgKind::String, RecordKind::None, false}; }
// A plain argument, looked up by its key in the payload and read as the given kind. The last false
// means that the NUL refusal for paths does not apply, so free text, ids, hashes and URLs belong
// here. For example arg("percent", ArgKind::U32) gives an Arg named "percent" with record None.
Param arg(std::string_view key, ArgKind kind) { return Param{ParamKind::Arg, StateKind::App, key, kind, RecordKind::None, false}; }
// Differs from arg() only in the final true, which marks the text as a file system path. The kind
// still decides the shape: the table uses String for one path, OptString for one that may be left
// out and OptStrings for a list such as looseSources. A new parameter that ends up in a system
// call as a path must use this builder, or the NUL check is lost.
Param path(std::string_view key, ArgKind kind) { return Param{ParamKind::Arg, StateKind::App, key, kind, RecordKind::None, true}; }
// A structured argument: ArgKind is fixed to Record, and RecordKind tells which record the value
// has to be. Both must be set together, since Record with None would name no shape to read.
// record("intent", RecordKind::DesktopIntent), for instance, is shared by mutate and
// project_mutate.
Param record(std::string_view key, RecordKind kind) { return Param{ParamKind::Arg, StateKind::App, key, ArgKind::Record, kind, false}; }

// The table is a function-local static, so it is built on the first call, exactly once even when
// several threads arrive together, and a call during the start-up of another source file still
// finds it complete. It is returned by const reference and is not touched again. That matters
// because the spans and CommandRow pointers handed out below point straight into this vector, and
// any later growth or edit could leave them dangling.
const std::vector<CommandRow>& rows() {
  // Each row gives name, way of running, parameters in order, and interruption text. Immediate and
  // Lane rows leave the text empty. Every Lane row takes the App state, though some Immediate
  // rows, such as ai_ack, take it too. Parameter order differs between rows: open_project has the
  // handle first, reading_quick_add has it after two states. A row that takes two states gives
  // them different names, as capture_triage does with "reading" and "app". An empty list, as in
  // reading_sync_cancel, means no parameters. Names must be unique, because the index keeps one
  // row per name.
  static const std::vector<CommandRow> table = {
      {"reading_resume_pending", Run::Immediate, {state(StateKind::Reading, "state"), handle()}, ""},
      {"reading_sync_watch_start", Run::Immediate, {state(StateKind::SyncWatch, "state"), handle(), arg("base", ArgKind::String), arg("token", ArgKind::OptString)}, ""},
      {"reading_sync_watch_stop", Run::Immediate, {state(StateKind::SyncWatch, "state")}, ""},
      {"reading_sync_watch_status", Run::Immediate, {state(StateKind::SyncWatch, "state")}, ""},
      {"reading_export_project_index", Run::Immediate, {arg("projectRef", ArgKind::String)}, ""},
      {"auth_refresh", Run::Spawned, {handle()}, "刷新任务中断："},
      {"environment_get", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"environment_scan", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"environment_set_declared", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String), arg("declaredJson", ArgKind::String)}, ""},
      {"project_profile_get", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"project_profile_set", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String), record("profile", RecordKind::ProjectProfile)}, ""},
      {"create_mirl_md", Run::Lane, {handle(), state(StateKind::App, "state"), path("dir", ArgKind::String)}, ""},
      {"mutate", Run::Lane, {state(StateKind::App, "state"), record("intent", RecordKind::DesktopIntent)}, ""},
      {"open_project", Run::Lane, {handle(), state(StateKind::App, "state"), path("path", ArgKind::String)}, ""},
      {"project_mutate", Run::Lane, {state(StateKind::App, "state"), path("sourcePath", ArgKind::OptString), record("intent", RecordKind::DesktopIntent), path("projectPath", ArgKind::OptString), path("viewSource", ArgKind::OptString), path("looseSources", ArgKind::OptStrings)}, ""},
      {"project_snapshot", Run::Lane, {state(StateKind::App, "state"), path("sourcePath", ArgKind::OptString), path("looseSources", ArgKind::OptStrings)}, ""},
      {"snapshot", Run::Lane, {state(StateKind::App, "state")}, ""},
      {"apply_adopt", Run::Lane, {state(StateKind::App, "state"), path("sourcePath", ArgKind::String), arg("baseHash", ArgKind::String), path("projectPath", ArgKind::OptString), arg("loose", ArgKind::OptBool)}, ""},
      {"apply_columns", Run::Lane, {state(StateKind::App, "state"), path("sourcePath", ArgKind::String), arg("baseHash", ArgKind::String), record("selection", RecordKind::ColumnSetupSelection), path("expectedProjectPath", ArgKind::String)}, ""},
      {"column_setup_options", Run::Lane, {state(StateKind::App, "state"), path("sourcePath", ArgKind::String), path("expectedProjectPath", ArgKind::String)}, ""},
      {"preview_adopt", Run::Lane, {state(StateKind::App, "state"), path("sourcePath", ArgKind::String), arg("loose", ArgKind::OptBool)}, ""},
      {"preview_columns", Run::Lane, {state(StateKind::App, "state"), path("sourcePath", ArgKind::String), record("selection", RecordKind::ColumnSetupSelection), path("expectedProjectPath", ArgKind::String)}, ""},
      {"apply_rewrite", Run::Lane, {state(StateKind::App, "state"), arg("proposed", ArgKind::String), arg("baseHash", ArgKind::String), arg("op", ArgKind::String), path("sourcePath", ArgKind::OptString), path("projectPath", ArgKind::OptString)}, ""},
      {"history_list", Run::Lane, {state(StateKind::App, "state"), path("sourcePath", ArgKind::OptString)}, ""},
      {"history_preview", Run::Lane, {state(StateKind::App, "state"), arg("version", ArgKind::U64), path("sourcePath", ArgKind::OptString)}, ""},
      {"scan_repository", Run::Lane, {state(StateKind::App, "state"), arg("markdown", ArgKind::Bool), arg("comments", ArgKind::Bool), path("importInto", ArgKind::OptString), path("sourcePath", ArgKind::OptString)}, ""},
      {"alignment_prompt", Run::Lane, {state(StateKind::App, "state")}, ""},
      {"alignment_review", Run::Lane, {state(StateKind::App, "state"), arg("raw", ArgKind::String), path("sourcePath", ArgKind::OptString)}, ""},
      {"contract_check", Run::Lane, {state(StateKind::App, "state")}, ""},
      {"capture_append", Run::Immediate, {state(StateKind::Reading, "state"), arg("text", ArgKind::String)}, ""},
      {"capture_delete", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String)}, ""},
      {"capture_list", Run::Immediate, {state(StateKind::Reading, "state")}, ""},
      {"capture_migrate_inbox", Run::Immediate, {state(StateKind::Reading, "state")}, ""},
      {"capture_triage", Run::Lane, {state(StateKind::Reading, "reading"), state(StateKind::App, "app"), arg("id", ArgKind::String), arg("column", ArgKind::OptString), path("sourcePath", ArgKind::OptString), path("projectPath", ArgKind::OptString)}, ""},
      {"ai_ack", Run::Immediate, {state(StateKind::App, "state"), arg("source", ArgKind::String), arg("session", ArgKind::String), arg("confirmDigest", ArgKind::OptString)}, ""},
      {"ai_link", Run::Immediate, {state(StateKind::App, "state"), arg("source", ArgKind::String), arg("session", ArgKind::String), arg("taskId", ArgKind::String)}, ""},
      {"ai_list", Run::Immediate, {state(StateKind::App, "state"), path("workspace", ArgKind::OptString)}, ""},
      {"ai_remove", Run::Immediate, {state(StateKind::App, "state"), arg("source", ArgKind::String), arg("session", ArgKind::String)}, ""},
      {"ai_to_task", Run::Lane, {state(StateKind::App, "state"), arg("source", ArgKind::String), arg("session", ArgKind::String), arg("column", ArgKind::OptString), path("sourcePath", ArgKind::OptString), path("projectPath", ArgKind::OptString)}, ""},
      {"desktop_status", Run::Immediate, {state(StateKind::App, "state")}, ""},
      {"open_exported_dir", Run::Immediate, {path("path", ArgKind::String)}, ""},
      {"open_exported_file", Run::Immediate, {path("path", ArgKind::String)}, ""},
      {"open_external", Run::Immediate, {arg("url", ArgKind::String)}, ""},
      {"open_session_window", Run::Immediate, {handle(), arg("url", ArgKind::String)}, ""},
      {"overview_summary", Run::Immediate, {state(StateKind::Workspace, "state")}, ""},
      {"workspace_add_project", Run::Immediate, {state(StateKind::Workspace, "state"), arg("workspaceId", ArgKind::String), path("path", ArgKind::String)}, ""},
      {"workspace_create", Run::Immediate, {state(StateKind::Workspace, "state"), arg("name", ArgKind::String), arg("description", ArgKind::String)}, ""},
      {"workspace_delete", Run::Immediate, {state(StateKind::Workspace, "state"), arg("id", ArgKind::String)}, ""},
      {"workspace_delete_project", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"workspace_list", Run::Immediate, {state(StateKind::Workspace, "state")}, ""},
      {"workspace_open_project", Run::Lane, {handle(), state(StateKind::App, "state"), state(StateKind::Workspace, "workspaceState"), arg("projectId", ArgKind::String)}, ""},
      {"workspace_relink_project", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String), path("path", ArgKind::String)}, ""},
      {"workspace_remove_project", Run::Immediate, {state(StateKind::Workspace, "state"), arg("workspaceId", ArgKind::String), arg("projectId", ArgKind::String)}, ""},
      {"workspace_rename", Run::Immediate, {state(StateKind::Workspace, "state"), arg("id", ArgKind::String), arg("name", ArgKind::String)}, ""},
      {"knowledge_confirm", Run::Immediate, {state(StateKind::Workspace, "state"), arg("documentId", ArgKind::String), arg("logicalType", ArgKind::String)}, ""},
      {"knowledge_list", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"knowledge_read", Run::Immediate, {state(StateKind::Workspace, "state"), arg("documentId", ArgKind::String)}, ""},
      {"knowledge_scan", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"knowledge_search", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String), arg("query", ArgKind::String)}, ""},
      {"session_begin", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String), arg("goal", ArgKind::String)}, ""},
      {"session_finish", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String), record("input", RecordKind::SessionFinishInput)}, ""},
      {"session_interrupt", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"session_list", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"session_resume", Run::Immediate, {state(StateKind::Workspace, "state"), arg("projectId", ArgKind::String)}, ""},
      {"reading_add", Run::Spawned, {state(StateKind::Reading, "state"), state(StateKind::Auth, "auth"), arg("url", ArgKind::String), arg("imageProxyBase", ArgKind::OptString), arg("imageProxyToken", ArgKind::OptString)}, "抓取任务中断："},
      {"reading_annotation_delete", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String)}, ""},
      {"reading_annotation_upsert", Run::Immediate, {state(StateKind::Reading, "state"), record("annotation", RecordKind::AnnotationPayload)}, ""},
      {"reading_clipboard_text", Run::Immediate, {handle()}, ""},
      {"clipboard_write_text", Run::Immediate, {handle(), arg("text", ArgKind::String)}, ""},
      {"reading_export_article", Run::Spawned, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), arg("format", ArgKind::Format), path("dir", ArgKind::String), arg("prefix", ArgKind::OptString), arg("suffix", ArgKind::OptString)}, "另存为任务中断："},
      {"reading_export_reference", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String)}, ""},
      {"reading_get", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String)}, ""},
      {"reading_import_browser", Run::Spawned, {state(StateKind::Reading, "state"), arg("url", ArgKind::String), arg("html", ArgKind::String)}, "浏览器导入任务中断："},
      {"reading_import_file", Run::Spawned, {state(StateKind::Reading, "state"), path("path", ArgKind::String)}, "文件导入任务中断："},
      {"reading_link_project", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), arg("projectRef", ArgKind::String), arg("label", ArgKind::String)}, ""},
      {"reading_link_task", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), arg("taskRef", ArgKind::String), arg("label", ArgKind::String)}, ""},
      {"reading_list", Run::Immediate, {state(StateKind::Reading, "state")}, ""},
      {"reading_note_append", Run::Spawned, {state(StateKind::Reading, "state"), arg("markdown", ArgKind::String)}, "随记保存任务中断："},
      {"reading_note_update", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), arg("markdown", ArgKind::String)}, ""},
      {"reading_progress", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), arg("percent", ArgKind::U32), arg("anchor", ArgKind::OptString)}, ""},
      {"reading_quick_add", Run::Immediate, {state(StateKind::Reading, "state"), state(StateKind::Auth, "auth"), handle(), arg("url", ArgKind::String), arg("imageProxyBase", ArgKind::OptString), arg("imageProxyToken", ArgKind::OptString)}, ""},
      {"reading_refetch", Run::Spawned, {state(StateKind::Reading, "state"), arg("id", ArgKind::String)}, "重新解析任务中断："},
      {"reading_remove", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String)}, ""},
      {"reading_retry_parse", Run::Immediate, {state(StateKind::Reading, "state"), state(StateKind::Auth, "auth"), handle(), arg("id", ArgKind::String), arg("imageProxyBase", ArgKind::OptString), arg("imageProxyToken", ArgKind::OptString)}, ""},
      {"reading_set_read", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), arg("read", ArgKind::Bool)}, ""},
      {"reading_sync_cancel", Run::Immediate, {}, ""},
      {"reading_sync_now", Run::Spawned, {state(StateKind::Reading, "state"), handle(), arg("base", ArgKind::String), arg("token", ArgKind::OptString)}, ""},
      {"reading_unlink_project", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), arg("projectRef", ArgKind::String)}, ""},
      {"reading_unlink_task", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), arg("taskRef", ArgKind::String)}, ""},
      {"reading_update_context", Run::Immediate, {state(StateKind::Reading, "state"), arg("id", ArgKind::String), record("context", RecordKind::ReadingContextInput)}, ""},
      {"auth_start_login", Run::Immediate, {handle()}, ""},
      {"auth_status", Run::Immediate, {state(StateKind::Auth, "state")}, ""},
      {"secret_store", Run::Spawned, {arg("name", ArgKind::String), arg("value", ArgKind::String)}, "密钥任务中断："},
      {"secret_status", Run::Spawned, {arg("name", ArgKind::String)}, "密钥任务中断："},
      {"secret_delete", Run::Spawned, {arg("name", ArgKind::String)}, "密钥任务中断："},
  };
  // Returns the static itself and not a copy, so every caller sees the same row addresses.
  return table;
}

}  // namespace

// The vector converts to a span over its own elements without copying a row. The span stays valid
// for as long as the static table lives, so a caller may keep it, but the constness has to be
// respected.
std::span<const CommandRow> command_rows() { return rows(); }

// Returns a pointer into the table, so the caller must not delete it and may keep it without
// copying the row. An unknown or empty name is an ordinary outcome and gives nullptr, which has to
// be checked before use. Matching is case-sensitive: "snapshot" finds its row, "Snapshot" does
// not.
const CommandRow* find_command(std::string_view name) {
  // The lambda is called on the spot, so the map is filled once, on the first lookup, and is const
  // from then on. Later lookups only read it, which needs no lock when commands arrive from
  // several threads. Calling rows() inside the lambda also makes sure that the table exists before
  // the index that points into it.
  static const auto by_name = [] {
    // The keys are views and own no text. They refer to the string literals of the table, which
    // live as long as the program. A row whose name was put together at run time would need
    // storage of its own that outlives this map.
    std::unordered_map<std::string_view, const CommandRow*> m;
    // The loop variable must stay a reference: with a copy, &row would be the address of a
    // temporary that dies at the end of each pass. emplace does not overwrite, so if two rows had
    // the same name, the first would win here while the span would still show both.
    for (const auto& row : rows()) m.emplace(row.name, &row);
    return m;
  }();
  // The key type is a string_view, so the caller's name is hashed and compared directly, without
  // building a std::string. The view only has to live through this call.
  auto it = by_name.find(name);
  // The end test has to come first, since a missing name leaves no element whose pointer could be
  // read.
  return it == by_name.end() ? nullptr : it->second;
}

}  // namespace mirl::desktop::commands
