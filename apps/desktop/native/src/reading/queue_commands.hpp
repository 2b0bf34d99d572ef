#pragma once
// The parse queue's commands: quick add and retry answer at once and leave
// the page to a background parse; resume restarts what the library still
// holds pending or due. A parse's outcome leaves as "reading://parsed".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/desktop_handle.hpp"
#include "lib/states.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::desktop::reading_jobs {

inline constexpr std::string_view kParsedEvent = "reading://parsed";
// Failed rows a resume takes at most.
inline constexpr std::uint32_t kResumeFailedLimit = 3;

struct ParseOutcome {
  std::string id;
  std::string status;  // "ok" or "failed"
  std::optional<std::string> error;
  bool operator==(const ParseOutcome&) const = default;
};

// {"id","status","error"} in that order; error null when absent.
std::string serialize_parse_outcome(const ParseOutcome& outcome);

std::expected<reading::ReadingArticle, std::string> run_reading_quick_add(
    const ReadingState& reading, const AuthState& auth, const commands::DesktopHandle& handle, std::string_view url,
    const std::optional<std::string>& proxy_base, const std::optional<std::string>& proxy_token);

std::expected<reading::ReadingArticle, std::string> run_reading_retry_parse(
    const ReadingState& reading, const AuthState& auth, const commands::DesktopHandle& handle, std::string_view id,
    const std::optional<std::string>& proxy_base, const std::optional<std::string>& proxy_token);

// The number of parses handed over (pending oldest first, then up to three
// due failed ones).
std::expected<std::uint32_t, std::string> run_reading_resume_pending(const ReadingState& reading,
                                                                     const commands::DesktopHandle& handle);

// Queues the parse on the parse executor and returns at once; an id whose
// parse is queued or running already gets no second one.
void spawn_background_parse(const commands::DesktopHandle& handle, reading::ReadingStore store, std::string id);

// The parse itself: re-fetch, and on failure the standard-error line and the
// recorded failure. The event is the caller's.
ParseOutcome background_parse_job(const reading::ReadingStore& store, const std::string& id);

}  // namespace mirl::desktop::reading_jobs
