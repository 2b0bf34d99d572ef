#pragma once
// The capture service over the reading library: captures are its quick notes
// whose saved reason does not mark them triaged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mirl/clock.hpp"
#include "mirl/reading/records.hpp"
#include "reading/capture_service.hpp"

namespace mirl::desktop {

// "YYYY-MM-DDTHH:MM:SSZ" of Unix milliseconds, the milliseconds floored;
// "1970-01-01T00:00:00Z" outside the years 0000–9999.
std::string capture_time_text(std::int64_t unix_ms);
Capture capture_of(const reading::ReadingArticleDetail& note);

class LibraryCaptureService : public CaptureService {
 public:
  // The clock names the archived inbox.
  explicit LibraryCaptureService(std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());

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

  // Moves the inbox at `inbox` into the library and archives it beside itself.
  std::expected<InboxMigration, std::string> archive_inbox(ReadingState& state, const std::filesystem::path& inbox);

 private:
  std::shared_ptr<const Clock> clock_;
};

}  // namespace mirl::desktop
