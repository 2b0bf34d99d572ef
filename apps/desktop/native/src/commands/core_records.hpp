#pragma once
// Stand-ins for the board records of the core that the command layer reads
// and writes. They mirror the core's records field for field so the readers
// and writers switch to the core's types by replacing this header with
// using-declarations once those land.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirl::desktop::commands {

// ---- Intents -------------------------------------------------------------------------

struct EvidenceRange {
  std::string from;
  std::string to;
  bool operator==(const EvidenceRange&) const = default;
};

enum class PriorityScope : std::uint8_t { Task, Subtree };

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
    std::optional<std::uint8_t> priority;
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

// ---- Column set-up ---------------------------------------------------------------

struct ColumnHeadingSelection {
  std::string name;
  bool done = false;
  bool operator==(const ColumnHeadingSelection&) const = default;
};

struct ColumnSetupSelection {
  struct Defaults {
    bool operator==(const Defaults&) const = default;
  };
  struct DefaultsAndStart {
    std::string task_id;
    bool operator==(const DefaultsAndStart&) const = default;
  };
  struct Existing {
    std::vector<ColumnHeadingSelection> headings;
    bool operator==(const Existing&) const = default;
  };
  std::variant<Defaults, DefaultsAndStart, Existing> mode;
  bool operator==(const ColumnSetupSelection&) const = default;
};

// ---- Board -----------------------------------------------------------------------

enum class CompletionPolicy : std::uint8_t { Normal, Strict };

struct EvidenceAvailability {
  enum class Status : std::uint8_t { Available, Unavailable };
  Status status = Status::Unavailable;
  std::string from;    // Available
  std::string to;      // Available
  std::string reason;  // Unavailable

  static EvidenceAvailability available(std::string from, std::string to) {
    return {Status::Available, std::move(from), std::move(to), {}};
  }
  static EvidenceAvailability unavailable(std::string reason) {
    return {Status::Unavailable, {}, {}, std::move(reason)};
  }
};

struct BoardColumn {
  std::string id;
  std::string name;
  bool done = false;
  std::string source_path;
};

struct BoardTask {
  std::optional<std::string> id;
  std::string body;
  bool completed = false;
  std::optional<std::string> column;
  std::uint64_t indent_level = 0;
  std::optional<std::string> parent_id;
  std::optional<std::string> due;
  std::optional<std::uint8_t> priority;
  std::vector<std::string> tags;
  std::optional<std::uint8_t> progress;
  std::optional<std::string> failed_on;
  std::optional<std::string> note;
  std::optional<std::string> evidence;
  EvidenceAvailability evidence_availability;
  std::string source_path;
};

struct TodayLists {
  std::vector<BoardTask> overdue;
  std::vector<BoardTask> today;
  std::vector<BoardTask> upcoming;
  std::vector<BoardTask> next;
};

struct TaskSource {
  std::string path;
  bool managed = false;  // "managed" or "unmanaged"
  bool writable = false;
  std::string preview;
  bool preview_truncated = false;
  std::uint64_t loose_candidates = 0;
  bool loose = false;
  std::optional<std::string> error;
  std::string revision;
  std::uint64_t task_count = 0;
  CompletionPolicy completion_policy = CompletionPolicy::Normal;
};

struct Snapshot {
  std::string project_path;
  std::string revision;
  CompletionPolicy completion_policy = CompletionPolicy::Normal;
  std::vector<BoardColumn> columns;
  std::vector<BoardTask> tasks;
  TodayLists today;
  std::vector<TaskSource> sources;
  std::optional<std::string> selected_source;
  std::vector<std::string> warnings;
};

// ---- Diffs and proposals --------------------------------------------------------------

enum class DiffKind : std::uint8_t { Context, Added, Removed };

struct DiffLine {
  std::optional<std::uint64_t> left_line;
  std::optional<std::uint64_t> right_line;
  DiffKind kind = DiffKind::Context;
  std::string text;
};

struct TextDiff {
  std::vector<DiffLine> hunks;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
};

struct RewriteProposal {
  TextDiff diff;
  std::string proposed;
  std::string base_hash;
};

}  // namespace mirl::desktop::commands
