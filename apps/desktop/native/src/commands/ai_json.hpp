#pragma once
// JSON forms of the agent feed's results.

#include <expected>
#include <string>

#include "ai_tasks.hpp"
#include "commands/dispatcher.hpp"
#include "mirl/ai_feed.hpp"
#include "mirl/json.hpp"
#include "project_service.hpp"

namespace mirl::desktop::commands {

// Every key always written, except "action", "params" and "params_digest",
// which are left out when absent.
void serialize_ai_record(json::Writer& w, const ai::AiRecord& r);
// {"records":[...],"connected":...}
void serialize_ai_feed_listing(json::Writer& w, const AiFeedListing& listing);
// {"task_id":...,"record":...,"snapshot":CommandValue}
void serialize_ai_to_task_result(json::Writer& w, const AiToTaskResult& result);

Reply reply_with_ai_record(std::expected<ai::AiRecord, std::string> result);
Reply reply_with_task_record(std::expected<AiToTaskResult, std::string> result);

}  // namespace mirl::desktop::commands
