#pragma once
// Quick notes: rows of kind 'note' whose Markdown is rendered when written,
// so they need no fetching or parsing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::reading {

// Text taken into the library (a note, an imported file, a browser page).
inline constexpr std::size_t kMaxImportedTextBytes = 25'165'824;

// A blank title is ignored; a given one replaces the rendered title.
Result<ReadingArticleDetail> append_note(const ReadingStore& store, std::string_view text,
                                         const std::optional<std::string>& title = std::nullopt);

// The same for a record carried in from elsewhere (a note of the legacy
// inbox), at most once: `key` names the record, and the mark that it was
// carried is written in the one transaction that writes the note, so a run
// cut short anywhere and run again never adds it twice. No value when the
// record was carried before (even if its note was removed since).
Result<std::optional<ReadingArticleDetail>> append_note_once(const ReadingStore& store, std::string_view text,
                                                             std::string_view key);

// Replaces the text and everything derived from it, the title included.
Result<ReadingArticleDetail> update_note(const ReadingStore& store, std::string_view id, std::string_view text);

// Every note, newest first, triaged ones included.
Result<std::vector<ReadingArticleDetail>> list_note_details(const ReadingStore& store);

// Marks the note as sorted into the board: saved_reason "triaged → <label>".
Result<void> triage_note(const ReadingStore& store, std::string_view id, std::string_view label);

// Keeps with the note the stable ID of the task it is about to become
// (saved_reason "triaging <task_id>"); the note stays unsorted. The ID is
// kept too after the note is marked as sorted.
Result<void> mark_note_triage_pending(const ReadingStore& store, std::string_view id, std::string_view task_id);

// Where the triage of a note stands: not sorted, with the task ID kept while
// its task is being written; or sorted, with the task it became when known
// (a note sorted before IDs were kept has none).
struct NoteTriage {
  bool sorted = false;
  std::optional<std::string> task_id;
};
Result<NoteTriage> note_triage(const ReadingStore& store, std::string_view id);

}  // namespace mirl::reading
