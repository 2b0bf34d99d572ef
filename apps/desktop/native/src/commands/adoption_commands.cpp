/*
 * Turns adoption and column-setup calls into work on the locked project core and writes the
 * results as JSON. A preview's base_hash comes back as the baseHash argument of the matching apply
 * command, which hands it to the project function along with the source path. The column commands
 * share one helper that takes the lock, checks the project and runs the work, while the adoption
 * commands lock by themselves. Both apply commands answer with a board snapshot rather than a
 * record of their own.
 */
#include "commands/adoption_commands.hpp"

#include "commands/board_json.hpp"
#include "lib/states.hpp"
#include "project_service.hpp"
#include "task_file_access.hpp"

namespace mirl::desktop::commands {

void serialize_adoption_preview(json::Writer& w, const project::AdoptionPreview& p) {
  w.begin_object();
  w.key("source_path").string(p.source_path);
  w.key("base_hash").string(p.base_hash);
  // Writes its own "diff" key into the object open here, so no key may be written just before it.
  serialize_text_diff(w, p.diff);
  w.key("proposed").string(p.proposed);
  w.end_object();
}

void serialize_column_setup_options(json::Writer& w, const project::ColumnSetupOptions& o) {
  w.begin_object();
  w.key("source_path").string(o.source_path);
  w.key("base_hash").string(o.base_hash);
  w.key("headings").begin_array();
  for (const auto& h : o.headings) {
    w.begin_object();
    w.key("name").string(h.name);
    w.key("line").uinteger(h.line);
    w.key("selectable").boolean(h.selectable);
    // Written for selectable headings too, so the key is there whatever the value of "selectable".
    w.key("reason").optional_string(h.reason);
    w.end_object();
  }
  w.end_array();
  w.key("configured").boolean(o.configured);
  w.end_object();
}

namespace {

// Writes just the fields that belong to the mode: "defaults" stands alone, "defaults_and_start"
// adds a task_id, "existing" adds the headings with their done flags. A new mode needs a case
// here, or its object comes out empty.
void serialize_selection(json::Writer& w, const ColumnSetupSelection& s) {
  w.begin_object();
  switch (s.mode) {
    case ColumnSetupMode::Defaults: w.key("mode").string("defaults"); break;
    case ColumnSetupMode::DefaultsAndStart:
      w.key("mode").string("defaults_and_start");
      w.key("task_id").string(s.task_id);
      break;
    case ColumnSetupMode::Existing:
      w.key("mode").string("existing");
      w.key("headings").begin_array();
      for (const auto& h : s.headings) {
        w.begin_object();
        w.key("name").string(h.name);
        w.key("done").boolean(h.done);
        w.end_object();
      }
      w.end_array();
      break;
  }
  w.end_object();
}

// Runs `body` on the locked core once the expected project matched as text.
template <class Body>
auto with_column_setup_project(AppState& app, std::string_view expected, Body body) -> decltype(body(std::declval<ProjectCore&>())) {
  // The guard lives until the body's result is built, so the project that was checked is also the
  // one the body works on. The reply text is made by the caller after the lock is gone.
  auto guard = lock_backend(app);
  if (!guard) return std::unexpected(guard.error());
  // A value here is the refusal text; an empty optional means the project matched. The body has
  // not run yet, so a refusal leaves the core as it was.
  if (auto refused = check_expected_by_text(**guard, expected, kChangedBeforeColumnSetup)) {
    return std::unexpected(*refused);
  }
  return body(**guard);
}

}  // namespace

void serialize_column_setup_preview(json::Writer& w, const column_setup::ColumnSetupProposal& p) {
  w.begin_object();
  w.key("source_path").string(p.source_path);
  w.key("base_hash").string(p.base_hash);
  w.key("selection");
  // Fills the value of the "selection" key written just before; the two lines must stay together.
  serialize_selection(w, p.selection);
  w.key("columns").begin_array();
  for (const auto& c : p.columns) {
    w.begin_object();
    w.key("id").string(c.id);
    w.key("name").string(c.name);
    w.key("done").boolean(c.done);
    w.key("created").boolean(c.created);
    w.end_object();
  }
  w.end_array();
  w.key("proposed").string(p.proposed);
  serialize_text_diff(w, p.diff);
  w.end_object();
}

// Registers the five commands. Arguments are fetched by the names given here, so a renamed
// argument has to change in the command's parameter list as well.
void route_adoption_commands(Dispatcher& d) {
  d.route("preview_adopt", [](Call& c) -> Reply {
    auto& app = c.state<AppState>(StateKind::App);
    auto guard = lock_backend(app);
    if (!guard) return std::unexpected(guard.error());
    // An absent or null "loose" counts as false. The guard is still held while the preview is made
    // and serialized, as it lives to the end of the handler.
    return reply_with(core_error_text(project::preview_adopt_source(**guard, c.string("sourcePath"),
                                                                    c.opt_boolean("loose").value_or(false))),
                      serialize_adoption_preview);
  });
  d.route("apply_adopt", [](Call& c) -> Reply {
    auto& app = c.state<AppState>(StateKind::App);
    auto guard = lock_backend(app);
    if (!guard) return std::unexpected(guard.error());
    // Has to come after the lock and before the write: checked earlier, the open project could
    // change in between. The path is optional here, unlike the expected project of the column
    // commands.
    if (auto refused = check_expected_by_path(**guard, c.opt_string("projectPath"), kChangedBeforeAdoption)) {
      return std::unexpected(*refused);
    }
    // Runs inside out: the adoption first, then written_answer on its outcome, then the reply,
    // with the backend lock held throughout.
    return reply_with_snapshot(written_answer(app, core_error_text(project::adopt_source(
        **guard, c.string("sourcePath"), c.string("baseHash"), c.opt_boolean("loose").value_or(false)))));
  });
  d.route("column_setup_options", [](Call& c) -> Reply {
    return reply_with(with_column_setup_project(c.state<AppState>(StateKind::App), c.string("expectedProjectPath"),
                                                [&](ProjectCore& core) {
                                                  return core_error_text(
                                                      project::source_column_setup_options(core, c.string("sourcePath")));
                                                }),
                      serialize_column_setup_options);
  });
  d.route("preview_columns", [](Call& c) -> Reply {
    const auto& selection = c.record<ColumnSetupSelection>("selection");
    return reply_with(with_column_setup_project(c.state<AppState>(StateKind::App), c.string("expectedProjectPath"),
                                                [&](ProjectCore& core) {
                                                  return core_error_text(project::preview_source_column_setup(
                                                      core, c.string("sourcePath"), selection));
                                                }),
                      serialize_column_setup_preview);
  });
  d.route("apply_columns", [](Call& c) -> Reply {
    const auto& selection = c.record<ColumnSetupSelection>("selection");
    auto& app = c.state<AppState>(StateKind::App);
    return reply_with_snapshot(with_column_setup_project(app, c.string("expectedProjectPath"), [&](ProjectCore& core) {
      // written_answer is called inside the body, so it runs under the same lock as the write. The
      // helper's return type follows from the body, and its refusals travel the same way as a
      // failed write.
      return written_answer(app, core_error_text(project::apply_column_setup_to_source(
                                     core, c.string("sourcePath"), c.string("baseHash"), selection)));
    }));
  });
}

}  // namespace mirl::desktop::commands
