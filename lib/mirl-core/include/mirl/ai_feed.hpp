#pragma once
// The per-user agent feed: one JSON file that the agent hosts' hooks write and
// this program reads, and in which the user acknowledges, links and hides
// sessions. Every edit is a locked read-modify-write of the whole file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirl/clock.hpp"
#include "mirl/error.hpp"
#include "mirl/json.hpp"

namespace mirl::ai {

enum class AiSessionState : std::uint8_t { Running, Waiting, Unread, Seen, Failed, Handled };
enum class AiSessionOutcome : std::uint8_t { Completed, Error, Aborted, Blocked, MaxTokens, Interrupted };

// "running" … "handled"; "completed" … "interrupted" (with "max-tokens").
std::string_view state_text(AiSessionState s);
std::string_view outcome_text(AiSessionOutcome o);

// Keys other writers added that this program does not know, in document order,
// each with its value's JSON text exactly as it stood in the file (number
// spellings, escapes and layout included); they are written back after ours.
using RawMembers = std::vector<std::pair<std::string, std::string>>;

// One reported session.
struct AiRecord {
  std::string source;
  std::string session_id;
  std::string workspace;
  AiSessionState state = AiSessionState::Running;
  std::optional<AiSessionOutcome> outcome;
  std::optional<std::string> title;
  std::optional<std::string> question;
  std::optional<std::string> reply;
  bool reply_truncated = false;
  std::vector<std::string> changed_files;
  std::uint32_t changed_file_count = 0;
  std::optional<std::string> open_url;
  std::int64_t event_at = 0;
  std::int64_t received_at = 0;
  std::optional<std::int64_t> acked_at;
  bool hidden = false;
  std::optional<std::string> task_id;
  std::optional<std::string> action;
  std::optional<std::string> params;
  std::optional<std::string> params_digest;
  RawMembers extra;

  bool operator==(const AiRecord&) const = default;
};

// The whole file; a missing or blank file reads as version 2 with no sessions.
struct AiFile {
  std::uint32_t version = 2;
  std::vector<AiRecord> sessions;
  RawMembers extra;

  bool operator==(const AiFile&) const = default;
};

// The file's bytes in the one pretty form this program writes: two spaces per
// level, LF line ends, none after the final brace; the values of other
// writers' keys stand as they wrote them.
std::string write_ai_feed_json(const AiFile& file);

// Decoders over a parsed value; `text` is the text it was parsed from, for the
// positions of keys. A problem carries the position where reading stopped.
std::expected<std::vector<AiRecord>, json::ParseError> deserialize_ai_feed(const json::Value& sessions,
                                                                           std::string_view text);
std::expected<AiRecord, json::ParseError> visit_ai_record(const json::Value& element, std::string_view text);

// The most of the feed read into memory; a larger file is refused.
inline constexpr std::uint64_t kAiFeedReadLimit = std::uint64_t{64} << 20;

// Reads the file without a lock. A missing file (or folder) or one of only
// space, tab, LF, FF and CR is the empty feed; nothing is created. Anything
// but a regular file within the read limit is an Io error for its path.
Result<AiFile> load_ai_feed(const std::filesystem::path& path);

// ~/.mirl/ai/sessions.json; NoHomeDirectory without a home folder. Looks at
// nothing on disk.
Result<std::filesystem::path> ai_feed_default_path();

struct AiFeedStore {
  std::filesystem::path path;
  std::chrono::milliseconds lock_timeout{2000};
  std::shared_ptr<const Clock> clock;  // edits read the current time here
};

// The store on ai_feed_default_path with a SystemClock. Nothing is read or
// created.
Result<AiFeedStore> open_default_ai_feed(std::chrono::milliseconds lock_timeout);

struct AiFeedFilter {
  std::optional<std::string> workspace;  // the record's workspace is this folder or inside it
  std::vector<AiSessionState> states;    // empty: any
  bool all = false;                      // false: hidden and handled records are left out
};

// The kept records, waiting first, then failed, unread, running, seen,
// handled; newest event first; then source and session ID by bytes.
Result<std::vector<AiRecord>> query_ai_feed(const AiFeedStore& store, const AiFeedFilter& filter);

// The first record with this source and session ID.
Result<AiRecord> get_ai_session(const AiFeedStore& store, std::string_view source, std::string_view session_id);

// The edits answer the record as written.
Result<AiRecord> ack_ai_session(const AiFeedStore& store, std::string_view source, std::string_view session_id,
                                std::optional<std::string_view> confirm_digest);
Result<AiRecord> link_ai_session_task(const AiFeedStore& store, std::string_view source,
                                      std::string_view session_id, std::string_view task_id);
Result<AiRecord> hide_ai_session(const AiFeedStore& store, std::string_view source, std::string_view session_id);

}  // namespace mirl::ai
