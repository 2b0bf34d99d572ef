/*
 * Keeps captures in a vector and answers the service's calls from it, ignoring the reading state.
 * Appending puts a note at the end, listing walks backwards over those without a triage label, and
 * marking sets the label that takes a note off the list. The failure switches are read at the
 * moment of the call, so a test can set them between steps.
 */
#include "support/fake_capture_service.hpp"

#include <algorithm>

namespace mirl::desktop::testing {

std::expected<CaptureTriageState, std::string> FakeCaptureService::triage_state(ReadingState&, std::string_view id) {
  const Stored* s = find(id);
  if (!s) return std::unexpected("阅读记录不存在: " + std::string(id));
  return CaptureTriageState{s->triaged.has_value(), s->pending};
}

std::expected<void, std::string> FakeCaptureService::mark_triage_pending(ReadingState&, std::string_view id,
                                                                         std::string_view task_id) {
  for (auto& n : notes) {
    if (n.capture.id == id) {
      n.pending = std::string(task_id);
      return {};
    }
  }
  return std::unexpected("阅读记录不存在: " + std::string(id));
}

// The pointer leads into `notes` and holds only until that vector changes.
const FakeCaptureService::Stored* FakeCaptureService::find(std::string_view id) const {
  for (const auto& n : notes) {
    if (n.capture.id == id) return &n;
  }
  return nullptr;
}

// Untriaged notes, newest first, as the library lists them.
std::expected<CaptureList, std::string> FakeCaptureService::run_capture_list(ReadingState&) {
  if (fail_list) return std::unexpected(*fail_list);
  CaptureList out;
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    if (!it->triaged) out.push_back(it->capture);
  }
  return out;
}

std::expected<CaptureAppend, std::string> FakeCaptureService::run_capture_append(ReadingState& state,
                                                                                 std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("随记内容为空"));
  // Numbers are not reused after a delete, so IDs stay unique. The time uses only the last digit:
  // note-9 ends in :09 and note-10 in :00, so order comes from the position in `notes`, not from
  // the time.
  const int n = next_++;
  Capture c{"note-" + std::to_string(n), "2026-12-16T07:00:0" + std::to_string(n % 10) + "+00:00", std::string(text)};
  notes.push_back(Stored{c, std::nullopt, std::nullopt});
  // With `fail_list` set the note is still stored; the failure travels inside the result, beside
  // the new capture.
  return CaptureAppend{c, run_capture_list(state)};
}

std::expected<CaptureList, std::string> FakeCaptureService::run_capture_delete(ReadingState& state,
                                                                               std::string_view id) {
  auto it = std::find_if(notes.begin(), notes.end(), [&](const Stored& s) { return s.capture.id == id; });
  if (it == notes.end()) return std::unexpected("阅读记录不存在: " + std::string(id));
  // The note is gone before the list is made, so an error from `fail_list` does not undo the
  // delete.
  notes.erase(it);
  return run_capture_list(state);
}

std::expected<std::string, std::string> FakeCaptureService::read_capture(ReadingState&, std::string_view id) {
  const Stored* s = find(id);
  if (!s) return std::unexpected("阅读记录不存在: " + std::string(id));
  return s->capture.text;
}

std::expected<void, std::string> FakeCaptureService::mark_capture_triaged(ReadingState&, std::string_view id,
                                                                          std::string_view label) {
  // Counted first, so failed attempts count too. The hook runs before `fail_mark` and the notes
  // are looked at, and may therefore change either.
  ++mark_calls;
  if (before_mark) before_mark();
  if (fail_mark) return std::unexpected(*fail_mark);
  for (auto& n : notes) {
    if (n.capture.id == id) {
      // The pending task ID is left as it was.
      n.triaged = std::string(label);
      return {};
    }
  }
  return std::unexpected("阅读记录不存在: " + std::string(id));
}

std::expected<InboxMigration, std::string> FakeCaptureService::run_capture_migrate_inbox(ReadingState&) {
  if (!has_inbox) return InboxMigration{0, ""};
  // Only the first call migrates anything; a second one returns 0 and an empty path.
  has_inbox = false;
  return InboxMigration{1, "/home/u/.mirl/inbox.md.migrated-20261216-070000"};
}

}  // namespace mirl::desktop::testing
