// Judging an agent's alignment reply against the task document.

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "mirl/prompt.hpp"
#include "util/text.hpp"

namespace mirl::prompt {

namespace {

constexpr std::string_view kFence = "```";

CoreError invalid_alignment(std::string text) {
  return CoreError::with_text(ErrorKind::InvalidAlignment, std::move(text));
}

// The text the reply's JSON object is read from, or none.
std::optional<std::string_view> candidate_text(std::string_view reply) {
  const std::string_view trimmed = text::trim_white_space(reply);
  // A reply that opens with a brace is taken whole, with whatever follows the object, and is left
  // to the JSON parser to judge.
  if (trimmed.starts_with('{')) return trimmed;

  if (const std::size_t open = trimmed.find(kFence); open != std::string_view::npos) {
    std::string_view body = trimmed.substr(open + kFence.size());
    // The rest of the fence's line is its language word.
    if (const std::size_t nl = body.find('\n'); nl != std::string_view::npos) body = body.substr(nl + 1);
    // Without a closing fence the block is not used, and the brace search below runs over the
    // whole reply instead.
    if (const std::size_t close = body.find(kFence); close != std::string_view::npos) {
      return text::trim_white_space(body.substr(0, close));
    }
  }

  // The widest span between braces: "Result: {..} done" gives "{..}". Braces in the prose around
  // the object widen the span, and the parser then sees that text too.
  const std::size_t first = trimmed.find('{');
  const std::size_t last = trimmed.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  return trimmed.substr(first, last - first + 1);
}

// "path:line": a path that is not blank, then a line from 1 to 4294967295,
// digits only with at most one leading plus sign.
bool is_path_line(std::string_view citation) {
  const std::size_t colon = citation.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (text::trim_white_space(citation.substr(0, colon)).empty()) return false;
  std::string_view line = citation.substr(colon + 1);
  if (line.starts_with('+')) line.remove_prefix(1);
  if (line.empty()) return false;
  std::uint64_t n = 0;
  for (char c : line) {
    if (!text::is_ascii_digit(c)) return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > UINT32_MAX) return false;
  }
  return n != 0;
}

// The reason a verdict is refused, or none when it passes the tests after
// the ID checks.
std::optional<std::string> content_refusal(const AlignmentVerdict& v) {
  // The other verdicts may come without citations, but the ones they do give are still checked for
  // their form.
  const bool needs_citation = v.verdict == Verdict::Done || v.verdict == Verdict::Partial;
  if (needs_citation && v.citations.empty()) return "a done or partial verdict requires at least one path:line citation";
  for (const std::string& c : v.citations) {
    if (is_path_line(c)) continue;
    std::string reason = "citation ";
    text::append_debug_quoted(reason, c, text::C1Controls::Escape);
    reason += " is not in path:line form";
    return reason;
  }
  // A partial verdict without a percent passes, and the percent of any other verdict is not looked
  // at.
  if (v.verdict == Verdict::Partial && v.percent && (*v.percent < 1 || *v.percent > 99)) {
    return "percent must be between 1 and 99";
  }
  return std::nullopt;
}

}  // namespace

// Fails as a whole only when no response can be read from the reply. A single bad verdict is put
// under rejected with its reason, and the rest are still judged.
Result<AlignmentReview> check_alignment_reply(const parse::TaskFile& document, std::string_view reply) {
  const std::optional<std::string_view> candidate = candidate_text(reply);
  if (!candidate) return std::unexpected(invalid_alignment("no JSON object found in the response"));
  MIRL_TRY(AlignmentResponse response, read_alignment_response(*candidate));

  // Views into the document's own IDs, which stay put for the whole call. A set also merges an ID
  // that the document gives twice.
  std::unordered_set<std::string_view> known;
  for (const parse::Task& task : document.tasks) {
    if (task.id) known.insert(*task.id);
  }

  AlignmentReview review;
  review.truncated = response.truncated;
  // Holds the views found in `known` rather than views of v.task_id, because the verdicts are
  // moved into the review below and their strings go with them.
  std::unordered_set<std::string_view> seen;
  for (AlignmentVerdict& v : response.verdicts) {
    std::optional<std::string> refusal;
    if (!known.contains(v.task_id)) {
      refusal = "unknown task id; not present in the document";
    } else if (!seen.insert(*known.find(v.task_id)).second) {
      // Seen from its first known verdict on, accepted or not.
      refusal = "duplicate verdict for the same task";
    } else {
      refusal = content_refusal(v);
    }
    if (refusal) {
      review.rejected.push_back(RejectedVerdict{std::move(v.task_id), std::move(*refusal)});
    } else {
      review.accepted.push_back(std::move(v));
    }
  }

  // Missing means that no verdict named the task. One whose verdict was rejected for its content
  // was named, so it is not listed here.
  for (std::string_view id : known) {
    if (!seen.contains(id)) review.missing.emplace_back(id);
  }
  // The order of an unordered_set is unspecified; sorting makes the result the same on each run.
  std::sort(review.missing.begin(), review.missing.end());
  return review;
}

void write_alignment_review(json::Writer& w, const AlignmentReview& review) {
  w.begin_object();
  w.key("accepted").begin_array();
  for (const AlignmentVerdict& v : review.accepted) write_alignment_verdict(w, v);
  w.end_array();
  w.key("rejected").begin_array();
  // A rejected verdict is written with its ID and the reason alone; its citations and the rest
  // were not kept.
  for (const RejectedVerdict& r : review.rejected) {
    w.begin_object();
    w.key("task_id").string(r.task_id);
    w.key("reason").string(r.reason);
    w.end_object();
  }
  w.end_array();
  w.key("missing").begin_array();
  for (const std::string& id : review.missing) w.string(id);
  w.end_array();
  w.key("truncated").boolean(review.truncated);
  w.end_object();
}

}  // namespace mirl::prompt
