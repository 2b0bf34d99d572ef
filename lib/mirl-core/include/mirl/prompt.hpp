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

}  // namespace mirl::prompt
