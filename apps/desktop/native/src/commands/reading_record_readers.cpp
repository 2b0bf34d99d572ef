/*
 * Describes two reading records as lists of fields and lets read_plain_record fill them from an
 * object or an array. Each parser starts with a fresh record, binds the fields to its members and
 * returns either the filled record or the first error text. Only the last field of each record may
 * be left out.
 */
#include "commands/reading_record_readers.hpp"

#include "commands/record_fields.hpp"

namespace mirl::desktop::commands {

namespace {

using detail::Field;
using detail::RecordShape;
using Msg = std::optional<std::string>;

// Stands in for the default wording about surplus elements: six values for the five-field context
// are reported as length 6 against this text.
constexpr std::string_view kTooMany = "fewer elements in array";

// A text that only absence defaults: null is refused like any other non-string.
Field defaulted_text_field(std::string_view name, std::string& out) {
  Field f = detail::text_field(name, out);
  // Both flags are needed because each form checks only its own: required for a missing object
  // key, array_default for an array that ends early.
  f.required = false;
  f.array_default = true;
  return f;
}

Field u32_field(std::string_view name, std::uint32_t& out) {
  return Field{name, true, false, [&out](const json::Value& v) -> Msg {
                 auto r = json::read_u32(v);
                 if (!r) return r.error();
                 out = *r;
                 return std::nullopt;
               }};
}

}  // namespace

std::expected<reading::ReadingContextInput, std::string> parse_reading_context_input(const json::Value& value) {
  reading::ReadingContextInput out;
  // Set before reading, since a field left out never runs its converter. An array of four texts
  // therefore keeps "NONE", while one of three fails at index 3, personal_notes.
  out.revisit_type = "NONE";
  RecordShape shape{{detail::text_field("saved_reason", out.saved_reason),
                     detail::text_field("focus_questions", out.focus_questions),
                     detail::text_field("revisit_condition", out.revisit_condition),
                     detail::text_field("personal_notes", out.personal_notes),
                     defaulted_text_field("revisit_type", out.revisit_type)},
                    false,
                    "struct ReadingContextInput with 5 elements",
                    kTooMany};
  if (Msg err = detail::read_plain_record(value, shape, "ReadingContextInput")) return std::unexpected(std::move(*err));
  return out;
}

std::expected<reading::AnnotationPayload, std::string> parse_annotation_payload(const json::Value& value) {
  reading::AnnotationPayload out;
  // start and end are converted separately and not compared with each other here.
  RecordShape shape{{detail::text_field("id", out.id), detail::text_field("article_id", out.article_id),
                     detail::text_field("quote", out.quote), u32_field("start", out.start),
                     u32_field("end", out.end), defaulted_text_field("note", out.note)},
                    false,
                    "struct AnnotationPayload with 6 elements",
                    kTooMany};
  if (Msg err = detail::read_plain_record(value, shape, "AnnotationPayload")) return std::unexpected(std::move(*err));
  return out;
}

}  // namespace mirl::desktop::commands
