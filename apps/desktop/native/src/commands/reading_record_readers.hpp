#pragma once
// Reading the record arguments of the reading commands: the context of
// `reading_update_context` and the highlight of `reading_annotation_upsert`.
// Shape and JSON types only; ranges and contents are the library's to judge.

#include <expected>
#include <string>

#include "mirl/json.hpp"
#include "mirl/reading/records.hpp"

namespace mirl::desktop::commands {

std::expected<reading::ReadingContextInput, std::string> parse_reading_context_input(const json::Value& value);
std::expected<reading::AnnotationPayload, std::string> parse_annotation_payload(const json::Value& value);

}  // namespace mirl::desktop::commands
