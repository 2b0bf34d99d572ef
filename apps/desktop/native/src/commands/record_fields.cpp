/*
 * Fills a record from JSON by running the converter that each Field carries, and returns the first
 * error text or nullopt. read_plain_record chooses the object or array walk by the kind of value;
 * a caller with a tag to skip can enter either walk directly. Converters write into the caller's
 * record as they go, so after an error it may be partly filled and should be dropped.
 */
#include "commands/record_fields.hpp"

namespace mirl::desktop::commands::detail {

std::optional<std::string> read_object_fields(const std::vector<const json::Value::Member*>& entries,
                                              const RecordShape& shape) {
  std::vector<bool> seen(shape.fields.size(), false);
  for (const auto* entry : entries) {
    std::size_t i = 0;
    for (; i < shape.fields.size(); ++i) {
      if (shape.fields[i].name == entry->first) break;
    }
    // The search ran off the end, so the key belongs to no field; it is skipped unless the shape
    // denies unknown keys.
    if (i == shape.fields.size()) {
      if (!shape.deny_unknown) continue;
      std::vector<std::string_view> names;
      for (const auto& f : shape.fields) names.push_back(f.name);
      if (names.empty()) return json::unknown_field(entry->first, {});
      return std::string("unknown field `") + entry->first + "`, expected " + json::one_of(names);
    }
    // Checked before converting, so a repeated key is refused and cannot overwrite the value
    // already stored.
    if (seen[i]) return json::duplicate_field(entry->first);
    seen[i] = true;
    if (auto err = shape.fields[i].convert(entry->second)) return err;
  }
  // Missing fields are looked for only after the walk, so a wrong type in a present field is
  // reported ahead of an absent one. The first gap in shape order is the one named.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (!seen[i] && shape.fields[i].required) return json::missing_field(shape.fields[i].name);
  }
  return std::nullopt;
}

std::optional<std::string> read_array_fields(const json::Value::Array& elements, std::size_t first,
                                             const RecordShape& shape) {
  // The comparison keeps the unsigned subtraction from wrapping: an empty array with first at 1
  // gives 0.
  const std::size_t given = elements.size() > first ? elements.size() - first : 0;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (i < given) {
      if (auto err = shape.fields[i].convert(elements[first + i])) return err;
    } else if (!shape.fields[i].array_default) {
      // The index doubles as the length found: four values for a nine-field record with no
      // defaults stop at i = 4 and report length 4.
      return json::invalid_length(i, shape.length_text);
    }
  }
  // Surplus elements are noticed only after the fields have converted, so a bad element among them
  // is reported first.
  if (given > shape.fields.size()) {
    if (!shape.too_many_text.empty()) return json::invalid_length(given, shape.too_many_text);
    return json::invalid_length(given, json::elements_in_sequence(shape.fields.size()));
  }
  return std::nullopt;
}

std::optional<std::string> read_plain_record(const json::Value& value, const RecordShape& shape,
                                             std::string_view struct_name) {
  if (value.is_object()) return read_object_fields(json::sorted_members(value), shape);
  if (value.is_array()) return read_array_fields(value.as_array(), 0, shape);
  return json::invalid_type(value, std::string("struct ") + std::string(struct_name));
}

Field text_field(std::string_view name, std::string& out) {
  return Field{name, true, false, [&out](const json::Value& v) -> std::optional<std::string> {
                 auto r = json::read_string(v);
                 if (!r) return r.error();
                 out = std::move(*r);
                 return std::nullopt;
               }};
}

Field text_list_field(std::string_view name, std::vector<std::string>& out) {
  return Field{name, true, false, [&out](const json::Value& v) -> std::optional<std::string> {
                 if (!v.is_array()) return json::invalid_type(v, "a sequence");
                 // Clearing first makes the list replace earlier content instead of adding to it.
                 out.clear();
                 for (const auto& e : v.as_array()) {
                   auto r = json::read_string(e);
                   if (!r) return r.error();
                   out.push_back(std::move(*r));
                 }
                 return std::nullopt;
               }};
}

// Matches the tag exactly and sets index to its position in names: for names a, b, c the tag b
// gives 1. On an error index is left unchanged, so callers must check the result before using it.
std::optional<std::string> tag_name_error(const json::Value& tag, std::initializer_list<std::string_view> names,
                                          std::size_t& index) {
  if (!tag.is_string()) return json::invalid_type(tag, "variant identifier");
  std::size_t i = 0;
  for (auto n : names) {
    if (n == tag.as_string()) {
      index = i;
      return std::nullopt;
    }
    ++i;
  }
  return json::unknown_variant(tag.as_string(), names);
}

}  // namespace mirl::desktop::commands::detail
