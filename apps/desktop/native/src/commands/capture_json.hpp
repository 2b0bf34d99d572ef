/*
 * Declares the writers that append capture results to an open JSON writer, and the reply functions
 * that build a whole answer from a result or pass on its error.
 */
#pragma once
// JSON forms of the quick captures' results.

#include <expected>
#include <string>

#include "ai_tasks.hpp"
#include "commands/dispatcher.hpp"
#include "mirl/json.hpp"
#include "reading/capture_service.hpp"

namespace mirl::desktop::commands {

// {"id":...,"created_at":...,"text":...}
void serialize_capture(json::Writer& w, const Capture& c);
void serialize_capture_list(json::Writer& w, const CaptureList& list);
// {"capture":...,"captures":[...]}
void serialize_capture_append_result(json::Writer& w, const Capture& capture, const CaptureList& list);
// {"status":"completed","task_id"} or {"status":"task_created_capture_retained","task_id","message"}
void serialize_triage_outcome(json::Writer& w, const TriageOutcome& outcome);
// {"result":...,"snapshot":...,"captures":...}, where the last two are objects with their own
// status.
void serialize_triage_result(json::Writer& w, const CaptureTriageResult& result);
// {"migrated":...,"archived_to":...}
void serialize_inbox_migration(json::Writer& w, const InboxMigration& m);

// On success the reply is a bare array, not an object.
Reply reply_with_capture_list(std::expected<CaptureList, std::string> result);
Reply reply_with_triage_result(std::expected<CaptureTriageResult, std::string> result);

}  // namespace mirl::desktop::commands
