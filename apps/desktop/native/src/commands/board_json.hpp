#pragma once
// JSON forms of the board results and the reply procedure every handler ends
// with. Writers append to one growing text and cannot fail.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "commands/core_records.hpp"
#include "commands/dispatcher.hpp"
#include "mirl/json.hpp"

namespace mirl::desktop::commands {

void serialize_snapshot(json::Writer& w, const Snapshot& s);
void serialize_task_row(json::Writer& w, const BoardTask& t);
void serialize_task_source(json::Writer& w, const TaskSource& s);
// The member "diff" holding the diff.
void serialize_text_diff(json::Writer& w, const TextDiff& d);
void serialize_rewrite_proposal(json::Writer& w, const RewriteProposal& p);

// A member holding a `CommandValue`: {"status":"available","value":...} or
// {"status":"unavailable","message":...}.
template <class T, class WriteValue>
void serialize_command_value(json::Writer& w, std::string_view member, const std::expected<T, std::string>& part,
                             WriteValue write_value) {
  w.key(member).begin_object();
  if (part) {
    w.key("status").string("available");
    w.key("value");
    write_value(w, *part);
  } else {
    w.key("status").string("unavailable");
    w.key("message").string(part.error());
  }
  w.end_object();
}

// The member "snapshot" holding a CommandValue of a Snapshot.
void serialize_snapshot_value(json::Writer& w, const std::expected<Snapshot, std::string>& part);

// The reply procedure: an error passes unchanged; a result is written into a
// new text that becomes the success value.
template <class T, class Write>
Reply reply_with(std::expected<T, std::string> result, Write write) {
  if (!result) return std::unexpected(std::move(result.error()));
  std::string out;
  json::Writer w(out);
  write(w, *result);
  return out;
}

Reply reply_with_snapshot(std::expected<Snapshot, std::string> result);
Reply reply_with_rewrite_proposal(std::expected<RewriteProposal, std::string> result);

// The whole text of a snapshot, as the change events carry it.
std::string snapshot_json(const Snapshot& s);

}  // namespace mirl::desktop::commands
