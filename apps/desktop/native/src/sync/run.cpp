/*
 * Synchronises the local library with the reading server. run_sync takes the process-wide lock,
 * clears the cancel flag and hands over to locked_run, which compares both lists by url, pushes
 * what the server lacks and then lets worker threads pull what the library lacks. A failure before
 * the push stage ends the run with a text; later failures of single articles become lines in the
 * report. run_watch_sync wraps the same run and turns its outcome into events.
 */
#include "sync/run.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>
#include <unordered_map>
#include <utility>

#include "lib/startup.hpp"
#include "mirl/reading/pull.hpp"
#include "mirl/json.hpp"
#include "mirl/url.hpp"
#include "reading/records_json.hpp"
#include "sync/base_check.hpp"
#include "sync/client_text.hpp"
#include "sync/requests.hpp"
#include "util/text.hpp"

namespace mirl::desktop::sync {

namespace {

using reading::ReadingArticle;

// Shared by the command's runs and the stream's.
std::atomic<bool> g_sync_busy{false};
// Polled between articles only, so a request already under way is finished before a cancel takes
// effect.
std::atomic<bool> g_cancel{false};

// Tried, never waited for; released however the run ends.
class SyncLock {
 public:
  // exchange returns the former value: false means the lock was free and is now ours, true means
  // another run has it.
  SyncLock() : held_(!g_sync_busy.exchange(true)) {}
  ~SyncLock() {
    // A failed attempt must leave the flag alone, or a third run could start beside the active
    // one.
    if (held_) g_sync_busy.store(false);
  }
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

http::Request authorised(std::string method, std::string url, const std::string& token) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.push_back({"Authorization", "Bearer " + token});
  return r;
}

// Other statuses, 3xx included, go on to the body parser, which then decides whether the answer is
// usable.
bool is_refusal(int status) { return status >= 400 && status <= 599; }

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

SyncProgress progress(std::string_view stage, std::uint64_t done, std::uint64_t total, std::string label) {
  return SyncProgress{std::string(stage), done, total, std::move(label)};
}

// Called by several workers at once, hence the mutex around the shared list.
void add_pull_error(PullShared& s, std::string line) {
  std::lock_guard lock(s.errors_mutex);
  s.errors.push_back(std::move(line));
}

// The article for one pull item, or its failure line's text.
std::expected<reading::ReadingArticleDetail, std::string> fetch_detail(const PullShared& s, const ReadingArticle& a) {
  auto url = article_detail_url(s.base, a.id);
  if (!url) return std::unexpected(std::string(kBuilderError));
  http::Request request = authorised("GET", *url, s.token);
  // The same cap goes into the error text below, so the user is told 16 MiB here and not the 32
  // MiB of the list.
  request.body_cap = kDetailAnswerCap;
  auto response = s.client->send(request);
  if (!response) return std::unexpected(request_error_text(*url, response.error(), kDetailAnswerCap));
  if (is_refusal(response->status)) return std::unexpected(status_text(response->status));
  auto detail = parse_article_detail(response->body);
  if (!detail) return std::unexpected(std::string(kDecodeError));
  return std::move(*detail);
}

// Map by url: a later entry replaces an earlier one.
std::unordered_map<std::string_view, const ReadingArticle*> by_url(const std::vector<ReadingArticle>& list) {
  // Keys are views into the articles' urls and values point at the articles, so the list must
  // outlive the map and must not be changed meanwhile.
  std::unordered_map<std::string_view, const ReadingArticle*> map;
  map.reserve(list.size());
  for (const auto& a : list) map.insert_or_assign(std::string_view(a.url), &a);
  return map;
}

// The items come out of an unordered map, so this sort is what gives them their order; articles
// with equal added_at stay in the map's arbitrary order.
void newest_first(std::vector<const ReadingArticle*>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const ReadingArticle* x, const ReadingArticle* y) { return x->added_at > y->added_at; });
}

// Everything after the lock and the flag.
std::expected<SyncReport, std::string> locked_run(const commands::DesktopHandle& handle,
                                                  const reading::ReadingStore& store, std::string_view raw_base,
                                                  const std::string& token, const SyncLimits& limits) {
  // Normalised before the check, so that the address judged is the one the requests use.
  const std::string base = normalise_base(raw_base);
  // The token must not cross the network in the clear.
  if (auto refused = check_sync_base(base)) return std::unexpected(*refused);

  http::ClientOptions options;
  options.timeout = limits.head;
  options.body_timeout = limits.body;
  options.address_rule = http::AddressRule::Any;  // the user's own server, often on the local network
  options.body_cap = kListAnswerCap;
  auto client = http::Client::create(options);
  if (!client) return std::unexpected(std::string(kBuilderError));

  emit_sync_progress(handle, progress("reconcile", 0, 0, "读取服务器清单"));
  std::vector<ReadingArticle> server_list;
  {
    const std::string url = base + "/articles";
    auto response = client->send(authorised("GET", url, token));
    if (!response) {
      // Size and body failures are told apart first because the server was reached; only what is
      // left gets the connection prefix.
      if (response.error().kind == http::ErrorKind::BodyTooLarge)
        return std::unexpected(answer_too_large_text(kListAnswerCap));
      if (response.error().after_head) return std::unexpected(std::string(kDecodeError));
      return std::unexpected("连接服务器失败：" + request_error_text(url, response.error()));
    }
    if (is_refusal(response->status))
      return std::unexpected("服务器拒绝访问（检查 token）：" + status_error_text(*response, url));
    auto list = parse_server_list_body(response->body);
    if (!list) return std::unexpected(std::string(kDecodeError));
    // The list is kept at function level because the server map and the pull items point into it
    // until the workers have ended.
    server_list = std::move(*list);
  }
  const auto server = by_url(server_list);

  auto local_list = reading::list_articles(store);
  if (!local_list) return std::unexpected(fmt_core_error(local_list.error()));
  const auto local = by_url(*local_list);

  SyncReport report;
  bool cancelled = false;

  std::vector<const ReadingArticle*> push;
  for (const auto& [url, a] : local) {
    // Presence of the url decides: an article the server already lists is not pushed, whatever its
    // context holds.
    if (!server.contains(url)) push.push_back(a);
  }
  newest_first(push);
  for (std::size_t i = 0; i < push.size(); ++i) {
    if (g_cancel.load()) {
      // The run still goes on to the pull stage, where the workers find the same flag, and the
      // report keeps what was pushed so far.
      cancelled = true;
      break;
    }
    const ReadingArticle& a = *push[i];
    emit_sync_progress(handle, progress("push", i, push.size(), a.url));
    auto detail = reading::get_article_detail(store, a.id);
    if (!detail) {
      report.errors.push_back("读取本地 " + a.url + "：" + fmt_core_error(detail.error()));
      continue;
    }
    const std::string url = base + "/links";
    http::Request request = authorised("POST", url, token);
    set_json_body(request, push_link_body(a.url, detail->context));
    auto response = client->send(request);
    if (!response) {
      report.errors.push_back("上行 " + a.url + "：" + request_error_text(url, response.error()));
    } else if (response->status < 200 || response->status > 299) {
      report.errors.push_back("上行 " + a.url + "：" + status_text(response->status));
    } else {
      ++report.pushed;
    }
  }

  // Filled completely before the first thread starts, since the workers read these fields without
  // a lock.
  PullShared shared;
  shared.handle = &handle;
  shared.store = &store;
  shared.client = &*client;
  shared.base = base;
  shared.token = token;
  for (const auto& [url, a] : server) {
    auto it = local.find(url);
    // Pulls an article that is missing here, or stored with 0 words while the server has some.
    // With 0 words on both sides it is left out, as there is no text to gain.
    if (it == local.end() || (it->second->word_count == 0 && a->word_count != 0)) shared.items.push_back(a);
  }
  newest_first(shared.items);
  const std::size_t m = shared.items.size();
  {
    // Joined on every way out, a failed start of a later thread included.
    std::vector<std::jthread> workers;
    // One thread per article up to four: 2 articles start 2 threads, 9 start 4, none starts none.
    const std::size_t n = std::min(m, kMaxPullWorkers);
    workers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers.emplace_back([&shared] { pull_worker(shared); });
  }
  // The block above has joined the workers, so counts are final and the errors can be read without
  // the mutex.
  report.pulled = shared.pulled.load();
  for (auto& line : shared.errors) report.errors.push_back(std::move(line));
  report.cancelled = cancelled || shared.cancelled.load();

  if (!report.cancelled) report_sync_progress(handle, progress("done", m, m, ""));
  // Eight errors become the first five and the closing line, six entries in all. Push errors come
  // first in the list, so pull errors are the first to be dropped.
  if (report.errors.size() > kMaxReportedErrors) {
    report.errors.resize(kMaxReportedErrors);
    report.errors.emplace_back(kErrorsOmitted);
  }
  return report;
}

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// Swallows what is written to it.
class NullBuffer : public std::streambuf {
 protected:
  // No buffer is set, so each character arrives here; a result other than eof reports success and
  // keeps the stream in a good state.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

}  // namespace

std::string normalise_base(std::string_view base) {
  std::string_view b = text::trim_white_space(base);
  // A user name and password in the address would be sent, and shown in
  // every error that names a request's address.
  std::string bare;
  if (auto parsed = url::parse_http_url(b); parsed && (!parsed->username.empty() || !parsed->password.empty())) {
    parsed->username.clear();
    parsed->password.clear();
    bare = parsed->href();
    // b is only a view, so bare is declared outside the if to live until the copy is returned.
    b = bare;
  }
  while (b.ends_with('/')) b.remove_suffix(1);
  return std::string(b);
}

void request_sync_cancel() { g_cancel.store(true); }

bool sync_cancel_requested() { return g_cancel.load(); }

std::optional<std::string> article_detail_url(std::string_view base, std::string_view id) {
  // An empty id would leave the address of the list with a slash, and URL parsing resolves "." and
  // ".." as path steps.
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(base);
  url += "/articles/";
  for (char c : id) {
    if (is_unreserved(c)) {
      url.push_back(c);
    } else {
      // char may be signed, and a negative value would give a wrong index into kHex. The byte
      // 0x2F, "/", becomes "%2F", so an id cannot add a path segment.
      const auto b = static_cast<unsigned char>(c);
      url.push_back('%');
      url.push_back(kHex[b >> 4]);
      url.push_back(kHex[b & 0xf]);
    }
  }
  return url;
}

void pull_worker(PullShared& s) {
  for (;;) {
    // Asked before an item is claimed, so a cancel set by then marks the run as cancelled even
    // when no items are left.
    if (g_cancel.load()) {
      s.cancelled.store(true);
      return;
    }
    // Each index goes to exactly one worker. The counter may run past the end, once for each
    // worker that finds nothing left.
    const std::size_t k = s.next.fetch_add(1);
    if (k >= s.items.size()) return;
    const ReadingArticle& a = *s.items[k];
    emit_sync_progress(*s.handle, progress("pull", s.done.load(), s.items.size(), a.title.empty() ? a.url : a.title));
    auto detail = fetch_detail(s, a);
    if (!detail) {
      add_pull_error(s, "下行 " + a.url + "：" + detail.error());
      continue;
    }
    auto stored = reading::store_pulled_article(*s.store, *detail, s.base);
    if (!stored) {
      add_pull_error(s, "入库 " + a.url + "：" + fmt_core_error(stored.error()));
      continue;
    }
    // Reached only once the article is stored, so a failed one raises neither number.
    s.pulled.fetch_add(1);
    s.done.fetch_add(1);
  }
}

std::expected<SyncReport, std::string> run_sync(const commands::DesktopHandle& handle,
                                                const reading::ReadingStore& store, std::string_view base,
                                                std::string_view token, const SyncLimits& limits) {
  SyncLock lock;
  if (!lock.held()) {
    SyncReport skipped;
    skipped.skipped = true;
    // A run that finds the lock taken is an ordinary result with skipped set, not an error.
    return skipped;
  }
  // Cleared only with the lock held: a skipped run cannot wipe out a cancel meant for the active
  // one, and a cancel sent before this run does not stop it.
  g_cancel.store(false);
  return locked_run(handle, store, base, std::string(token), limits);
}

void run_watch_sync(const commands::DesktopHandle& handle, std::string_view base, std::string_view token,
                    const SyncLimits& limits) {
  NullBuffer discard;
  std::ostream quiet(&discard);
  // Kept in a local for the whole run, because run_sync works on its store by reference.
  const ReadingState reading = resolve_reading_store(quiet);
  if (!reading.store) {
    // Without a library the error event comes alone, with no start event before it.
    handle.emit(kSyncErrorEvent, json_text(kReadingUnavailable));
    return;
  }
  handle.emit(kSyncStartEvent, "null");
  auto outcome = run_sync(handle, *reading.store, base, token, limits);
  if (outcome) {
    // A skipped or cancelled run arrives here too; listeners tell it by the report's fields.
    handle.emit(kSyncedEvent, serialize_sync_report(*outcome));
  } else {
    handle.emit(kSyncErrorEvent, json_text(outcome.error()));
  }
}

}  // namespace mirl::desktop::sync
