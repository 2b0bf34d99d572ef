// The record an agent's alignment answer is read into, and its writer.

#include <array>

#include "json/record_read.hpp"
#include "mirl/prompt.hpp"

namespace mirl::prompt {

using json::ParseError;
using json::RecordRead;
using json::Value;

namespace {

// The names are indexed by the enum's value in verdict_text, and read_enum is given the same
// table, so their order must be that of the Verdict enumerators. The same holds for the confidence
// names and Confidence.
constexpr std::array<std::string_view, 6> kVerdictNames = {"done",          "partial", "not_started",
                                                           "evidence_broken", "stale", "unknown"};
constexpr std::array<std::string_view, 3> kConfidenceNames = {"high", "medium", "low"};

// Parts of the error messages for a value of the wrong type and for an array that is too short.
constexpr std::string_view kResponseType = "struct AlignmentResponse";
constexpr std::string_view kResponseLength = "struct AlignmentResponse with 2 elements";
constexpr std::string_view kVerdictType = "struct AlignmentVerdict";
constexpr std::string_view kVerdictLength = "struct AlignmentVerdict with 6 elements";

// The verdict's keys in field order; the first two are required.
enum VerdictField : std::uint8_t { kTaskId, kVerdict, kConfidence, kReason, kCitations, kPercent, kVerdictFieldCount };
// A key's index is its VerdictField value, which is also its place in the array form. Both forms
// can therefore hand read_verdict_field a plain number.
constexpr std::array<std::string_view, kVerdictFieldCount> kVerdictKeys = {"task_id", "verdict",   "confidence",
                                                                           "reason",  "citations", "percent"};

// Reads one value into the field with that number, from 0 to 5. `text` must be the JSON text that
// `v` was parsed from.
RecordRead<void> read_verdict_field(AlignmentVerdict& out, int field, const Value& v, std::string_view text) {
  switch (static_cast<VerdictField>(field)) {
    case kTaskId: return json::assign(out.task_id, json::placed(v, json::read_string(v)));
    case kVerdict: return json::assign(out.verdict, json::read_enum<Verdict>(text, v, kVerdictNames));
    case kConfidence: return json::assign(out.confidence, json::read_enum<Confidence>(text, v, kConfidenceNames));
    case kReason: return json::assign(out.reason, json::placed(v, json::read_string(v)));
    case kCitations: return json::assign(out.citations, json::read_strings(v));
    case kPercent: {
      // A null percent is the same as an absent one. The range from 1 to 99 is not checked here;
      // content_refusal does that, and for partial verdicts alone.
      if (v.is_null()) {
        out.percent.reset();
        return {};
      }
      auto p = json::placed(v, json::read_u8(v));
      if (!p) return std::unexpected(std::move(p).error());
      out.percent = *p;
      return {};
    }
    // Listed so that the switch names each enumerator; it is a count and not a field.
    case kVerdictFieldCount: break;
  }
  return {};
}

// Accepts a verdict in two forms: an object with named keys, or an array in field order.
// ["T1","done"] gives the task ID "T1" and the verdict done. In both forms the last four fields
// may be left out and then keep the defaults of AlignmentVerdict.
RecordRead<AlignmentVerdict> read_verdict(const Value& v, std::string_view text) {
  AlignmentVerdict out;
  if (v.is_object()) {
    std::array<bool, kVerdictFieldCount> seen{};
    for (const auto& [key, value] : v.members()) {
      int field = -1;
      for (std::size_t i = 0; i < kVerdictKeys.size(); ++i) {
        if (kVerdictKeys[i] == key) field = static_cast<int>(i);
      }
      if (field < 0) continue;  // other keys, such as "schema", are not ours to check
      // Tested before the value is read, so a repeated key is reported as such even when its
      // second value is bad too.
      if (seen[static_cast<std::size_t>(field)]) {
        return std::unexpected(json::at_key(text, value, json::duplicate_field(key)));
      }
      seen[static_cast<std::size_t>(field)] = true;
      MIRL_TRY_VOID(read_verdict_field(out, field, value, text));
    }
    // Required keys are checked after all members are read, so a bad value is reported ahead of a
    // missing key. If both are missing, task_id is the one named.
    if (!seen[kTaskId]) return std::unexpected(json::at_last(v, json::missing_field("task_id")));
    if (!seen[kVerdict]) return std::unexpected(json::at_last(v, json::missing_field("verdict")));
    return out;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    // The elements present are read before the length is judged, so an array with a bad first
    // element reports that element and not its length. At most six are read; a seventh is an
    // error, but only once the six before it were good.
    const std::size_t n = std::min<std::size_t>(a.size(), kVerdictFieldCount);
    for (std::size_t i = 0; i < n; ++i) MIRL_TRY_VOID(read_verdict_field(out, static_cast<int>(i), a[i], text));
    if (a.size() < 2) return std::unexpected(json::at_last(v, json::invalid_length(a.size(), kVerdictLength)));
    if (a.size() > kVerdictFieldCount) return std::unexpected(json::at_first(a[kVerdictFieldCount], "trailing characters"));
    return out;
  }
  return std::unexpected(json::at_kind(v, json::invalid_type(v, kVerdictType)));
}

RecordRead<std::vector<AlignmentVerdict>> read_verdicts(const Value& v, std::string_view text) {
  return json::read_sequence<AlignmentVerdict>(v, [&](const Value& e) { return read_verdict(e, text); });
}

// Takes the same two forms as a verdict. In an object, truncated may be left out, verdicts is
// required and other keys are ignored; the array form is [truncated, verdicts] and needs both.
RecordRead<AlignmentResponse> read_response(const Value& v, std::string_view text) {
  AlignmentResponse out;
  if (v.is_object()) {
    bool have_truncated = false, have_verdicts = false;
    for (const auto& [key, value] : v.members()) {
      if (key == "truncated") {
        if (have_truncated) return std::unexpected(json::at_key(text, value, json::duplicate_field(key)));
        have_truncated = true;
        MIRL_TRY_VOID(json::assign(out.truncated, json::placed(value, json::read_bool(value))));
      } else if (key == "verdicts") {
        if (have_verdicts) return std::unexpected(json::at_key(text, value, json::duplicate_field(key)));
        have_verdicts = true;
        MIRL_TRY_VOID(json::assign(out.verdicts, read_verdicts(value, text)));
      }
    }
    if (!have_verdicts) return std::unexpected(json::at_last(v, json::missing_field("verdicts")));
    return out;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    // Read before the length test for the same reason as in read_verdict: a bad value is reported
    // ahead of a short array.
    if (!a.empty()) MIRL_TRY_VOID(json::assign(out.truncated, json::placed(a[0], json::read_bool(a[0]))));
    if (a.size() < 2) return std::unexpected(json::at_last(v, json::invalid_length(a.size(), kResponseLength)));
    MIRL_TRY_VOID(json::assign(out.verdicts, read_verdicts(a[1], text)));
    if (a.size() > 2) return std::unexpected(json::at_first(a[2], "trailing characters"));
    return out;
  }
  return std::unexpected(json::at_kind(v, json::invalid_type(v, kResponseType)));
}

// Broken syntax and well-formed JSON of the wrong shape both end up here, so the two share one
// error kind and one prefix.
CoreError not_valid_json(const ParseError& e) {
  return CoreError::with_text(ErrorKind::InvalidAlignment, "response is not valid JSON: " + e.message());
}

}  // namespace

// The value is used as an index without a range check, so it must be one of the enumerators.
std::string_view verdict_text(Verdict v) { return kVerdictNames[static_cast<std::size_t>(v)]; }
std::string_view confidence_text(Confidence c) { return kConfidenceNames[static_cast<std::size_t>(c)]; }

// Works in two stages: the text is parsed into a value tree, then the tree is read into the
// record. The text is passed to the second stage as well, which uses it when it reports errors.
Result<AlignmentResponse> read_alignment_response(std::string_view json_text) {
  auto value = json::parse(json_text);
  if (!value) return std::unexpected(not_valid_json(value.error()));
  auto response = read_response(*value, json_text);
  if (!response) return std::unexpected(not_valid_json(response.error()));
  return std::move(*response);
}

// Writes all six keys whatever their contents, with null for an absent percent. These are the keys
// that read_verdict takes, so the output has the shape of its object form.
void write_alignment_verdict(json::Writer& w, const AlignmentVerdict& v) {
  w.begin_object();
  w.key("task_id").string(v.task_id);
  w.key("verdict").string(verdict_text(v.verdict));
  w.key("confidence").string(confidence_text(v.confidence));
  w.key("reason").string(v.reason);
  w.key("citations").begin_array();
  for (const auto& c : v.citations) w.string(c);
  w.end_array();
  w.key("percent");
  if (v.percent) {
    w.uinteger(*v.percent);
  } else {
    w.null();
  }
  w.end_object();
}

std::string alignment_verdict_json(const AlignmentVerdict& v) {
  std::string out;
  json::Writer w(out);
  write_alignment_verdict(w, v);
  return out;
}

}  // namespace mirl::prompt
