/*
 * Brings the core's record types into the command namespace under their own names, so readers,
 * handlers and serializers share the core's types without converting between copies. The one
 * struct defined here joins a diff with the text it leads to.
 */
#pragma once
// The records the command layer reads and writes: the core's own.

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

using desktop::DesktopIntent;
using desktop::EvidenceRange;
using desktop::MoveTarget;
using desktop::PriorityScope;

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

// The answer to a history preview, and the optional "rewrite" part of a repository scan. The
// apply_rewrite command takes arguments named like the last two members.
struct RewriteProposal {
  TextDiff diff;
  std::string proposed;
  std::string base_hash;
};

}  // namespace mirl::desktop::commands
