/*
 * Registers the reading commands that may take long and turns their results into JSON replies.
 * Most routes get a store handle, announce themselves to the test probe, run one store operation
 * and serialize the article detail it returns. The quick add, retry and resume routes hand their
 * work to the parse queue's functions instead, together with the call's handle. The probe is the
 * only state kept here, and a mutex guards it because jobs can run at the same time.
 */
#include "reading/async_commands.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "lib/startup.hpp"
#include "lib/states.hpp"
#include "mirl/reading/add.hpp"
#include "mirl/reading/notes.hpp"
#include "mirl/reading/parse_queue.hpp"
#include "reading/export_command.hpp"
#include "reading/queue_commands.hpp"
#include "reading/records_json.hpp"

namespace mirl::desktop::reading_jobs {

namespace {

using commands::Call;
using commands::Reply;
using commands::StateKind;

// Guards g_probe for both the setter and the jobs that read it.
std::mutex g_probe_mutex;
JobProbe g_probe;

// For store operations, whose error is still a CoreError and has to be formatted; article_reply
// takes results whose error is already text.
Reply detail_reply(const Result<reading::ReadingArticleDetail>& done) {
  if (!done) return std::unexpected(fmt_core_error(done.error()));
  std::string out;
  serialize_article_detail(out, *done);
  return out;
}

Reply article_reply(const std::expected<reading::ReadingArticle, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  std::string out;
  serialize_reading_article(out, *done);
  return out;
}

// The library's handle as it is: no image proxy.
std::expected<reading::ReadingStore, std::string> plain_store(const Call& call) {
  const auto& state = call.state<ReadingState>(StateKind::Reading);
  if (!state.store) return std::unexpected(std::string(reading_export::kReadingUnavailable));
  return *state.store;
}

// A spawned row: this already runs on the pool, and a throw answers the
// row's interruption prefix and its text.
template <class Op>
Reply plain_job(const Call& call, Op op) {
  // The store comes first: when it is unavailable, neither the probe nor the operation runs.
  auto store = plain_store(call);
  if (!store) return std::unexpected(std::move(store.error()));
  probe_job(call.command(), *store);
  return detail_reply(op(*store));
}

}  // namespace

void set_job_probe(JobProbe probe) {
  std::lock_guard lock(g_probe_mutex);
  g_probe = std::move(probe);
}

// The probe is copied under the lock and called after it is released. Calling it under the lock
// would make jobs wait for one another, and a probe that calls set_job_probe would lock the same
// mutex twice.
void probe_job(std::string_view job, const reading::ReadingStore& store) {
  JobProbe probe;
  {
    std::lock_guard lock(g_probe_mutex);
    probe = g_probe;
  }
  if (probe) probe(job, store);
}

void route_reading_job_commands(commands::Dispatcher& dispatcher) {
  // Does not go through plain_job, because its store is built from the image proxy options and the
  // auth state and is not the plain handle.
  dispatcher.route("reading_add", [](Call& call) -> Reply {
    auto store = reading_fetch_settings(call.state<ReadingState>(StateKind::Reading), call.opt_string("imageProxyBase"),
                                        call.opt_string("imageProxyToken"), call.state<AuthState>(StateKind::Auth));
    if (!store) return std::unexpected(std::move(store.error()));
    probe_job(call.command(), *store);
    return detail_reply(reading::add_article_from_url(*store, call.string("url")));
  });
  // The lambda reads its arguments from `call` by reference, which holds because plain_job runs it
  // before returning. They are read only once the store has been found.
  dispatcher.route("reading_refetch", [](Call& call) {
    return plain_job(call, [&](const reading::ReadingStore& s) { return reading::refetch_article(s, call.string("id")); });
  });
  dispatcher.route("reading_import_file", [](Call& call) {
    return plain_job(call,
                     [&](const reading::ReadingStore& s) { return reading::import_local_file(s, call.string("path")); });
  });
  dispatcher.route("reading_note_append", [](Call& call) {
    // The title always comes from the Markdown.
    return plain_job(call, [&](const reading::ReadingStore& s) {
      return reading::append_note(s, call.string("markdown"), std::nullopt);
    });
  });
  dispatcher.route("reading_import_browser", [](Call& call) {
    return plain_job(call, [&](const reading::ReadingStore& s) {
      return reading::import_browser_page(s, call.string("url"), call.string("html"));
    });
  });
  // Answers the article alone and not its detail, as the retry below does.
  dispatcher.route("reading_quick_add", [](Call& call) {
    return article_reply(run_reading_quick_add(call.state<ReadingState>(StateKind::Reading),
                                               call.state<AuthState>(StateKind::Auth), call.handle(), call.string("url"),
                                               call.opt_string("imageProxyBase"), call.opt_string("imageProxyToken")));
  });
  dispatcher.route("reading_retry_parse", [](Call& call) {
    return article_reply(run_reading_retry_parse(call.state<ReadingState>(StateKind::Reading),
                                                 call.state<AuthState>(StateKind::Auth), call.handle(), call.string("id"),
                                                 call.opt_string("imageProxyBase"), call.opt_string("imageProxyToken")));
  });
  dispatcher.route("reading_resume_pending", [](Call& call) -> Reply {
    auto started = run_reading_resume_pending(call.state<ReadingState>(StateKind::Reading), call.handle());
    if (!started) return std::unexpected(std::move(started.error()));
    // The count is written as a bare number, which is already valid JSON: 3 started jobs answer 3.
    return std::to_string(*started);
  });
}

}  // namespace mirl::desktop::reading_jobs
