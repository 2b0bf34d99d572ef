/*
 * Answers at once and parses later: quick add, retry and resume hand article ids to
 * spawn_background_parse, which queues a job for each on the shared executor. The job refetches
 * the article, records a failure in the library and then sends the outcome as an event, so the
 * result of a parse reaches the front end by that event and not by the command's answer. Each job
 * holds its own store handle and desktop handle, since it may outlive the command that queued it.
 */
#include "reading/queue_commands.hpp"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/exception_text.hpp"
#include "lib/startup.hpp"
#include "mirl/json.hpp"
#include "mirl/reading/add.hpp"
#include "mirl/reading/parse_queue.hpp"
#include "reading/async_commands.hpp"
#include "reading/export_command.hpp"
#include "reading/parse_executor.hpp"

namespace mirl::desktop::reading_jobs {

namespace {

// One write per line, so lines of parallel jobs do not interleave.
void error_line(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

}  // namespace

std::string serialize_parse_outcome(const ParseOutcome& outcome) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id").string(outcome.id);
  w.key("status").string(outcome.status);
  w.key("error").optional_string(outcome.error);
  w.end_object();
  return out;
}

// A returned error and a std::exception both end as one message, so the error line, the library's
// record and the event give the same reason.
ParseOutcome background_parse_job(const reading::ReadingStore& store, const std::string& id) {
  std::string message;
  try {
    // Inside the try, so a std::exception thrown here also counts as a failed parse.
    probe_job("background_parse", store);
    auto done = reading::refetch_article(store, id);
    if (done) return ParseOutcome{id, "ok", std::nullopt};
    message = fmt_core_error(done.error());
  } catch (const std::exception& e) {
    message = commands::exception_text(e);
  }
  error_line(fmt::format("reading parse failed: {}: {}\n", id, message));
  // Its own failure (the row gone, say) leaves only the line and the event.
  (void)reading::record_parse_failure(store, id, message);
  return ParseOutcome{id, "failed", std::move(message)};
}

void spawn_background_parse(const commands::DesktopHandle& handle, reading::ReadingStore store, std::string id) {
  // A separate copy, because submit takes the key by reference and would otherwise see the string
  // the lambda has just emptied by moving it.
  const std::string key = id;
  // A false from submit needs no handling: the job already queued or running for this id sends its
  // event for this request too, and the new work is dropped.
  ParseExecutor::shared().submit(key, [handle, store = std::move(store), id = std::move(id)] {
    const ParseOutcome outcome = background_parse_job(store, id);
    // Sent once the job has let go of the id: a parse asked for after the
    // event is a job of its own.
    return std::function<void()>([handle, outcome] { handle.emit(kParsedEvent, serialize_parse_outcome(outcome)); });
  });
}

std::expected<reading::ReadingArticle, std::string> run_reading_quick_add(
    const ReadingState& reading, const AuthState& auth, const commands::DesktopHandle& handle, std::string_view url,
    const std::optional<std::string>& proxy_base, const std::optional<std::string>& proxy_token) {
  // The parse runs with this same store, so the proxy settings of the request hold for it as well.
  auto store = reading_fetch_settings(reading, proxy_base, proxy_token, auth);
  if (!store) return std::unexpected(std::move(store.error()));
  auto added = reading::quick_add_article(*store, url);
  if (!added) return std::unexpected(fmt_core_error(added.error()));
  // A row found 'ok' or 'failed' is answered as it is.
  if (added->article.parse_status == "pending") spawn_background_parse(handle, std::move(*store), added->article.id);
  // Read before the job was queued, so a new article is answered as "pending" even if its parse is
  // already done.
  return std::move(added->article);
}

std::expected<reading::ReadingArticle, std::string> run_reading_retry_parse(
    const ReadingState& reading, const AuthState& auth, const commands::DesktopHandle& handle, std::string_view id,
    const std::optional<std::string>& proxy_base, const std::optional<std::string>& proxy_token) {
  auto store = reading_fetch_settings(reading, proxy_base, proxy_token, auth);
  if (!store) return std::unexpected(std::move(store.error()));
  // Reset before the read, so the answer shows the row after it, and before the spawn, so it
  // cannot undo what the new job writes.
  if (auto reset = reading::reset_parse(*store, id); !reset) return std::unexpected(fmt_core_error(reset.error()));
  auto detail = reading::get_article_detail(*store, id);
  if (!detail) return std::unexpected(fmt_core_error(detail.error()));
  spawn_background_parse(handle, std::move(*store), std::string(id));
  return std::move(detail->article);
}

std::expected<std::uint32_t, std::string> run_reading_resume_pending(const ReadingState& reading,
                                                                     const commands::DesktopHandle& handle) {
  if (!reading.store) return std::unexpected(std::string(kReadingUnavailable));
  // Unchanged: resumed parses fetch images without the image proxy.
  const reading::ReadingStore store = *reading.store;
  auto pending = reading::list_pending_ids(store);
  if (!pending) return std::unexpected(fmt_core_error(pending.error()));
  // Both lists are read before anything is requeued; otherwise a requeued id could turn up among
  // the pending ones too.
  auto failed = reading::list_retryable_failed_ids(store, kResumeFailedLimit);
  if (!failed) return std::unexpected(fmt_core_error(failed.error()));
  std::vector<std::string> ids = std::move(*pending);
  for (std::string& id : *failed) {
    // One row that cannot be requeued is logged and skipped, and the rest go on: 2 pending and 3
    // failed with one such error make 4 ids.
    if (auto requeued = reading::requeue_failed(store, id); !requeued) {
      error_line(fmt::format("reading retry mark failed: {}: {}\n", id, fmt_core_error(requeued.error())));
      continue;
    }
    ids.push_back(std::move(id));
  }
  for (std::string& id : ids) spawn_background_parse(handle, store, id);
  // Counts the ids handed over, including any whose job was already queued or running.
  return static_cast<std::uint32_t>(ids.size());
}

}  // namespace mirl::desktop::reading_jobs
