#pragma once
// Desktop-facing operations of the core: the board, intents and the legacy
// capture inbox.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "mirl/clock.hpp"
#include "mirl/error.hpp"
#include "mirl/evidence_range.hpp"
#include "mirl/parse.hpp"
#include "mirl/write.hpp"

namespace mirl::desktop {

// ---- Legacy capture inbox (~/.mirl/inbox.md) --------------------------------
// Read only, so that its notes can be moved into the reading library.

inline constexpr std::size_t kInboxRecordMaxBytes = 65536;
// The most of the inbox file read into memory; a larger file is refused.
inline constexpr std::uint64_t kInboxReadLimit = std::uint64_t{64} << 20;

struct InboxRecord {
  std::string id;
  std::string created_at;  // exactly as written: YYYY-MM-DDTHH:MM:SSZ
  std::string text;
};

// The user's home folder: $HOME when set and not empty, else the passwd
// entry; empty when neither gives one.
std::filesystem::path home_folder();
// Replaces the lookup (tests: an unknown home); an empty function restores it.
void set_home_folder_lookup(std::function<std::filesystem::path()> lookup);

// $HOME/.mirl/inbox.md, with the passwd entry when HOME is unset or empty.
// NoHomeDirectory when neither gives a folder. Touches nothing on disk.
Result<std::filesystem::path> capture_inbox_path();

// Strict reader: any damage fails the whole file (CaptureInboxCorrupt), so a
// migration never takes in a broken record. A missing file is an empty inbox;
// anything but a regular file within the read limit is an Io error.
Result<std::vector<InboxRecord>> read_capture_inbox(const std::filesystem::path& path);

// ---- end of capture inbox ---------------------------------------------------

// ---- Git evidence -------------------------------------------------------------

// A range of commits given as evidence; written into a task as "🔗{from}..{to}".
// One record for the editor and the board.
using EvidenceRange = mirl::EvidenceRange;

// The proposed evidence range of a board task, or why there is none.
struct EvidenceAvailability {
  enum class Status : std::uint8_t { Available, Unavailable };
  Status status = Status::Unavailable;
  std::string from;    // Available: the commit where the range starts
  std::string to;      // Available: the current HEAD
  std::string reason;  // Unavailable

  static EvidenceAvailability available(std::string from, std::string to) {
    return {Status::Available, std::move(from), std::move(to), {}};
  }
  static EvidenceAvailability unavailable(std::string reason) {
    return {Status::Unavailable, {}, {}, std::move(reason)};
  }
  bool operator==(const EvidenceAvailability&) const = default;
};

// How long one git run may take before it is killed.
inline constexpr std::chrono::milliseconds kGitRunTimeout{30'000};

// A git answer: the trimmed standard output, or the failure message. A run
// that was killed at its time-out says so.
struct GitError {
  std::string message;
  bool timed_out = false;
};
using GitAnswer = std::expected<std::string, GitError>;

// git with these arguments in `folder`, never through a shell.
GitAnswer run_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = kGitRunTimeout);

// The folder git runs in for a task file: its parent, "." for a bare name.
std::filesystem::path git_folder_for(const std::filesystem::path& task_path);

// The current HEAD commit of the task file's repository.
GitAnswer git_head(const std::filesystem::path& folder, std::chrono::milliseconds timeout = kGitRunTimeout);

// (stable ID, commit) for each ID, the oldest commit that added a line
// holding its marker, in order of first appearance. `range` is "old..new".
using Introductions = std::vector<std::pair<std::string, std::string>>;
std::expected<Introductions, GitError> stable_id_git_history(const std::filesystem::path& folder,
                                                             const std::string& file_name,
                                                             const std::optional<std::string>& range,
                                                             std::chrono::milliseconds timeout = kGitRunTimeout);

// Reads the introductions out of `git log -p` output.
Introductions parse_stable_id_history(std::string_view log);

// Accepts a submitted range that ends at the current HEAD and is not empty;
// InvalidLine otherwise (git's own text included). Ends that could be read as
// options are refused before git runs.
Result<void> check_evidence_range(const std::filesystem::path& task_path, const EvidenceRange& range,
                                  std::chrono::milliseconds timeout = kGitRunTimeout);

// The range proposed for one task: from the start of its existing range, or
// from the commit that introduced its ID, up to HEAD.
EvidenceAvailability find_evidence_start(const GitAnswer& head,
                                         const std::unordered_map<std::string, std::string>& introductions,
                                         const std::unordered_map<std::string, std::optional<std::string>>& resolved,
                                         const std::string& stable_id, const std::optional<std::string>& existing);

// ---- end of git evidence ------------------------------------------------------

// ---- Board of one task source ---------------------------------------------------

struct BoardColumn {
  std::string id;
  std::string name;
  bool done = false;  // the column's type is exactly "done"
  std::string source_path;
  bool operator==(const BoardColumn&) const = default;
};

struct BoardTask {
  std::optional<std::string> id;
  std::string body;
  bool completed = false;
  std::optional<std::string> column;
  std::uint64_t indent_level = 0;
  std::optional<std::string> parent_id;
  std::optional<std::string> due;  // the last due token, as written
  std::optional<std::uint8_t> priority;  // the last priority token
  std::vector<std::string> tags;
  std::optional<std::uint8_t> progress;  // the first progress token
  std::optional<std::string> failed_on;  // the first failed token
  std::optional<std::string> note;
  std::optional<std::string> evidence;  // the first evidence token as "from..to"
  EvidenceAvailability evidence_availability;
  std::string source_path;
  bool operator==(const BoardTask&) const = default;
};

struct TodayLists {
  std::vector<BoardTask> overdue;
  std::vector<BoardTask> today;
  std::vector<BoardTask> upcoming;
  std::vector<BoardTask> next;
  bool operator==(const TodayLists&) const = default;
};

// The board of one source; source paths are filled in when boards are merged.
struct SourceBoard {
  std::vector<BoardColumn> columns;
  std::vector<BoardTask> tasks;
  TodayLists today;
  bool strict = false;
};

// True when `a` goes strictly before `b`: priority (none last), due date
// ("9999-99-99" when none or impossible), progress first, then body bytes.
bool compare_tasks(const BoardTask& a, const BoardTask& b);

// Orders the today lists. Shared by every copy of a CoreService; no state.
class Ranker {
 public:
  virtual ~Ranker() = default;
  virtual std::string_view debug_name() const = 0;
  virtual void rank(std::vector<BoardTask>& tasks) const = 0;
};

// A stable sort by compare_tasks.
class DefaultRanker final : public Ranker {
 public:
  std::string_view debug_name() const override { return "DefaultRanker"; }
  void rank(std::vector<BoardTask>& tasks) const override;
};

// Git facts about the history of the one task file it is bound to, kept
// between that file's board builds. A build of another file, or opening a
// project, starts it afresh: a fact cached once can go stale later (a start
// that named no commit may name one now), and only a reset asks again.
struct BoardCache {
  std::optional<std::filesystem::path> cached_path;
  std::optional<std::string> head;  // HEAD up to which stable_id_commits is complete
  std::unordered_map<std::string, std::string> stable_id_commits;
  std::unordered_map<std::string, std::optional<std::string>> evidence_start_commits;
  // git's HEAD failure in the bound file's folder, while no repository could
  // have appeared above it: such a folder asks git once per binding.
  std::optional<std::string> outside_git;
  // Task file -> the HEAD at which its history search timed out. Not run
  // again for that file until HEAD moves; a reset of the maps keeps it.
  std::map<std::filesystem::path, std::string> timed_out_searches;
};

// What git said that stays true while what it depends on stays put: a
// file's whole history up to a HEAD, and the answer for folders that lie in
// no repository. A board build bound afresh takes them instead of asking
// git again; opening a project starts them afresh, like the cache.
struct RepositoryFacts {
  static constexpr std::size_t kMaxWalks = 4096;  // then all are dropped
  // Task file -> the HEAD walked to and the IDs its whole history introduces.
  std::map<std::filesystem::path, std::pair<std::string, Introductions>> walks;
  // Where git's search for a repository ends (a mount point, or empty for
  // the root) -> git's HEAD failure in a folder whose search ends there.
  std::map<std::filesystem::path, std::string> outside;
};

struct SharedBoardCache {
  static constexpr std::size_t kMaxTimedOut = 1024;  // then all are dropped
  static constexpr std::size_t kMaxMergeFree = 1024;
  std::mutex mutex;
  BoardCache board;
  RepositoryFacts facts;
  // Commits whose history holds no merge: a fact of the commit itself.
  std::set<std::string> merge_free;
};

// What prepare_boards found for one round of board builds that follow
// straight away; HEAD may move after it, so nothing of it is kept longer.
struct KnownHeads {
  // Task-file folder -> its HEAD answer.
  std::map<std::filesystem::path, GitAnswer> heads;
  // Task file -> the HEAD walked to and the IDs its whole history introduces.
  std::map<std::filesystem::path, std::pair<std::string, Introductions>> walked;
  // Task file -> the evidence starts of its repository's files, resolved once.
  std::map<std::filesystem::path,
           std::shared_ptr<const std::unordered_map<std::string, std::optional<std::string>>>>
      starts;
};

// What board work needs to reach one task file. Copies share the clock, the
// ranker and the cache.
struct CoreService {
  std::optional<std::filesystem::path> current_path;
  std::chrono::nanoseconds lock_timeout{0};
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<const Ranker> ranker;
  std::shared_ptr<SharedBoardCache> cache;
  std::chrono::milliseconds git_timeout = kGitRunTimeout;
  // Set by prepare_boards for one round of board builds; HEAD may move after it.
  std::shared_ptr<const KnownHeads> known_heads;
};
using TaskFileContext = CoreService;

// No path, the given time-out and clock, a DefaultRanker, an empty cache.
CoreService core_service_new(std::chrono::nanoseconds lock_timeout, std::shared_ptr<const Clock> clock);

// Empties the cache that the service shares with its copies.
void reset_board_cache(const CoreService& service);

// The board of the task file at the service's current path. Fails only with
// "no project is open" or a projection error; git problems show as
// unavailable evidence.
Result<SourceBoard> build_board_snapshot(const CoreService& service, const parse::TaskFile& file);
// build_board_snapshot as a check: fails as it would, without the board and
// without git, which never makes a build fail.
Result<void> check_board_snapshot(const CoreService& service, const parse::TaskFile& file);

// Readies the boards of several task files built one after another: one
// HEAD lookup per repository, one answer for the folders outside any whose
// search for one ends at the same place, each file's history walk known for
// its HEAD or one walk shared by a repository's files where that gives each
// file's own answers, and one lookup of every evidence start per repository.
// What it cannot share is left to each board build.
// The result goes into the service's `known_heads` for the builds that follow
// straight away.
using BoardSource = std::pair<std::filesystem::path, const parse::TaskFile*>;
std::shared_ptr<const KnownHeads> prepare_boards(const CoreService& service, const std::vector<BoardSource>& sources);

// The same for `source_path`, on a copy of the service.
Result<SourceBoard> snapshot_source(CoreService service, const std::filesystem::path& source_path,
                                    const parse::TaskFile& file);

// ---- end of board ----------------------------------------------------------------

// ---- Board intents ------------------------------------------------------------
// One change of one task made on the board, applied as one checked, minimal
// edit of the task file under its advisory lock.

enum class PriorityScope : std::uint8_t { Task, Subtree };

// Where a moved task goes in its destination column.
struct MoveTarget {
  struct ColumnStart {
    bool operator==(const ColumnStart&) const = default;
  };
  struct ColumnEnd {
    bool operator==(const ColumnEnd&) const = default;
  };
  struct Before {
    std::string task_id;
    bool operator==(const Before&) const = default;
  };
  struct After {
    std::string task_id;
    bool operator==(const After&) const = default;
  };
  std::variant<ColumnStart, ColumnEnd, Before, After> where;
  bool operator==(const MoveTarget&) const = default;
};

struct DesktopIntent {
  struct AddTask {
    std::string body;
    std::optional<std::string> column;
    bool operator==(const AddTask&) const = default;
  };
  struct SetCompleted {
    std::string id;
    bool completed = false;
    std::optional<std::string> note;
    std::optional<EvidenceRange> evidence;
    bool operator==(const SetCompleted&) const = default;
  };
  struct SetPartial {
    std::string id;
    std::uint8_t percent = 0;
    std::string note;
    bool operator==(const SetPartial&) const = default;
  };
  struct SetFailed {
    std::string id;
    std::string note;
    bool operator==(const SetFailed&) const = default;
  };
  struct SetBody {
    std::string id;
    std::string body;
    bool operator==(const SetBody&) const = default;
  };
  struct SetPriority {
    std::string id;
    std::optional<std::uint8_t> priority;  // none clears
    PriorityScope scope = PriorityScope::Task;
    bool operator==(const SetPriority&) const = default;
  };
  struct MoveTask {
    std::string id;
    std::string column;
    MoveTarget target;
    std::optional<std::string> note;
    std::optional<EvidenceRange> evidence;
    bool operator==(const MoveTask&) const = default;
  };
  std::variant<AddTask, SetCompleted, SetPartial, SetFailed, SetBody, SetPriority, MoveTask> change;
  bool operator==(const DesktopIntent&) const = default;
};

// The history operation name of an intent ("board-add", "board-done", ...).
std::string_view intent_operation_name(const DesktopIntent& intent);

// The task file as read back after the write and, for add_task, the new ID.
struct AppliedIntent {
  parse::TaskFile file;
  std::optional<std::string> new_id;
};

// Lock, read, rules, trial edit, optimistic check, restore point, write, read
// back, unlock. A text that would not change is neither recorded nor written.
Result<AppliedIntent> apply_intent_to_source(const TaskFileContext& context, const DesktopIntent& intent);

// apply_intent_to_source, then the board of the read-back file.
Result<SourceBoard> apply_intent_and_snapshot(const TaskFileContext& context, const DesktopIntent& intent);

// Adds a task and gives its new stable ID. A text typed by the person must
// read back whole as the task's body; one the program made (an agent
// session's title) need not.
enum class AddedText : std::uint8_t { Typed, Made };
Result<std::string> add_task_returning_id(const TaskFileContext& context, const std::string& body,
                                          const std::optional<std::string>& column,
                                          AddedText text = AddedText::Typed);

// Adds a task under a stable ID the caller chose, once: a file that already
// holds a task of that ID is left as it is. A retry of an interrupted action
// so finds its task instead of adding a second one.
// The new task's text passes the same checks as in add_task_returning_id.
Result<std::string> add_task_once(const TaskFileContext& context, const std::string& body,
                                  const std::optional<std::string>& column, const std::string& id,
                                  AddedText text = AddedText::Typed);

// The same with the ID chosen under the file's lock, from the file as read
// there, so that writers of one file choosing for one purpose agree. An ID
// with `add` false is the answer whether or not the file holds its task.
struct OnceTaskId {
  std::string id;
  bool add = true;
};
using ChooseOnceTaskId = std::function<Result<OnceTaskId>(const parse::TaskFile&)>;
Result<std::string> add_task_once(const TaskFileContext& context, const std::string& body,
                                  const std::optional<std::string>& column, const ChooseOnceTaskId& choose,
                                  AddedText text = AddedText::Typed);

// The placement of a moved task; a neighbour must be in the destination column.
Result<write::Placement> check_move_target(const std::vector<parse::Task>& tasks, const std::string& column,
                                           const MoveTarget& target);

Result<std::vector<write::EditOp>> set_priority_tokens(const parse::TaskFile& file, const std::string& id,
                                                       const std::optional<std::uint8_t>& priority,
                                                       PriorityScope scope);

// Open, with a progress or a failed token.
bool has_partial_or_failed_state(const parse::Task& task);

// The re-parsed task kept its ID and token count and shows exactly the new body.
bool body_reads_back(const parse::Task& before, std::string_view new_body, const parse::Task& after);

// ---- end of board intents --------------------------------------------------------

}  // namespace mirl::desktop
