#pragma once
// The records a synchronisation run reports in, their JSON and the events
// that carry them.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/desktop_handle.hpp"
#include "mirl/json.hpp"
#include "mirl/reading/records.hpp"

namespace mirl::desktop::sync {

inline constexpr std::string_view kSyncProgressEvent = "reading://sync-progress";
inline constexpr std::string_view kSyncStartEvent = "reading://sync-start";
inline constexpr std::string_view kSyncedEvent = "reading://synced";
inline constexpr std::string_view kSyncErrorEvent = "reading://sync-error";

struct SyncReport {
  std::uint64_t pulled = 0;
  std::uint64_t pushed = 0;
  bool skipped = false;
  bool cancelled = false;
  std::vector<std::string> errors;

  bool operator==(const SyncReport&) const = default;
};

struct SyncProgress {
  std::string stage;  // "reconcile", "push", "pull" or "done"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string label;
};

// {"pulled":…,"pushed":…,"skipped":…,"cancelled":…,"errors":[…]}
std::string serialize_sync_report(const SyncReport& report);
// {"stage":…,"done":…,"total":…,"label":…}
std::string serialize_sync_progress(const SyncProgress& progress);

// "reading://sync-progress" with the progress; sending cannot fail.
void emit_sync_progress(const commands::DesktopHandle& handle, const SyncProgress& progress);
// The run's last progress ("done"), sent the same way.
void report_sync_progress(const commands::DesktopHandle& handle, const SyncProgress& progress);

// The five context texts: saved_reason, focus_questions, revisit_condition,
// personal_notes, revisit_type.
json::Value link_context_json(const reading::ReadingContext& context);

// The body of POST {base}/links, every object's keys in byte order:
// {"context":{"focus_questions":…,…,"saved_reason":…},"url":…}.
json::Value push_link_body(const std::string& url, const reading::ReadingContext& context);

}  // namespace mirl::desktop::sync
