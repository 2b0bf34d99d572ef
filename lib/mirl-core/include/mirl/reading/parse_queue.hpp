#pragma once
// The parse queue: the parse columns of each article row, the automatic retry
// schedule, the queries that pick the rows to work on, and the re-fetch that
// fills a row from its URL again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/reading/store.hpp"

namespace mirl::reading {

// Failures after which no automatic retry is scheduled.
inline constexpr std::int64_t kMaxAutomaticParseAttempts = 3;
inline constexpr std::int64_t kFirstRetryDelayMs = 60'000;
inline constexpr std::int64_t kSecondRetryDelayMs = 300'000;

// Every 'pending' row, oldest first.
Result<std::vector<std::string>> list_pending_ids(const ReadingStore& store);

// Failed rows with fewer than three attempts whose retry time is none or not
// later than now, oldest first, at most `limit`.
Result<std::vector<std::string>> list_retryable_failed_ids(const ReadingStore& store, std::uint32_t limit);

// Back to 'pending' for a due retry; the attempt count is kept.
Result<void> requeue_failed(const ReadingStore& store, std::string_view id);

// Back to 'pending' with the attempt count cleared: the user's retry.
Result<void> reset_parse(const ReadingStore& store, std::string_view id);

// 'failed' with the message, one more attempt and the next automatic try.
Result<void> record_parse_failure(const ReadingStore& store, std::string_view id, std::string_view message);

// Fetches the row's URL again and replaces its content; no connection is held
// during the fetch and the image downloads.
Result<ReadingArticleDetail> refetch_article(const ReadingStore& store, std::string_view id);

}  // namespace mirl::reading
