// The agent feed store: listing and the three edits, each a fresh read of the
// file; edits run under the lock every writer of the feed takes.

#include <algorithm>
#include <functional>
#include <system_error>

#include "mirl/ai_feed.hpp"
#include "mirl/io.hpp"
#include "util/path_components.hpp"
#include "util/text.hpp"

namespace mirl::ai {

namespace fs = std::filesystem;

namespace {

// Lower ranks are listed first. The switch has no default, so a value outside the named states
// falls through to 6 and sorts after Handled.
int state_rank(AiSessionState s) {
  switch (s) {
    case AiSessionState::Waiting: return 0;
    case AiSessionState::Failed: return 1;
    case AiSessionState::Unread: return 2;
    case AiSessionState::Running: return 3;
    case AiSessionState::Seen: return 4;
    case AiSessionState::Handled: return 5;
  }
  return 6;
}

// The tests add up: a record has to pass each one that applies. An unset workspace or an empty
// states list restricts nothing. Asking for Handled in `states` without `all` yields nothing,
// since the second test has already dropped those records.
bool kept(const AiRecord& r, const AiFeedFilter& filter) {
  if (filter.workspace && !text::path_within(r.workspace, *filter.workspace)) return false;
  if (!filter.all && (r.hidden || r.state == AiSessionState::Handled)) return false;
  if (!filter.states.empty() && std::find(filter.states.begin(), filter.states.end(), r.state) == filter.states.end()) {
    return false;
  }
  return true;
}

// The pointer leads into `file.sessions`, so it is good only while `file` lives and its sessions
// stay in place. With duplicate pairs the first one wins.
AiRecord* find_record(AiFile& file, std::string_view source, std::string_view session_id) {
  for (AiRecord& r : file.sessions) {
    if (r.source == source && r.session_id == session_id) return &r;
  }
  return nullptr;
}

CoreError not_found(std::string_view source, std::string_view session_id) {
  std::string pair(source);
  pair.push_back('/');
  pair.append(session_id);
  return CoreError::with_text(ErrorKind::AiSessionNotFound, pair);
}

// Falls back to the system clock when the store carries none. Floor drops the part below a
// millisecond: 1.9996 s gives 1999.
std::int64_t now_unix_ms(const AiFeedStore& store) {
  const UtcTime now = store.clock ? store.clock->now_utc() : SystemClock().now_utc();
  return std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
}

// Same length and equal once ASCII letters are folded; nothing else folds.
bool digest_matches(std::string_view given, std::string_view stored) { return text::ascii_iequals(given, stored); }

using Change = std::function<Result<void>(AiRecord&)>;

// Lock, read, change the first record with the pair, write the whole feed back.
// Every refusal leaves the file as it was; the lock goes with `lock`.
Result<AiRecord> edit(const AiFeedStore& store, std::string_view source, std::string_view session_id,
                      const Change& change) {
  // A bare file name has an empty parent path, so there is nothing to create. A folder that
  // already exists is no error.
  const fs::path folder = store.path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(CoreError::io(folder, ec));
  }
  MIRL_TRY(io::AdvisoryLock lock, io::lock_advisory(store.path, store.lock_timeout));
  // Read after the lock is held: a feed loaded earlier could miss another writer's edit, and the
  // write below would then undo it.
  MIRL_TRY(AiFile file, load_ai_feed(store.path));
  AiRecord* record = find_record(file, source, session_id);
  if (!record) return std::unexpected(not_found(source, session_id));
  MIRL_TRY_VOID(change(*record));
  // `record` points into `file`, so the change is already part of what gets written; this copy is
  // what the caller receives.
  AiRecord changed = *record;
  // Always a new file, even when nothing changed: the feed's watchers look for one.
  MIRL_TRY_VOID(io::write_atomic(store.path, write_ai_feed_json(file), io::Replace::Always));
  io::release_advisory_lock(std::move(lock));
  return changed;
}

}  // namespace

// Takes no lock of its own. The feed read here is private to the call, so kept records are moved
// out of it rather than copied.
Result<std::vector<AiRecord>> query_ai_feed(const AiFeedStore& store, const AiFeedFilter& filter) {
  MIRL_TRY(AiFile file, load_ai_feed(store.path));
  std::vector<AiRecord> out;
  for (AiRecord& r : file.sessions) {
    if (kept(r, filter)) out.push_back(std::move(r));
  }
  // Order is state rank, then larger event_at first, then source and session ID ascending. A
  // Waiting record thus precedes a Running one however recent the latter is. Records equal in all
  // four keep their file order.
  std::stable_sort(out.begin(), out.end(), [](const AiRecord& a, const AiRecord& b) {
    if (state_rank(a.state) != state_rank(b.state)) return state_rank(a.state) < state_rank(b.state);
    if (a.event_at != b.event_at) return a.event_at > b.event_at;
    if (a.source != b.source) return a.source < b.source;
    return a.session_id < b.session_id;
  });
  return out;
}

// Applies no filter, so hidden and handled records are found here too.
Result<AiRecord> get_ai_session(const AiFeedStore& store, std::string_view source, std::string_view session_id) {
  MIRL_TRY(AiFile file, load_ai_feed(store.path));
  AiRecord* record = find_record(file, source, session_id);
  if (!record) return std::unexpected(not_found(source, session_id));
  return std::move(*record);
}

Result<AiRecord> ack_ai_session(const AiFeedStore& store, std::string_view source, std::string_view session_id,
                                std::optional<std::string_view> confirm_digest) {
  // Taken before the wait for the lock, so acked_at tells when the call was made, not when the
  // file was written.
  const std::int64_t now = now_unix_ms(store);
  return edit(store, source, session_id, [&](AiRecord& r) -> Result<void> {
    // Only a record with a stored digest needs confirming; otherwise confirm_digest is ignored. A
    // missing or blank digest and a wrong one give different errors, and the mismatch error
    // carries the stored digest.
    if (r.params_digest) {
      const std::string_view given = confirm_digest ? text::trim_white_space(*confirm_digest) : std::string_view();
      if (given.empty()) return std::unexpected(CoreError::simple(ErrorKind::DigestConfirmationRequired));
      if (!digest_matches(given, *r.params_digest)) {
        return std::unexpected(CoreError::with_text(ErrorKind::DigestMismatch, *r.params_digest));
      }
    }
    r.acked_at = now;
    return {};
  });
}

Result<AiRecord> link_ai_session_task(const AiFeedStore& store, std::string_view source,
                                      std::string_view session_id, std::string_view task_id) {
  // Trimmed and checked before edit() runs, so a blank ID is refused without creating the folder
  // or taking the lock.
  const std::string id(text::trim_white_space(task_id));
  if (id.empty()) return std::unexpected(CoreError::with_text(ErrorKind::InvalidTaskId, ""));
  return edit(store, source, session_id, [&](AiRecord& r) -> Result<void> {
    r.task_id = id;
    return {};
  });
}

// Sets a flag and leaves the record in the feed: listings drop it unless the filter says `all`.
Result<AiRecord> hide_ai_session(const AiFeedStore& store, std::string_view source, std::string_view session_id) {
  return edit(store, source, session_id, [](AiRecord& r) -> Result<void> {
    r.hidden = true;
    return {};
  });
}

}  // namespace mirl::ai
