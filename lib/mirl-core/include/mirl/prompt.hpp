#pragma once
// An agent's answer to the alignment prompt: one verdict per task, read with
// the JSON reader's messages and written back for the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/error.hpp"
#include "mirl/json.hpp"
#include "mirl/parse.hpp"

namespace mirl::prompt {

enum class Verdict : std::uint8_t { Done, Partial, NotStarted, EvidenceBroken, Stale, Unknown };
enum class Confidence : std::uint8_t { High, Medium, Low };

// "done", "partial", "not_started", "evidence_broken", "stale", "unknown".
std::string_view verdict_text(Verdict v);
// "high", "medium", "low".
std::string_view confidence_text(Confidence c);

struct AlignmentVerdict {
  std::string task_id;
  Verdict verdict = Verdict::Unknown;
  Confidence confidence = Confidence::Low;
  std::string reason;
  std::vector<std::string> citations;
  std::optional<std::uint8_t> percent;

  bool operator==(const AlignmentVerdict&) const = default;
};

struct AlignmentResponse {
  bool truncated = false;
  std::vector<AlignmentVerdict> verdicts;

  bool operator==(const AlignmentResponse&) const = default;
};

// One JSON value (an object, or the array form) into a response. Checks form
// only; a failure is InvalidAlignment "response is not valid JSON: {message}"
// with the message ending " at line L column C".
Result<AlignmentResponse> read_alignment_response(std::string_view json_text);

// {"task_id":…,"verdict":…,"confidence":…,"reason":…,"citations":[…],"percent":…}
void write_alignment_verdict(json::Writer& w, const AlignmentVerdict& v);
std::string alignment_verdict_json(const AlignmentVerdict& v);

// A verdict refused by the check, with its fixed reason.
struct RejectedVerdict {
  std::string task_id;
  std::string reason;

  bool operator==(const RejectedVerdict&) const = default;
};

struct AlignmentReview {
  std::vector<AlignmentVerdict> accepted;  // reply order
  std::vector<RejectedVerdict> rejected;   // reply order
  std::vector<std::string> missing;        // the document's IDs no verdict named, ascending by bytes
  bool truncated = false;

  bool operator==(const AlignmentReview&) const = default;
};

// Finds the JSON object in an agent's raw reply, reads it and judges each
// verdict against the document's stable IDs. Reads only. A reply without an
// object, or one that does not read, is InvalidAlignment.
Result<AlignmentReview> check_alignment_reply(const parse::TaskFile& document, std::string_view reply);

// {"accepted":[…],"rejected":[{"task_id":…,"reason":…}],"missing":[…],"truncated":…}
void write_alignment_review(json::Writer& w, const AlignmentReview& review);

}  // namespace mirl::prompt
