#pragma once
// The records the command layer reads and writes: the core's where they
// exist; the intent records mirror the core's records field for field until
// the board-write code lands, then become using-declarations too.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mirl/column_setup.hpp"
#include "mirl/desktop.hpp"
#include "mirl/history.hpp"
#include "mirl/loading.hpp"
#include "mirl/parse.hpp"
#include "mirl/project.hpp"

namespace mirl::desktop::commands {

// ---- Intents -------------------------------------------------------------------------

using desktop::EvidenceRange;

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

using column_setup::ColumnHeadingSelection;
using column_setup::ColumnSetupMode;
using column_setup::ColumnSetupSelection;

// ---- Board -----------------------------------------------------------------------

using desktop::BoardColumn;
using desktop::BoardTask;
using desktop::EvidenceAvailability;
using desktop::TodayLists;
using parse::CompletionPolicy;
using project::TaskSource;

using desktop::Snapshot;

// ---- Diffs and proposals --------------------------------------------------------------

using history::DiffHunk;
using history::DiffKind;
using history::TextDiff;

struct RewriteProposal {
  TextDiff diff;
  std::string proposed;
  std::string base_hash;
};

}  // namespace mirl::desktop::commands
