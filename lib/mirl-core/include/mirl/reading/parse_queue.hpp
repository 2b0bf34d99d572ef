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

// A re-parse of a row whose address is no web address (a local import, a
// note): refused, the row unchanged, its stored text being all there is.
inline constexpr std::string_view kNotRefetchable = "这条内容没有网页地址，无法重新解析；正文已保存在本地";

// An http or https address: the only kind a re-parse can fetch.
bool is_refetchable_url(std::string_view url);

// Every 'pending' row with a web address, oldest first.
Result<std::vector<std::string>> list_pending_ids(const ReadingStore& store);

// Failed rows with a web address and fewer than three attempts whose retry
// time is none or not later than now, oldest first, at most `limit`.
Result<std::vector<std::string>> list_retryable_failed_ids(const ReadingStore& store, std::uint32_t limit);

// Back to 'pending' for a due retry; the attempt count is kept.
// kNotRefetchable, the row unchanged, when its address cannot be fetched.
Result<void> requeue_failed(const ReadingStore& store, std::string_view id);

// Back to 'pending' with the attempt count cleared: the user's retry.
// kNotRefetchable, the row unchanged, when its address cannot be fetched.
Result<void> reset_parse(const ReadingStore& store, std::string_view id);

// 'failed' with the message, one more attempt and the next automatic try.
Result<void> record_parse_failure(const ReadingStore& store, std::string_view id, std::string_view message);

// Fetches the row's URL again and replaces its content; no connection is held
// during the fetch and the image downloads. kNotRefetchable, nothing fetched
// and the row unchanged, when its address is no web address.
Result<ReadingArticleDetail> refetch_article(const ReadingStore& store, std::string_view id);

}  // namespace mirl::reading
