/*
 * Writes the board and its parts as JSON and wraps them as replies. A snapshot reply goes from
 * reply_with_snapshot to snapshot_json, which reserves one buffer, and on to serialize_snapshot.
 * There the main task list is written first and the place of each task's text noted, so that the
 * today lists can copy that text from the same buffer. The order of those steps therefore matters.
 * serialize_text_diff and serialize_snapshot_value write a member with its key and need an open
 * object, while the other serializers write a whole value.
 */
#include "commands/board_json.hpp"

#include <string_view>
#include <unordered_map>
#include <utility>

namespace mirl::desktop::commands {

namespace {

std::string_view policy_name(CompletionPolicy p) { return p == CompletionPolicy::Strict ? "strict" : "normal"; }

void optional_u64(json::Writer& w, const std::optional<std::uint64_t>& v) {
  if (v) {
    w.uinteger(*v);
  } else {
    w.null();
  }
}

// The board's own list, each task's text kept where it was written: the today
// lists hold copies of the same tasks, and an equal task writes the same text.
class WrittenTasks {
 public:
  // Must run before write_list, and once per object, as the spans are added in step with the task
  // indices. It keeps a pointer to the list and views of its ids, so the list has to outlive this
  // object unchanged.
  void write(json::Writer& w, const std::vector<BoardTask>& tasks) {
    tasks_ = &tasks;
    spans_.reserve(tasks.size());
    w.begin_array();
    for (std::size_t k = 0; k < tasks.size(); ++k) {
      // The writer puts a comma before each later element. If the first row ends at offset 50, the
      // comma takes 50 and the second row starts at 51; without the 1 a copied span would begin
      // with a comma.
      const std::size_t start = w.out().size() + (k == 0 ? 0 : 1);  // after the comma
      serialize_task_row(w, tasks[k]);
      spans_.push_back({start, w.out().size()});
      // With a repeated id, emplace keeps the first task. Tasks without an id are not indexed and
      // get written afresh in the today lists.
      if (tasks[k].id) by_id_.emplace(*tasks[k].id, k);
    }
    w.end_array();
  }

  void write_list(json::Writer& w, const std::vector<BoardTask>& list) const {
    w.begin_array();
    for (const auto& t : list) {
      const auto found = t.id ? by_id_.find(*t.id) : by_id_.end();
      // The id alone is not enough: the whole task is compared, so a copy that differs in some
      // field is serialized from its own values. The end test comes first because the second half
      // uses the iterator.
      if (found == by_id_.end() || (*tasks_)[found->second] != t) {
        serialize_task_row(w, t);
        continue;
      }
      // Spans are offsets, not pointers, so they stay right when the buffer grows and moves.
      const auto [start, end] = spans_[found->second];
      std::string& out = w.out();
      // Room first: the text copied is a view into the same string.
      out.reserve(out.size() + (end - start) + 1);
      // The one extra byte reserved is for the comma that may precede the text. Were the string to
      // reallocate during this append, the view would point into freed memory.
      w.raw(std::string_view(out).substr(start, end - start));
    }
    w.end_array();
  }

 private:
  const std::vector<BoardTask>* tasks_ = nullptr;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  // The keys view the id strings inside the tasks themselves; nothing is copied.
  std::unordered_map<std::string_view, std::size_t> by_id_;
};

// Room for the whole text up front, so a large board is written into one
// buffer instead of one that doubles its way there. A task record runs to a
// few hundred bytes; more room than used costs only address space.
std::size_t snapshot_room(const Snapshot& s) {
  const auto& t = s.today;
  // Ten tasks plus two entries in the today lists give 4096 + 640 * 12 = 11776 bytes, before the
  // texts below are added. A low estimate costs a regrowth, not a wrong result.
  std::size_t room = 4096 + 640 * (s.tasks.size() + t.overdue.size() + t.today.size() + t.upcoming.size() + t.next.size());
  for (const auto& task : s.tasks) room += task.body.size() + (task.note ? task.note->size() : 0);
  // Doubling the preview leaves room for escapes such as a line break, which takes two characters
  // in JSON.
  for (const auto& src : s.sources) room += 2 * src.preview.size() + 512;
  return room;
}

}  // namespace

void serialize_task_row(json::Writer& w, const BoardTask& t) {
  w.begin_object();
  w.key("id").optional_string(t.id);
  w.key("body").string(t.body);
  w.key("completed").boolean(t.completed);
  w.key("column").optional_string(t.column);
  w.key("indent_level").uinteger(t.indent_level);
  w.key("parent_id").optional_string(t.parent_id);
  w.key("due").optional_string(t.due);
  w.key("priority");
  optional_u64(w, t.priority ? std::optional<std::uint64_t>(*t.priority) : std::nullopt);
  w.key("tags").begin_array();
  for (const auto& tag : t.tags) w.string(tag);
  w.end_array();
  w.key("progress");
  optional_u64(w, t.progress ? std::optional<std::uint64_t>(*t.progress) : std::nullopt);
  w.key("failed_on").optional_string(t.failed_on);
  w.key("note").optional_string(t.note);
  w.key("evidence").optional_string(t.evidence);
  w.key("evidence_availability").begin_object();
  const auto& ev = t.evidence_availability;
  // The status decides which keys follow: "from" and "to" when available, "reason" otherwise. A
  // reader has to look at it first.
  if (ev.status == EvidenceAvailability::Status::Available) {
    w.key("status").string("available");
    w.key("from").string(ev.from);
    w.key("to").string(ev.to);
  } else {
    w.key("status").string("unavailable");
    w.key("reason").string(ev.reason);
  }
  w.end_object();
  w.key("source_path").string(t.source_path);
  w.end_object();
}

void serialize_task_source(json::Writer& w, const TaskSource& s) {
  w.begin_object();
  w.key("path").string(s.path);
  w.key("status").string(s.status);
  w.key("writable").boolean(s.writable);
  w.key("preview").string(s.preview);
  w.key("preview_truncated").boolean(s.preview_truncated);
  w.key("loose_candidates").uinteger(s.loose_candidates);
  w.key("loose").boolean(s.loose);
  w.key("error").optional_string(s.error);
  w.key("revision").string(s.revision);
  w.key("task_count").uinteger(s.task_count);
  w.key("completion_policy").string(policy_name(s.completion_policy));
  w.end_object();
}

void serialize_snapshot(json::Writer& w, const Snapshot& s) {
  w.begin_object();
  w.key("project_path").string(s.project_path);
  w.key("revision").string(s.revision);
  // Comes from a flag here, whereas a source's policy comes from an enumeration through
  // policy_name; the two words must stay the same in both places.
  w.key("completion_policy").string(s.strict ? "strict" : "normal");
  w.key("columns").begin_array();
  for (const auto& c : s.columns) {
    w.begin_object();
    w.key("id").string(c.id);
    w.key("name").string(c.name);
    w.key("done").boolean(c.done);
    w.key("source_path").string(c.source_path);
    w.end_object();
  }
  w.end_array();
  w.key("tasks");
  WrittenTasks written;
  // Has to precede the today lists, which look up their tasks in what this call recorded.
  written.write(w, s.tasks);
  w.key("today").begin_object();
  w.key("overdue");
  written.write_list(w, s.today.overdue);
  w.key("today");
  written.write_list(w, s.today.today);
  w.key("upcoming");
  written.write_list(w, s.today.upcoming);
  w.key("next");
  written.write_list(w, s.today.next);
  w.end_object();
  w.key("sources").begin_array();
  for (const auto& src : s.sources) serialize_task_source(w, src);
  w.end_array();
  w.key("selected_source").optional_string(s.selected_source);
  w.key("warnings").begin_array();
  for (const auto& warning : s.warnings) w.string(warning);
  w.end_array();
  w.end_object();
}

void serialize_text_diff(json::Writer& w, const TextDiff& d) {
  w.key("diff").begin_object();
  w.key("hunks").begin_array();
  for (const auto& line : d.hunks) {
    w.begin_object();
    w.key("left_line");
    // A side without a line number is written as null, so both keys are present on each line of
    // the diff.
    optional_u64(w, line.left_line);
    w.key("right_line");
    optional_u64(w, line.right_line);
    // Any kind other than Context and Added is written as "removed", so a new kind would need its
    // own branch.
    w.key("kind").string(line.kind == DiffKind::Context ? "context" : line.kind == DiffKind::Added ? "added" : "removed");
    w.key("text").string(line.text);
    w.end_object();
  }
  w.end_array();
  w.key("added").uinteger(d.added);
  w.key("removed").uinteger(d.removed);
  w.end_object();
}

void serialize_rewrite_proposal(json::Writer& w, const RewriteProposal& p) {
  w.begin_object();
  serialize_text_diff(w, p.diff);
  w.key("proposed").string(p.proposed);
  w.key("base_hash").string(p.base_hash);
  w.end_object();
}

// Takes the error along with the value and leaves both to serialize_command_value, so a failed
// snapshot can sit inside a reply that otherwise succeeded.
void serialize_snapshot_value(json::Writer& w, const std::expected<Snapshot, std::string>& part) {
  serialize_command_value(w, "snapshot", part, [](json::Writer& inner, const Snapshot& s) { serialize_snapshot(inner, s); });
}

// Calls snapshot_json directly instead of reply_with, so the text is written into a buffer sized
// for this snapshot.
Reply reply_with_snapshot(std::expected<Snapshot, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return snapshot_json(*result);
}

Reply reply_with_rewrite_proposal(std::expected<RewriteProposal, std::string> result) {
  return reply_with(std::move(result), [](json::Writer& w, const RewriteProposal& p) { serialize_rewrite_proposal(w, p); });
}

std::string snapshot_json(const Snapshot& s) {
  std::string out;
  // Must come before the writing starts to be of use; the writer appends straight into this
  // string.
  out.reserve(snapshot_room(s));
  json::Writer w(out);
  serialize_snapshot(w, s);
  return out;
}

}  // namespace mirl::desktop::commands
