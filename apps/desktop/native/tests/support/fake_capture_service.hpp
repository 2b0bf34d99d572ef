#pragma once
// An in-memory capture library with switches that make its steps fail.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reading/capture_service.hpp"

namespace mirl::desktop::testing {

class FakeCaptureService : public CaptureService {
 public:
  struct Stored {
    Capture capture;
    std::optional<std::string> triaged;  // the label
    std::optional<std::string> pending;  // the task ID kept before the write, and after the mark
  };

  std::vector<Stored> notes;  // oldest first
  std::optional<std::string> fail_list;
  std::optional<std::string> fail_mark;
  int mark_calls = 0;
  std::function<void()> before_mark;  // called first when a capture is marked
  bool has_inbox = false;

  std::expected<CaptureList, std::string> run_capture_list(ReadingState& state) override;
  std::expected<CaptureAppend, std::string> run_capture_append(ReadingState& state, std::string_view text) override;
  std::expected<CaptureList, std::string> run_capture_delete(ReadingState& state, std::string_view id) override;
  std::expected<std::string, std::string> read_capture(ReadingState& state, std::string_view id) override;
  std::expected<void, std::string> mark_capture_triaged(ReadingState& state, std::string_view id,
                                                        std::string_view label) override;
  std::expected<CaptureTriageState, std::string> triage_state(ReadingState& state, std::string_view id) override;
  std::expected<void, std::string> mark_triage_pending(ReadingState& state, std::string_view id,
                                                       std::string_view task_id) override;
  std::expected<InboxMigration, std::string> run_capture_migrate_inbox(ReadingState& state) override;

  const Stored* find(std::string_view id) const;

 private:
  int next_ = 1;
};

}  // namespace mirl::desktop::testing
