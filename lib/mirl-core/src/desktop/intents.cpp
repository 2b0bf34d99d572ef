// Board intents: one checked, minimal edit of a task file under its lock.

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

#include "desktop/write_hooks.hpp"
#include "mirl/history.hpp"
#include "mirl/io.hpp"
#include "mirl/loading.hpp"
#include "util/text.hpp"

namespace mirl::desktop {

namespace {

using parse::Task;
using parse::TaskFile;
using parse::TokenKind;
using parse::TokenValue;
namespace fs = std::filesystem;

// Guards the slot below. As a function-local static it is built on the first call, which the
// language makes thread-safe, so a hook may be set or run at any time without depending on
// initialization order.
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
// Returns a bare reference, so the caller must hold hook_mutex() while reading or replacing what
// it refers to.
WriteHook& hook_slot() {
  static WriteHook h;
  return h;
}

// Inherits from a set of lambdas and merges their call operators into one overload set, so
// std::visit picks the lambda by the type of the alternative. An alternative that no lambda
// accepts is a compile error, which is how a new kind of intent gets noticed here.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

CoreError rule(std::string_view message) { return invalid_line_error(message); }

// Linear scan that returns a position rather than a pointer, because the edit operations name
// their task by its index in `file.tasks`. A task without an ID never matches, as an empty
// optional is unequal to any string.
Result<std::size_t> find_task(const TaskFile& file, const std::string& id) {
  for (std::size_t k = 0; k < file.tasks.size(); ++k) {
    if (file.tasks[k].id == id) return k;
  }
  return std::unexpected(CoreError::with_text(ErrorKind::TaskNotFound, id));
}

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// A control character pasted into a task text (a tab aside; line breaks
// have their own refusal) would reach the file and make git read it as
// binary from then on.
bool has_control_character(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where plain char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass as
    // control characters: 0xC3 must compare as 195, not -61.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
  });
}

constexpr std::string_view kControlCharacters = "task body must not contain control characters";

// Every text of an intent that can reach the task file: bodies, notes and
// the ends of an evidence range.
std::vector<std::string_view> written_texts(const DesktopIntent& intent) {
  // The views borrow the strings inside `intent`, so the intent must outlive the returned vector.
  std::vector<std::string_view> out;
  auto note = [&](const std::optional<std::string>& n) {
    if (n) out.push_back(*n);
  };
  auto evidence = [&](const std::optional<EvidenceRange>& e) {
    if (e) {
      out.push_back(e->from);
      out.push_back(e->to);
    }
  };
  // A new intent that carries text must push it here, or that text skips the control character
  // check. SetPriority has no text, but std::visit still needs a lambda for it.
  std::visit(Overloaded{
                 [&](const DesktopIntent::AddTask& i) { out.push_back(i.body); },
                 [&](const DesktopIntent::SetCompleted& i) {
                   note(i.note);
                   evidence(i.evidence);
                 },
                 [&](const DesktopIntent::SetPartial& i) { out.push_back(i.note); },
                 [&](const DesktopIntent::SetFailed& i) { out.push_back(i.note); },
                 [&](const DesktopIntent::SetBody& i) { out.push_back(i.body); },
                 [&](const DesktopIntent::SetPriority&) {},
                 [&](const DesktopIntent::MoveTask& i) {
                   note(i.note);
                   evidence(i.evidence);
                 },
             },
             intent.change);
  return out;
}

// Refused before the lock, git or the file are touched.
Result<void> check_written_texts(const DesktopIntent& intent) {
  for (std::string_view t : written_texts(intent)) {
    if (has_control_character(t)) return std::unexpected(rule(kControlCharacters));
  }
  return {};
}

bool has_comment_marker(std::string_view s) {
  // A task line carries its ID in an HTML comment after the body, so even one half of a marker
  // inside the body could be confused with the bounds of that comment.
  return s.find("<!--") != std::string_view::npos || s.find("-->") != std::string_view::npos;
}
constexpr std::string_view kCommentMarkers = "task body must not contain HTML comment markers";
constexpr std::string_view kReadsBackOtherwise =
    "task body would be read back as metadata or another task; rephrase the ending";

// Zero padding keeps the width fixed: 7 March 2024 becomes 2024-03-07.
std::string format_date(const LocalDate& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// Both the ID and the type must match. A column the frontmatter does not list counts as not done,
// so a move there may carry no note or evidence.
bool is_done_column(const TaskFile& file, const std::string& column) {
  for (const auto& c : file.frontmatter.columns) {
    if (c.id == column && c.type == "done") return true;
  }
  return false;
}

// The range goes in twice, as the text to write and as the parsed value: ends a1 and b2 give the
// evidence sign followed by a1..b2. The number field has no meaning for this kind and stays 0.
write::EditToken evidence_token(std::size_t task, const EvidenceRange& range) {
  TokenValue v{TokenKind::Evidence, range.from, range.to, 0};
  return write::EditToken{fmt::format("{}{}..{}", parse::kEvidenceSign, range.from, range.to), v, task};
}

// What a builder hands to apply_built_ops. The operations hold task and token indexes of the file
// they were built from, so they must be applied to that same parse. `new_id` is set when a task is
// added, or was found already added.
struct Built {
  std::vector<write::EditOp> ops;
  std::optional<std::string> new_id;
};

// `chosen_id`, when given, is the ID the caller picked for the new task.
Result<Built> add_task_ops(const TaskFile& file, const DesktopIntent::AddTask& i, AddedText text,
                           const std::optional<std::string>& chosen_id = std::nullopt) {
  if (blank(i.body)) return std::unexpected(rule("task body cannot be empty"));
  if (has_comment_marker(i.body)) return std::unexpected(rule(kCommentMarkers));
  std::string id;
  if (chosen_id) {
    id = *chosen_id;
  } else {
    // The IDs already in the file go to the generator so that it knows which ones are taken.
    std::set<std::string> used;
    for (const auto& t : file.tasks) {
      if (t.id) used.insert(*t.id);
    }
    MIRL_TRY(id, io::generate_stable_id(used));
  }
  // Body "Buy milk" with ID ab12 becomes "- [ ] Buy milk <!--t:ab12-->". The 0 is filler, as
  // placing at a column's end needs no neighbouring task.
  write::InsertTaskLine op{write::Placement{write::PlacementKind::ColumnEnd, 0},
                           fmt::format("- [ ] {} <!--t:{}-->", i.body, id), i.column};
  // As for an edit: the new line must read back as this task with the whole
  // text as its body (less the spacing the line's grammar drops).
  // The editor has checked that the tasks are those of the file plus this one.
  MIRL_TRY(std::string trial, write::apply_edit_ops(file, {op}));
  MIRL_TRY(TaskFile reread, parse::parse_task_file(std::move(trial)));
  // Mirrors the spacing that parsing drops: leading white space of any sort, but only spaces and
  // tabs at the end. Typed text "  Fix it " is therefore compared as "Fix it".
  const std::string_view expected = text::trim_space_tab_end(text::trim_white_space_start(i.body));
  const Task* added = nullptr;
  for (const Task& t : reread.tasks) {
    if (t.id == id) added = &t;
  }
  // Typed text must come back whole, with the ID as the line's single token. "Call Bob !2" fails,
  // since the ending reads back as a priority, which shortens the body and adds a second token.
  // For other text it is enough that a task with this ID exists.
  if (added == nullptr || (text == AddedText::Typed && (added->body != expected || added->tokens.size() != 1))) {
    return std::unexpected(rule(kReadsBackOtherwise));
  }
  return Built{{op}, id};
}

Result<Built> set_completed_ops(const CoreService& ctx, const TaskFile& file, const DesktopIntent::SetCompleted& i) {
  MIRL_TRY(std::size_t k, find_task(file, i.id));
  const Task& t = file.tasks[k];
  // Only marking as done needs the note; unchecking never does. A note of nothing but white space
  // counts as missing.
  if (i.completed && file.frontmatter.completion_policy == parse::CompletionPolicy::Strict &&
      (!i.note || blank(*i.note))) {
    return std::unexpected(rule("strict completion requires a note for done"));
  }
  Built b;
  b.ops.push_back(write::EditCheckbox{k, i.completed});
  if (i.completed) {
    // Progress and failure describe an unfinished task, so those tokens go when it is completed.
    // Unchecking leaves the tokens alone.
    for (std::size_t n = 0; n < t.tokens.size(); ++n) {
      if (t.tokens[n].kind == TokenKind::Progress || t.tokens[n].kind == TokenKind::Failed) {
        b.ops.push_back(write::DropToken{k, n});
      }
    }
  }
  // A given note replaces the old one. Completing without a note removes the old one, which
  // belonged to the earlier state, while unchecking without a note keeps it.
  if (i.note) {
    b.ops.push_back(write::EditNote{*i.note, k});
  } else if (i.completed && t.note) {
    b.ops.push_back(write::DropNote{k});
  }
  if (i.evidence) {
    // A refused range ends the whole intent here, before anything is written. `file.path` is
    // dereferenced unchecked, so the file must have been loaded from disk.
    MIRL_TRY_VOID(check_evidence_range(*file.path, *i.evidence, ctx.git_timeout));
    b.ops.push_back(evidence_token(k, *i.evidence));
  }
  return b;
}

Result<Built> set_partial_ops(const TaskFile& file, const DesktopIntent::SetPartial& i) {
  // Both ends are left to SetCompleted: 1 and 99 pass, 0 and 100 are refused.
  if (i.percent == 0 || i.percent > 99) return std::unexpected(rule("progress must be between 1 and 99"));
  if (blank(i.note)) return std::unexpected(rule("partial completion requires a note"));
  MIRL_TRY(std::size_t k, find_task(file, i.id));
  TokenValue v{TokenKind::Progress, {}, {}, i.percent};
  Built b;
  // The token gets the new percentage both as text and as a value, and the note is edited in the
  // same batch, so the two reach the file together or not at all.
  b.ops.push_back(write::EditToken{fmt::format("{}{}", parse::kProgressSign, i.percent), v, k});
  b.ops.push_back(write::EditNote{i.note, k});
  return b;
}

// `today` is passed in rather than read here, so the recorded date follows the clock of the
// context.
Result<Built> set_failed_ops(const TaskFile& file, const DesktopIntent::SetFailed& i, const LocalDate& today) {
  if (blank(i.note)) return std::unexpected(rule("failed attempt requires a note"));
  MIRL_TRY(std::size_t k, find_task(file, i.id));
  const std::string date = format_date(today);
  TokenValue v{TokenKind::Failed, date, {}, 0};
  Built b;
  b.ops.push_back(write::EditToken{fmt::format("{}{}", parse::kFailedSign, date), v, k});
  b.ops.push_back(write::EditNote{i.note, k});
  return b;
}

Result<Built> set_body_ops(const TaskFile& file, const DesktopIntent::SetBody& i) {
  // Trimming comes before the line break check, so only a break inside the text is refused: "Ship
  // it\n" is accepted as "Ship it", "Ship\nit" is not.
  const std::string body(text::trim_white_space(i.body));
  if (body.empty()) return std::unexpected(rule("task body cannot be empty"));
  if (body.find_first_of("\r\n") != std::string::npos) return std::unexpected(rule("task body must remain on one line"));
  if (has_comment_marker(body)) return std::unexpected(rule(kCommentMarkers));
  MIRL_TRY(std::size_t k, find_task(file, i.id));
  // An unchanged body is a success with nothing to do, not an error, and needs no trial parse.
  if (body == file.tasks[k].body) return Built{};
  Built b;
  b.ops.push_back(write::EditBody{body, k});
  // The editor has checked that every task is still there, in its place.
  MIRL_TRY(std::string trial, write::apply_edit_ops(file, b.ops));
  MIRL_TRY(TaskFile reread, parse::parse_task_file(std::move(trial)));
  // Catches a body whose ending would turn into a token. The same index can be used on both sides
  // because a body edit neither adds nor moves tasks.
  if (!body_reads_back(file.tasks[k], body, reread.tasks[k])) return std::unexpected(rule(kReadsBackOtherwise));
  return b;
}

Result<Built> move_task_ops(const CoreService& ctx, const TaskFile& file, const DesktopIntent::MoveTask& i) {
  MIRL_TRY(std::size_t k, find_task(file, i.id));
  const Task& t = file.tasks[k];
  const bool done = is_done_column(file, i.column);
  if (i.note && i.note->find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(rule("completion note must remain on one line"));
  }
  // A blank note is treated as no note throughout: it does not block a move to an ordinary column,
  // does not satisfy the strict policy and is not written.
  const bool has_note = i.note && !blank(*i.note);
  if (!done && (has_note || i.evidence)) return std::unexpected(rule(write::kNeedsDoneDestination));
  // These demands apply only on entering Done. A task that is already completed can be reordered
  // there, or brought there, without a note.
  if (done && !t.completed) {
    if (file.frontmatter.completion_policy == parse::CompletionPolicy::Strict && !has_note) {
      return std::unexpected(
          rule("strict completion requires a note for done; record the outcome instead of moving into Done"));
    }
    // Holds under every completion policy: a task with a progress token of 40 cannot slip into
    // Done without a note saying how it ended.
    if (has_partial_or_failed_state(t) && !has_note) {
      return std::unexpected(rule("task has partial or failed state; record the outcome instead of moving into Done"));
    }
  }
  // Git is asked only after the cheaper checks on note and state have passed.
  if (done && i.evidence) MIRL_TRY_VOID(check_evidence_range(*file.path, *i.evidence, ctx.git_timeout));
  // Turns the target, which names a neighbour by ID, into an index in this parse of the file, and
  // refuses a neighbour from another column.
  MIRL_TRY(write::Placement placement, check_move_target(file.tasks, i.column, i.target));
  write::MoveSubtree op;
  op.placement = placement;
  op.column_id = i.column;
  if (has_note) op.completion_note = *i.note;
  if (done) op.evidence = i.evidence;
  op.task = k;
  return Built{{op}, std::nullopt};
}

Result<Built> build_ops(const CoreService& ctx, const TaskFile& file, const DesktopIntent& intent,
                        const LocalDate& today, AddedText text) {
  // All lambdas must return the same type for std::visit. The priority lambda spells it out
  // because its early error return and its final Built would otherwise deduce different types.
  return std::visit(Overloaded{
                        [&](const DesktopIntent::AddTask& i) { return add_task_ops(file, i, text); },
                        [&](const DesktopIntent::SetCompleted& i) { return set_completed_ops(ctx, file, i); },
                        [&](const DesktopIntent::SetPartial& i) { return set_partial_ops(file, i); },
                        [&](const DesktopIntent::SetFailed& i) { return set_failed_ops(file, i, today); },
                        [&](const DesktopIntent::SetBody& i) { return set_body_ops(file, i); },
                        [&](const DesktopIntent::SetPriority& i) -> Result<Built> {
                          MIRL_TRY(auto ops, set_priority_tokens(file, i.id, i.priority, i.scope));
                          return Built{std::move(ops), std::nullopt};
                        },
                        [&](const DesktopIntent::MoveTask& i) { return move_task_ops(ctx, file, i); },
                    },
                    intent.change);
}

// apply_intent_to_source, with how an added task's text must read back.
Result<AppliedIntent> apply_intent(const TaskFileContext& context, const DesktopIntent& intent, AddedText text);

}  // namespace

void set_write_hook(WriteHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void run_write_hook(WritePoint point, const fs::path& path) {
  // The hook is copied under the mutex and called after its release. A hook may therefore call
  // set_write_hook itself without deadlocking, and replacing it from another thread does not
  // destroy the copy that is running.
  WriteHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook(point, path);
}

// apply_built_ops stores this name with the restore point in the history, so changing a string
// changes how new entries are labelled. The views point at literals and stay valid for the whole
// run.
std::string_view intent_operation_name(const DesktopIntent& intent) {
  return std::visit(Overloaded{
                        [](const DesktopIntent::AddTask&) -> std::string_view { return "board-add"; },
                        [](const DesktopIntent::SetCompleted& i) -> std::string_view {
                          return i.completed ? "board-done" : "board-undone";
                        },
                        [](const DesktopIntent::SetPartial&) -> std::string_view { return "board-partial"; },
                        [](const DesktopIntent::SetFailed&) -> std::string_view { return "board-fail"; },
                        [](const DesktopIntent::SetBody&) -> std::string_view { return "board-edit"; },
                        [](const DesktopIntent::SetPriority&) -> std::string_view { return "board-priority"; },
                        [](const DesktopIntent::MoveTask&) -> std::string_view { return "board-move"; },
                    },
                    intent.change);
}

// A completed task has no such state by definition, even if a progress or failed token is still on
// its line.
bool has_partial_or_failed_state(const Task& task) {
  if (task.completed) return false;
  for (const auto& tok : task.tokens) {
    if (tok.kind == TokenKind::Progress || tok.kind == TokenKind::Failed) return true;
  }
  return false;
}

// The token count is compared as well as the body: if a task with two tokens reads back with
// three, part of the new text was taken for metadata.
bool body_reads_back(const Task& before, std::string_view new_body, const Task& after) {
  return before.id == after.id && after.body == new_body && before.tokens.size() == after.tokens.size();
}

Result<write::Placement> check_move_target(const std::vector<Task>& tasks, const std::string& column,
                                           const MoveTarget& target) {
  // Gives two different errors: a neighbour that exists in another column breaks a rule, while an
  // ID found nowhere is TaskNotFound.
  auto neighbour = [&](const std::string& id, write::PlacementKind kind) -> Result<write::Placement> {
    for (std::size_t k = 0; k < tasks.size(); ++k) {
      if (tasks[k].id != id) continue;
      if (tasks[k].column_id != column) {
        return std::unexpected(rule(fmt::format("move target {} does not belong to column {}", id, column)));
      }
      return write::Placement{kind, k};
    }
    return std::unexpected(CoreError::with_text(ErrorKind::TaskNotFound, id));
  };
  return std::visit(Overloaded{
                        [](const MoveTarget::ColumnStart&) -> Result<write::Placement> {
                          // The index is unused for either end of a column; the column itself
                          // travels separately in the move operation.
                          return write::Placement{write::PlacementKind::ColumnStart, 0};
                        },
                        [](const MoveTarget::ColumnEnd&) -> Result<write::Placement> {
                          return write::Placement{write::PlacementKind::ColumnEnd, 0};
                        },
                        [&](const MoveTarget::Before& b) { return neighbour(b.task_id, write::PlacementKind::Before); },
                        [&](const MoveTarget::After& a) { return neighbour(a.task_id, write::PlacementKind::After); },
                    },
                    target.where);
}

Result<std::vector<write::EditOp>> set_priority_tokens(const TaskFile& file, const std::string& id,
                                                       const std::optional<std::uint8_t>& priority,
                                                       PriorityScope scope) {
  // An empty priority is valid and means that the priority is to be removed.
  if (priority && (*priority < 1 || *priority > 4)) return std::unexpected(rule("priority must be between 1 and 4"));
  MIRL_TRY(std::size_t first, find_task(file, id));
  std::size_t last = first;
  if (scope == PriorityScope::Subtree) {
    const Task& root = file.tasks[first];
    // Tasks lie in file order, so a subtree is the unbroken run of deeper tasks after its root.
    // With indents 0, 1, 2, 1, 0, starting at the first task covers four tasks; starting at the
    // second covers two, because the next indent of 1 ends the run. A change of column ends it
    // too.
    while (last + 1 < file.tasks.size() && file.tasks[last + 1].indent_level > root.indent_level &&
           file.tasks[last + 1].column_id == root.column_id) {
      ++last;
    }
  }
  std::vector<write::EditOp> ops;
  for (std::size_t k = first; k <= last; ++k) {
    std::vector<std::size_t> p;
    const auto& tokens = file.tasks[k].tokens;
    for (std::size_t n = 0; n < tokens.size(); ++n) {
      if (tokens[n].kind == TokenKind::Priority) p.push_back(n);
    }
    if (!priority) {
      // Going from the highest index down means that no removal can shift a token still waiting to
      // be dropped.
      for (auto it = p.rbegin(); it != p.rend(); ++it) ops.push_back(write::DropToken{k, *it});
      continue;
    }
    // A task that already has exactly this priority gets no operation, so its line is not touched.
    if (p.size() == 1 && tokens[p[0]].number == *priority) continue;
    // Duplicates go from the back until one is left for the edit below to set. With priority
    // tokens at 1, 3 and 4, the drops are 4 and then 3, and the token at 1 stays.
    for (std::size_t n = p.size(); n > 1; --n) ops.push_back(write::DropToken{k, p[n - 1]});
    TokenValue v{TokenKind::Priority, {}, {}, *priority};
    // fmt prints a std::uint8_t as a number, not as a character, so priority 2 gives "!2".
    ops.push_back(write::EditToken{fmt::format("!{}", *priority), v, k});
  }
  return ops;
}

namespace {

// Every task carries its own stable ID, as in a managed source.
bool is_managed_text(const TaskFile& file) {
  // A file with no tasks passes, so the first task can be added to an empty board.
  return std::all_of(file.tasks.begin(), file.tasks.end(), [](const Task& t) { return t.id.has_value(); }) &&
         io::duplicate_stable_ids(file).empty();
}

using BuildOps = std::function<Result<Built>(const TaskFile&, const LocalDate&)>;

// The source was a managed task file when it was chosen: gone or (as read
// under the lock) no task file now, it was changed meanwhile (an editor that
// moves it aside to save, a save cut short), and that is the refusal.
bool is_gone(const fs::path& path, const CoreError& e) {
  // The error holds its cause only as text, so it is compared with the system's own message for
  // ENOENT. Kind and path must match too, or some other I/O failure, or another missing file,
  // would be reported as a concurrent change.
  static const std::string gone_text = std::error_code(ENOENT, std::generic_category()).message();
  return e.kind == ErrorKind::Io && e.path == display_path(path) && e.text == gone_text;
}

CoreError gone_meanwhile(const fs::path& path, CoreError e) {
  return is_gone(path, e) ? CoreError::simple(ErrorKind::OptimisticLock) : std::move(e);
}

// Used where the file has been read and parsed, so besides a missing file it also maps the errors
// that a half-saved or replaced file gives. Anything else, such as a permission failure, passes
// through unchanged.
CoreError changed_meanwhile(const fs::path& path, CoreError e) {
  const bool gone = is_gone(path, e);
  switch (e.kind) {
    case ErrorKind::InvalidUtf8:
    case ErrorKind::ConflictMarker:
    case ErrorKind::MissingFrontmatter:
    case ErrorKind::UnsupportedSpec:
    case ErrorKind::InvalidFrontmatter:
    case ErrorKind::DuplicateTaskId:
      return CoreError::simple(ErrorKind::OptimisticLock);
    default:
      return gone ? CoreError::simple(ErrorKind::OptimisticLock) : std::move(e);
  }
}

// The one path by which the intents here reach the disk: check the texts, lock, read, build the
// operations, try them in memory, check for outside changes, record history, write. Each failure
// before the write returns with the task file untouched.
Result<AppliedIntent> apply_built_ops(const TaskFileContext& context, const DesktopIntent& intent,
                                      const BuildOps& build) {
  const std::string_view op = intent_operation_name(intent);
  MIRL_TRY_VOID(check_written_texts(intent));
  if (!context.current_path) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  const fs::path& path = *context.current_path;
  // Held by scope until the function returns, so the read, the build and the write all happen
  // under the same lock.
  MIRL_TRY(io::AdvisoryLock lock, io::lock_advisory(path, context.lock_timeout));
  auto loaded = io::load_task_file(path);
  if (!loaded) return std::unexpected(changed_meanwhile(path, std::move(loaded.error())));
  TaskFile file = std::move(*loaded);
  // The source was managed when it was chosen; anything else now is a file
  // changed meanwhile, maybe cut short by a save still in progress.
  if (!is_managed_text(file)) return std::unexpected(CoreError::simple(ErrorKind::OptimisticLock));
  // The date is taken once, under the lock, and falls back to the system clock when the context
  // brings none.
  const LocalDate today = context.clock ? context.clock->today_local_date() : SystemClock().today_local_date();
  MIRL_TRY(Built built, build(file, today));
  MIRL_TRY(std::string edited, write::apply_edit_ops(file, built.ops));
  run_write_hook(WritePoint::AfterTrialEdit, path);
  if (edited != file.text) {
    MIRL_TRY_VOID(project::check_source_write_size(edited));
    // The lock is advisory, so a program that does not take it, such as a text editor, may have
    // saved since the read. This comes before the history entry, so a restore point is not
    // recorded for an edit already known to be stale.
    if (auto same = io::check_unchanged_since_read(file); !same) {
      return std::unexpected(gone_meanwhile(path, std::move(same.error())));
    }
    // No write goes ahead without its restore point.
    if (auto recorded = history::record_history_version(history::history_dir_for(path), path, op); !recorded) {
      return std::unexpected(gone_meanwhile(path, std::move(recorded.error())));
    }
  }
  // An unchanged text is left alone on disk: write_atomic skips equal bytes.
  // The edit is the one just made from the same file and operations.
  auto reread = write::write_edited_task_file(file, edited);
  if (!reread) return std::unexpected(changed_meanwhile(path, std::move(reread.error())));
  return AppliedIntent{std::move(*reread), std::move(built.new_id)};
}

Result<AppliedIntent> apply_intent(const TaskFileContext& context, const DesktopIntent& intent, AddedText text) {
  // Capturing by reference is fine here because the builder runs before apply_built_ops returns.
  return apply_built_ops(context, intent, [&](const TaskFile& file, const LocalDate& today) {
    return build_ops(context, file, intent, today, text);
  });
}

}  // namespace

Result<AppliedIntent> apply_intent_to_source(const TaskFileContext& context, const DesktopIntent& intent) {
  return apply_intent(context, intent, AddedText::Typed);
}

Result<std::string> add_task_once(const TaskFileContext& context, const std::string& body,
                                  const std::optional<std::string>& column, const std::string& id, AddedText text) {
  // Wraps the fixed ID in a chooser that ignores the file, so both overloads share the same
  // duplicate check.
  return add_task_once(context, body, column, [&](const TaskFile&) -> Result<OnceTaskId> { return OnceTaskId{id}; },
                       text);
}

Result<std::string> add_task_once(const TaskFileContext& context, const std::string& body,
                                  const std::optional<std::string>& column, const ChooseOnceTaskId& choose,
                                  AddedText text) {
  const DesktopIntent::AddTask add{body, column};
  MIRL_TRY(AppliedIntent applied,
           apply_built_ops(context, DesktopIntent{add}, [&](const TaskFile& file, const LocalDate&) -> Result<Built> {
             // The choice is made under the lock on the file just read, so no other holder of the
             // lock can add the same task between the decision and the insertion. Repeating a call
             // with the same ID returns that ID and adds nothing.
             MIRL_TRY(OnceTaskId chosen, choose(file));
             if (!chosen.add) return Built{{}, chosen.id};
             // Added before: the file stays as it is.
             for (const Task& t : file.tasks) {
               if (t.id && *t.id == chosen.id) return Built{{}, chosen.id};
             }
             return add_task_ops(file, add, text, chosen.id);
           }));
  // Each successful branch of the builder above sets the ID, so the optional is never empty here.
  return *applied.new_id;
}

Result<SourceBoard> apply_intent_and_snapshot(const TaskFileContext& context, const DesktopIntent& intent) {
  MIRL_TRY(AppliedIntent applied, apply_intent_to_source(context, intent));
  // Built from the file as it was read back by the write, which saves another load and shows
  // exactly the state this edit left.
  return build_board_snapshot(context, applied.file);
}

Result<std::string> add_task_returning_id(const TaskFileContext& context, const std::string& body,
                                          const std::optional<std::string>& column, AddedText text) {
  MIRL_TRY(AppliedIntent applied, apply_intent(context, DesktopIntent{DesktopIntent::AddTask{body, column}}, text));
  if (!applied.new_id) return std::unexpected(rule("task creation returned no ID"));
  return *applied.new_id;
}

Result<Snapshot> apply_project_intent(const project::DesktopCore& core, const std::optional<std::string>& requested,
                                      const DesktopIntent& intent, const std::optional<std::string>& view,
                                      const std::vector<std::string>& loose) {
  // Selecting the source, confining it to the project root and resolving it all come before the
  // edit, so a path that fails one of them is never written.
  MIRL_TRY(TaskFileContext context, project::select_writable_source(core, requested));
  if (!context.current_path || !core.root) return std::unexpected(CoreError::simple(ErrorKind::NoProject));
  MIRL_TRY(std::string relative, project::check_within_root(*core.root, *context.current_path));
  // The resolved path is not used; only a failure matters.
  MIRL_TRY_VOID(project::resolve_source_path(core.root, relative));
  // The written source's board is only a check here; the answer is the project's.
  MIRL_TRY(AppliedIntent applied, apply_intent_to_source(context, intent));
  // The edit is on disk by now, so an error from here on means the answer failed, not that the
  // change was undone.
  MIRL_TRY_VOID(check_board_snapshot(context, applied.file));
  return project::load_project_snapshot(core, view, loose);
}

}  // namespace mirl::desktop
