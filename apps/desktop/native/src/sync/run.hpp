#pragma once
// One synchronisation run with the reading server: the server's list and the
// library's read, links and contexts pushed one by one, missing or empty
// articles pulled by up to four workers, progress sent as events. At most
// one run is active in the process; a second one is skipped, never queued.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/desktop_handle.hpp"
#include "mirl/http.hpp"
#include "mirl/reading/records.hpp"
#include "mirl/reading/store.hpp"
#include "sync/records.hpp"

namespace mirl::desktop::sync {

inline constexpr std::size_t kMaxPullWorkers = 4;
inline constexpr std::size_t kMaxReportedErrors = 5;
inline constexpr std::string_view kErrorsOmitted = "……（其余错误已省略）";

// The waits for the server: the response head, and separately its body.
struct SyncLimits {
  std::chrono::milliseconds head{30000};
  std::chrono::milliseconds body{30000};
};

// The base as requests use it: Unicode white space trimmed, a user name and
// password dropped, then every trailing "/" removed.
std::string normalise_base(std::string_view base);

// Sets the process-wide cancel flag; any time, also with no run.
void request_sync_cancel();
bool sync_cancel_requested();

// The report, or the text the run failed with.
std::expected<SyncReport, std::string> run_sync(const commands::DesktopHandle& handle,
                                                const reading::ReadingStore& store, std::string_view base,
                                                std::string_view token, const SyncLimits& limits = {});

// The same run for the live stream: its own library folder, and the outcome
// as events ("reading://sync-start", then "reading://synced" or
// "reading://sync-error").
void run_watch_sync(const commands::DesktopHandle& handle, std::string_view base, std::string_view token,
                    const SyncLimits& limits = {});

// What the pull workers share for one stage.
struct PullShared {
  const commands::DesktopHandle* handle = nullptr;
  const reading::ReadingStore* store = nullptr;
  const http::Client* client = nullptr;
  std::string base;   // trimmed, no trailing "/"
  std::string token;
  std::vector<const reading::ReadingArticle*> items;  // newest first
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> pulled{0};
  std::atomic<bool> cancelled{false};
  std::mutex errors_mutex;
  std::vector<std::string> errors;
};

// One pull thread: takes items until none is left or the cancel flag is set.
void pull_worker(PullShared& shared);

// "{base}/articles/{id}" with the id percent-encoded as one path segment;
// none for an id that no segment can carry ("", "." or "..").
std::optional<std::string> article_detail_url(std::string_view base, std::string_view id);

}  // namespace mirl::desktop::sync
