#pragma once
// Quick captures: short notes of the capture sheet, kept as quick notes of the
// reading library. The command layer and the triage reach them only through
// this interface, so they can run over a fake library in tests.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/states.hpp"

namespace mirl::desktop {

struct Capture {
  std::string id;
  std::string created_at;  // RFC 3339
  std::string text;
  bool operator==(const Capture&) const = default;
};

// Newest first.
using CaptureList = std::vector<Capture>;

// A note that was stored, with the list read afterwards or the reason it
// could not be read: the note exists either way.
struct CaptureAppend {
  Capture capture;
  std::expected<CaptureList, std::string> captures;
};

struct CaptureTriageState {
  bool sorted = false;
  std::optional<std::string> task_id;
};

struct InboxMigration {
  std::uint64_t migrated = 0;
  std::string archived_to;  // empty when there was no inbox file
};

class CaptureService {
 public:
  virtual ~CaptureService() = default;

  virtual std::expected<CaptureList, std::string> run_capture_list(ReadingState& state) = 0;
  // "随记内容为空" for an empty text, "随记内容过大" for one too large.
  virtual std::expected<CaptureAppend, std::string> run_capture_append(ReadingState& state, std::string_view text) = 0;
  virtual std::expected<CaptureList, std::string> run_capture_delete(ReadingState& state, std::string_view id) = 0;
  // The capture's text.
  virtual std::expected<std::string, std::string> read_capture(ReadingState& state, std::string_view id) = 0;
  virtual std::expected<void, std::string> mark_capture_triaged(ReadingState& state, std::string_view id,
                                                                std::string_view label) = 0;
  // Whether the capture is marked as sorted, and the stable ID a triage
  // chose for its task and kept with it before writing the task.
  virtual std::expected<CaptureTriageState, std::string> triage_state(ReadingState& state, std::string_view id) = 0;
  virtual std::expected<void, std::string> mark_triage_pending(ReadingState& state, std::string_view id,
                                                               std::string_view task_id) = 0;
  virtual std::expected<InboxMigration, std::string> run_capture_migrate_inbox(ReadingState& state) = 0;
};

}  // namespace mirl::desktop
