// The agent feed file: its exact written form and its strict reader.

#include <array>
#include <cerrno>
#include <span>
#include <unordered_set>

#include <fmt/format.h>

#include "json/record_read.hpp"
#include "mirl/ai_feed.hpp"
#include "mirl/io.hpp"

namespace mirl::ai {

namespace fs = std::filesystem;
using json::ParseError;
using json::RecordRead;
using json::Value;

namespace {

// Turns the feed's JSON text into AiFile and AiRecord values and writes them back as indented
// JSON. Loading goes from load_ai_feed through the JSON parser to read_file_value, then
// read_records and read_record, and the first fault ends the read. Both file and record may be an
// object or a positional array; the writer produces objects. Unknown object keys keep their source
// bytes, which LineStarts cuts out of the text by line and column, so the parsed values and the
// text must belong together. Writing nests Members helpers that append to one shared string.
constexpr std::array<std::string_view, 6> kStateNames = {"running", "waiting", "unread", "seen", "failed", "handled"};
// outcome_text indexes this table with the enumerator's number, as state_text does with
// kStateNames, so the order of the names must follow the enum. Reordering either one alone would
// write wrong words.
constexpr std::array<std::string_view, 6> kOutcomeNames = {"completed", "error",      "aborted",
                                                           "blocked",   "max-tokens", "interrupted"};

// The record's keys in written order.
enum Field : std::uint8_t {
  // The numbers are also the positions in a record written as an array, so moving an entry changes
  // how such records are read.
  kSource,
  kSessionId,
  kWorkspace,
  kState,
  kOutcome,
  kTitle,
  kQuestion,
  kReply,
  kReplyTruncated,
  kChangedFiles,
  kChangedFileCount,
  kOpenUrl,
  kEventAt,
  kReceivedAt,
  kAckedAt,
  kHidden,
  kTaskId,
  kAction,
  kParams,
  kParamsDigest,
  // Stays last: it sizes the tables below and is the exact length an array record must have.
  kFieldCount,
};

// Indexed by Field, so both lists need the same order. A new field also needs a case in
// read_field, a line in append_record and a new number in kRecordLength.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "source",          "session_id",    "workspace",          "state",    "outcome",
    "title",           "question",      "reply",              "reply_truncated", "changed_files",
    "changed_file_count", "open_url",   "event_at",           "received_at", "acked_at",
    "hidden",          "task_id",       "action",             "params",   "params_digest",
};

// The keys a record must have; the others are none when absent.
constexpr std::array<bool, kFieldCount> kRequired = [] {
  // Starts with nothing required and marks the exceptions. The table is used for object records
  // only; an array record must fill each position, with null where a value is optional.
  std::array<bool, kFieldCount> required{};
  for (Field f : {kSource, kSessionId, kWorkspace, kState, kReplyTruncated, kChangedFiles, kChangedFileCount,
                  kEventAt, kReceivedAt, kHidden}) {
    required[f] = true;
  }
  return required;
}();

constexpr std::string_view kRecordType = "struct AiRecord";
constexpr std::string_view kRecordLength = "struct AiRecord with 20 elements";
constexpr std::string_view kFileType = "struct AiFile";
constexpr std::string_view kFileLength = "struct AiFile with 2 elements";

// The position of the key in kFieldNames, which equals its Field number, or -1 for an unknown key,
// which read_record then keeps as an extra.
int field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// Where the text's lines start, to find a parsed value's own bytes.
class LineStarts {
 public:
  explicit LineStarts(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  // The value as it was written; a value that was built, not parsed, in the
  // compact form.
  std::string bytes_of(const Value& v) const {
    // A line number of 0 marks a value without a position, and an end line beyond the table cannot
    // be looked up; both fall back to serialising the value.
    if (v.line() == 0 || v.end_line() == 0 || v.end_line() > starts_.size()) return json::to_string(v);
    const std::size_t begin = starts_[v.line() - 1] + v.column() - 1;
    const std::size_t end = starts_[v.end_line() - 1] + v.end_column();
    return std::string(text_.substr(begin, end - begin));
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// Null and an absent key both end up as none, so the two cannot be told apart after reading.
RecordRead<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return json::placed(v, json::read_string(v));
}

// One known key's value into the record.
RecordRead<void> read_field(AiRecord& r, int field, const Value& v, std::string_view text) {
  // Shared by the object and array forms, which differ only in how they find the field number.
  // Fields that accept null handle it before the typed reader sees the value.
  switch (static_cast<Field>(field)) {
    case kSource: return json::assign(r.source, json::placed(v, json::read_string(v)));
    case kSessionId: return json::assign(r.session_id, json::placed(v, json::read_string(v)));
    case kWorkspace: return json::assign(r.workspace, json::placed(v, json::read_string(v)));
    case kState: return json::assign(r.state, json::read_enum<AiSessionState>(text, v, kStateNames));
    case kOutcome:
      if (v.is_null()) {
        r.outcome.reset();
        return {};
      }
      return json::assign(r.outcome, json::read_enum<AiSessionOutcome>(text, v, kOutcomeNames));
    case kTitle: return json::assign(r.title, read_optional_string(v));
    case kQuestion: return json::assign(r.question, read_optional_string(v));
    case kReply: return json::assign(r.reply, read_optional_string(v));
    case kReplyTruncated: return json::assign(r.reply_truncated, json::placed(v, json::read_bool(v)));
    case kChangedFiles: return json::assign(r.changed_files, json::read_strings(v));
    case kChangedFileCount: return json::assign(r.changed_file_count, json::placed(v, json::read_u32(v)));
    case kOpenUrl: return json::assign(r.open_url, read_optional_string(v));
    case kEventAt: return json::assign(r.event_at, json::placed(v, json::read_i64(v)));
    case kReceivedAt: return json::assign(r.received_at, json::placed(v, json::read_i64(v)));
    case kAckedAt: {
      if (v.is_null()) {
        r.acked_at.reset();
        return {};
      }
      return json::assign(r.acked_at, json::placed(v, json::read_i64(v)));
    }
    case kHidden: return json::assign(r.hidden, json::placed(v, json::read_bool(v)));
    case kTaskId: return json::assign(r.task_id, read_optional_string(v));
    case kAction: return json::assign(r.action, read_optional_string(v));
    case kParams: return json::assign(r.params, read_optional_string(v));
    case kParamsDigest: return json::assign(r.params_digest, read_optional_string(v));
    // Not a real field; the case only completes the switch over the enum.
    case kFieldCount: break;
  }
  return {};
}

// Any key given twice is refused, known or not: two writers disagreeing about
// one key is not something to settle by picking one.
class KeySet {
 public:
  // False when the key was already there. The set holds views, so the parsed object must stay
  // alive while it is in use.
  bool insert(std::string_view key) { return keys_.insert(key).second; }

 private:
  std::unordered_set<std::string_view> keys_;
};

RecordRead<std::uint32_t> read_version(const Value& v) { return json::placed(v, json::read_u32(v)); }

// Declared early because read_file_value calls it before its definition further down; both unnamed
// namespace blocks are the same namespace.
std::expected<std::vector<AiRecord>, ParseError> read_records(const Value& sessions, std::string_view text,
                                                               const LineStarts& lines);

// Accepts an object, or an array of exactly version and sessions. The version number is only read
// here; load_ai_feed decides whether it is supported.
RecordRead<AiFile> read_file_value(const Value& top, std::string_view text) {
  const LineStarts lines(text);
  AiFile file;
  if (top.is_object()) {
    KeySet keys;
    bool have_version = false, have_sessions = false;
    for (const auto& [key, v] : top.members()) {
      if (!keys.insert(key)) return std::unexpected(json::at_key(text, v, json::duplicate_field(key)));
      if (key == "ai-feed-spec") {
        auto n = read_version(v);
        if (!n) return std::unexpected(std::move(n).error());
        file.version = *n;
        have_version = true;
      } else if (key == "sessions") {
        auto s = read_records(v, text, lines);
        if (!s) return std::unexpected(std::move(s).error());
        file.sessions = std::move(*s);
        have_sessions = true;
      } else {
        // Unknown top-level keys are kept in document order with their raw bytes, so
        // write_ai_feed_json can put them back unchanged in value.
        file.extra.emplace_back(key, lines.bytes_of(v));
      }
    }
    // Checked after the loop because the keys may come in either order. When both are missing, the
    // version is the one reported.
    if (!have_version) return std::unexpected(json::at_last(top, json::missing_field("ai-feed-spec")));
    if (!have_sessions) return std::unexpected(json::at_last(top, json::missing_field("sessions")));
    return file;
  }
  if (top.is_array()) {
    const auto& a = top.as_array();
    if (a.empty()) return std::unexpected(json::at_last(top, json::invalid_length(0, kFileLength)));
    // Elements are read before the length is judged, so a bad version is reported ahead of a
    // missing sessions list, and a bad session ahead of a surplus third element.
    auto n = read_version(a[0]);
    if (!n) return std::unexpected(std::move(n).error());
    file.version = *n;
    if (a.size() < 2) return std::unexpected(json::at_last(top, json::invalid_length(1, kFileLength)));
    auto s = read_records(a[1], text, lines);
    if (!s) return std::unexpected(std::move(s).error());
    file.sessions = std::move(*s);
    if (a.size() > 2) return std::unexpected(json::at_first(a[2], "trailing characters"));
    return file;
  }
  return std::unexpected(json::at_kind(top, json::invalid_type(top, kFileType)));
}

// True for empty input too. Form feed counts as blank here although JSON does not allow it as
// whitespace.
bool is_blank(std::string_view bytes) {
  for (char c : bytes) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
  }
  return true;
}

// ---- Writing ---------------------------------------------------------------------

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Members of one object at one level, with the commas between them.
class Members {
 public:
  Members(std::string& out, int level) : out_(out), level_(level) {}

  // An array element's line.
  std::string& item() {
    // The separator goes before an item, not after it, so the last one gets no trailing comma. The
    // caller must append exactly one value to the returned string before the next call.
    out_.append(first_ ? "\n" : ",\n");
    first_ = false;
    indent(out_, level_);
    return out_;
  }
  std::string& key(std::string_view k) {
    json::write_string(item(), k);
    out_.append(": ");
    return out_;
  }
  void string(std::string_view k, std::string_view v) { json::write_string(key(k), v); }
  void optional_string(std::string_view k, const std::optional<std::string>& v) {
    if (v) {
      string(k, *v);
    } else {
      key(k).append("null");
    }
  }
  // The raw text must already be valid JSON, since it is neither quoted nor escaped.
  void text(std::string_view k, std::string_view raw) { key(k).append(raw); }
  void integer(std::string_view k, std::int64_t v) { fmt::format_to(std::back_inserter(key(k)), "{}", v); }
  void boolean(std::string_view k, bool v) { key(k).append(v ? "true" : "false"); }
  void extras(const RawMembers& extra);
  // The closing line; `level_ - 1` is the level of the opening line.
  void close(char bracket) {
    // The line break is written even when there were no items, which is why callers write an empty
    // list as "[]" without using Members.
    out_.push_back('\n');
    indent(out_, level_ - 1);
    out_.push_back(bracket);
  }

 private:
  std::string& out_;
  int level_;
  bool first_ = true;
};

void Members::extras(const RawMembers& extra) {
  // Names are escaped afresh while values go out as read, including line breaks and indentation
  // inside them.
  for (const auto& [k, raw] : extra) key(k).append(raw);
}

void append_record(std::string& out, const AiRecord& r) {
  out.push_back('{');
  // Levels are fixed by the nesting: 1 for the file's keys, 2 for the records, 3 for a record's
  // keys, 4 for changed file paths. A level-3 key is indented by six spaces.
  Members m(out, 3);
  m.string("source", r.source);
  m.string("session_id", r.session_id);
  m.string("workspace", r.workspace);
  json::write_string(m.key("state"), state_text(r.state));
  if (r.outcome) {
    json::write_string(m.key("outcome"), outcome_text(*r.outcome));
  } else {
    m.text("outcome", "null");
  }
  m.optional_string("title", r.title);
  m.optional_string("question", r.question);
  m.optional_string("reply", r.reply);
  m.boolean("reply_truncated", r.reply_truncated);
  // This refers to the same string as out, so the nested Members continues right after the key,
  // and m's next key follows the closing bracket with a comma.
  std::string& files = m.key("changed_files");
  if (r.changed_files.empty()) {
    files.append("[]");
  } else {
    files.push_back('[');
    Members f(files, 4);
    for (const auto& path : r.changed_files) json::write_string(f.item(), path);
    f.close(']');
  }
  // Written as stored, not worked out from the length of the list above.
  m.integer("changed_file_count", r.changed_file_count);
  m.optional_string("open_url", r.open_url);
  m.integer("event_at", r.event_at);
  m.integer("received_at", r.received_at);
  if (r.acked_at) {
    m.integer("acked_at", *r.acked_at);
  } else {
    m.text("acked_at", "null");
  }
  m.boolean("hidden", r.hidden);
  m.optional_string("task_id", r.task_id);
  // These three are left out when none, while the other optional fields are written as null. The
  // reader takes both forms as none.
  if (r.action) m.string("action", *r.action);
  if (r.params) m.string("params", *r.params);
  if (r.params_digest) m.string("params_digest", *r.params_digest);
  m.extras(r.extra);
  m.close('}');
}

}  // namespace

std::string_view state_text(AiSessionState s) { return kStateNames[static_cast<std::size_t>(s)]; }
std::string_view outcome_text(AiSessionOutcome o) { return kOutcomeNames[static_cast<std::size_t>(o)]; }

// No line break follows the closing brace. Without sessions or extras, version 1 gives "{\n
// \"ai-feed-spec\": 1,\n  \"sessions\": []\n}".
std::string write_ai_feed_json(const AiFile& file) {
  std::string out;
  out.push_back('{');
  Members top(out, 1);
  top.integer("ai-feed-spec", file.version);
  std::string& sessions = top.key("sessions");
  if (file.sessions.empty()) {
    sessions.append("[]");
  } else {
    sessions.push_back('[');
    Members records(sessions, 2);
    for (const AiRecord& r : file.sessions) append_record(records.item(), r);
    records.close(']');
  }
  top.extras(file.extra);
  top.close('}');
  return out;
}

namespace {

std::expected<AiRecord, ParseError> read_record(const Value& element, std::string_view text, const LineStarts& lines) {
  AiRecord r;
  if (element.is_object()) {
    KeySet keys;
    std::array<bool, kFieldCount> seen{};
    for (const auto& [key, v] : element.members()) {
      if (!keys.insert(key)) return std::unexpected(json::at_key(text, v, json::duplicate_field(key)));
      const int field = field_index(key);
      if (field < 0) {
        // An extra skips the seen table, so it can never stand in for a required key.
        r.extra.emplace_back(key, lines.bytes_of(v));
        continue;
      }
      MIRL_TRY_VOID(read_field(r, field, v, text));
      seen[static_cast<std::size_t>(field)] = true;
    }
    // Runs in Field order, so with several keys missing the earliest in written order is reported,
    // whatever the order in the document.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (kRequired[i] && !seen[i]) return std::unexpected(json::at_last(element, json::missing_field(kFieldNames[i])));
    }
    return r;
  }
  if (element.is_array()) {
    const auto& a = element.as_array();
    // Capped so that surplus elements never reach read_field. Faulty values are reported before a
    // wrong length: 19 good elements give a length error, and 21 give "trailing characters" at the
    // element with index 20.
    const std::size_t n = std::min<std::size_t>(a.size(), kFieldCount);
    for (std::size_t i = 0; i < n; ++i) MIRL_TRY_VOID(read_field(r, static_cast<int>(i), a[i], text));
    if (a.size() < kFieldCount) return std::unexpected(json::at_last(element, json::invalid_length(a.size(), kRecordLength)));
    if (a.size() > kFieldCount) return std::unexpected(json::at_first(a[kFieldCount], "trailing characters"));
    return r;
  }
  return std::unexpected(json::at_kind(element, json::invalid_type(element, kRecordType)));
}

std::expected<std::vector<AiRecord>, ParseError> read_records(const Value& sessions, std::string_view text,
                                                               const LineStarts& lines) {
  return json::read_sequence<AiRecord>(sessions, [&](const Value& e) { return read_record(e, text, lines); });
}

}  // namespace

// The text must be the one that sessions was parsed from, because the bytes of unknown keys are
// cut from it by position.
std::expected<std::vector<AiRecord>, ParseError> deserialize_ai_feed(const Value& sessions, std::string_view text) {
  return read_records(sessions, text, LineStarts(text));
}

// Each call scans the whole text for line starts, so for a full list deserialize_ai_feed, which
// scans once, costs less.
std::expected<AiRecord, ParseError> visit_ai_record(const Value& element, std::string_view text) {
  return read_record(element, text, LineStarts(text));
}

Result<AiFile> load_ai_feed(const fs::path& path) {
  MIRL_TRY(std::optional<std::string> read, io::read_store_file_if_present(path, kAiFeedReadLimit));
  // A missing file and a blank one both count as an empty feed; a failed read is passed on as an
  // error.
  if (!read) return AiFile{};
  const std::string bytes = std::move(*read);
  if (is_blank(bytes)) return AiFile{};
  auto corrupt = [&](std::string_view detail) {
    return std::unexpected(CoreError::with_path_text(ErrorKind::AiFeedCorrupt, path, detail));
  };
  auto value = json::parse(bytes);
  if (!value) return corrupt(value.error().message());
  // Needs the same bytes that were parsed, and they must stay alive through the call, since
  // positions and views refer to them.
  auto file = read_file_value(*value, bytes);
  if (!file) return corrupt(json::located_message(file.error()));
  // Checked last, so a file with version 3 and a malformed record is reported for the record, not
  // for the version.
  if (file->version != 1 && file->version != 2) return corrupt(fmt::format("unsupported ai-feed-spec {}", file->version));
  return std::move(*file);
}

}  // namespace mirl::ai
