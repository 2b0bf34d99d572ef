/*
 * Answers the history, rewrite and repository scan commands. Each handler passes the application
 * state and its arguments to the project service and gives the result to a reply function. Scan
 * results can be very large, so their findings are appended directly to the output text and the
 * buffer is sized beforehand. Everything around the findings still goes through the JSON writer.
 */
#include "commands/history_commands.hpp"

#include <charconv>

#include "commands/board_json.hpp"
#include "lib/states.hpp"
#include "project_service.hpp"

namespace mirl::desktop::commands {

void serialize_history_entries(json::Writer& w, const std::vector<history::HistoryEntry>& entries) {
  w.begin_array();
  for (const auto& e : entries) {
    w.begin_object();
    w.key("version").uinteger(e.version);
    w.key("at").string(e.at);
    w.key("file").string(e.file);
    w.key("op").string(e.op);
    w.key("bytes").uinteger(e.bytes);
    w.key("blob").string(e.blob);
    w.end_object();
  }
  w.end_array();
}

namespace {

// A finding's object written straight into the text: the same bytes the
// writer's calls give, without a call per key for a hundred thousand of them.
void append_uint(std::string& out, std::uint64_t u) {
  // The largest 64-bit value has 20 digits, so 24 bytes always suffice and the error code needs no
  // check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// The object's opening, its path and line, then `key` and `value`.
void open_finding(std::string& out, const std::string& path, std::uint64_t line, std::string_view key,
                  const std::string& value) {
  out += "{\"path\":";
  json::write_string(out, path);
  out += ",\"line\":";
  append_uint(out, line);
  // The key comes with its comma, quotes and colon, as in ,"text": and is appended without
  // escaping, so it must be a fixed literal. The object is left open for the caller to finish.
  out += key;
  json::write_string(out, value);
}

void append_finding(std::string& out, const scan::LooseCheckboxFinding& c) {
  open_finding(out, c.path, c.line, ",\"text\":", c.text);
  out += c.completed ? ",\"completed\":true}" : ",\"completed\":false}";
}

void append_finding(std::string& out, const scan::CodeCommentFinding& c) {
  open_finding(out, c.path, c.line, ",\"marker\":", c.marker);
  out += ",\"text\":";
  json::write_string(out, c.text);
  out += '}';
}

// The overloads of append_finding choose the form by the element type.
template <class Finding>
void write_findings(json::Writer& w, const std::vector<Finding>& items) {
  w.begin_array();
  // The same text the writer appends to. The writer is not told about the elements, so the commas
  // between them are written here, and each finding must be one complete value.
  std::string& out = w.out();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    append_finding(out, items[i]);
  }
  w.end_array();
}

}  // namespace

void serialize_scan_result(json::Writer& w, const ScanResult& result) {
  const auto& r = result.report;
  w.begin_object();
  w.key("report").begin_object();
  w.key("loose_checkboxes");
  write_findings(w, r.loose_checkboxes);
  w.key("code_comments");
  write_findings(w, r.code_comments);
  w.key("stats").begin_object();
  w.key("files_scanned").uinteger(r.stats.files_scanned);
  w.key("files_skipped").uinteger(r.stats.files_skipped);
  w.key("duplicates_filtered").uinteger(r.stats.duplicates_filtered);
  w.end_object();
  w.end_object();
  w.key("rewrite");
  if (result.rewrite) {
    serialize_rewrite_proposal(w, *result.rewrite);
  } else {
    // The key is already written, so a missing rewrite needs an explicit null to keep the JSON
    // valid.
    w.null();
  }
  w.end_object();
}

Reply reply_with_scan_report(std::expected<ScanResult, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // One buffer reserved for the whole answer: a finding's keys and numbers
  // take under 96 bytes besides its texts.
  const auto& r = result->report;
  // An estimate, not a limit: the string still grows if escaping makes the texts longer. One
  // checkbox with a 10-byte path and a 20-byte text adds 126, giving 638 in all. A proposed text
  // of 1000 bytes adds another 6096.
  std::size_t room = 512;
  for (const auto& c : r.loose_checkboxes) room += 96 + c.path.size() + c.text.size();
  for (const auto& c : r.code_comments) room += 96 + c.path.size() + c.text.size();
  if (result->rewrite) room += 2 * result->rewrite->proposed.size() + 4096;
  std::string out;
  out.reserve(room);
  json::Writer w(out);
  serialize_scan_result(w, *result);
  return out;
}

namespace {
AppState& app_of(Call& call) { return call.state<AppState>(StateKind::App); }
}  // namespace

// An error from the service, such as a failed listing, passes through reply_with unchanged.
Reply history_list(Call& call) {
  auto entries = list_history_versions(app_of(call), call.opt_string("sourcePath"));
  return reply_with(std::move(entries), [](json::Writer& w, const std::vector<history::HistoryEntry>& e) {
    serialize_history_entries(w, e);
  });
}

Reply history_preview(Call& call) {
  return reply_with_rewrite_proposal(
      preview_history_version(app_of(call), call.u64("version"), call.opt_string("sourcePath")));
}

// Success answers with a whole board snapshot, not with the text that was applied.
Reply apply_rewrite(Call& call) {
  return reply_with_snapshot(apply_rewrite_with_history(app_of(call), call.string("proposed"), call.string("baseHash"),
                                                        call.string("op"), call.opt_string("sourcePath"),
                                                        call.opt_string("projectPath")));
}

// The two flags must be present as booleans, while the import target and source path may be
// absent.
Reply scan_repository(Call& call) {
  return reply_with_scan_report(run_repository_scan(app_of(call), call.boolean("markdown"), call.boolean("comments"),
                                                    call.opt_string("importInto"), call.opt_string("sourcePath")));
}

// Each name must exist in the command index, or route throws and the later ones stay unrouted.
void route_history_commands(Dispatcher& dispatcher) {
  dispatcher.route("history_list", history_list);
  dispatcher.route("history_preview", history_preview);
  dispatcher.route("apply_rewrite", apply_rewrite);
  dispatcher.route("scan_repository", scan_repository);
}

}  // namespace mirl::desktop::commands
