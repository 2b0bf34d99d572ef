#pragma once
// Shared machinery of the record readers: a record is an object whose entries
// are walked in key byte order, or an array of its fields by position.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/json.hpp"

namespace mirl::desktop::commands::detail {

// A field's converter stores the value into the record or returns the message.
using Convert = std::function<std::optional<std::string>(const json::Value&)>;

struct Field {
  std::string_view name;
  bool required = true;       // absent in the object form: "missing field"
  bool array_default = false;  // may be left off at the end of the array form
  Convert convert;
};

struct RecordShape {
  std::vector<Field> fields;
  bool deny_unknown = false;            // other keys: "unknown field"
  std::string_view length_text;         // "struct ... with N elements"
  std::string_view too_many_text = {};  // more elements; "N elements in sequence" when empty
};

// Object form: `entries` are the members to walk (already sorted, tag removed).
std::optional<std::string> read_object_fields(const std::vector<const json::Value::Member*>& entries,
                                              const RecordShape& shape);
// Array form: `elements` from index `first`.
std::optional<std::string> read_array_fields(const json::Value::Array& elements, std::size_t first,
                                             const RecordShape& shape);

// A plain record, as an object or an array of its fields; any other value is
// the invalid type with `struct_name` expected.
std::optional<std::string> read_plain_record(const json::Value& value, const RecordShape& shape,
                                             std::string_view struct_name);

// A required text field, and one holding a list of texts.
Field text_field(std::string_view name, std::string& out);
Field text_list_field(std::string_view name, std::vector<std::string>& out);

// A tag given as a string naming one of `names`.
std::optional<std::string> tag_name_error(const json::Value& tag, std::initializer_list<std::string_view> names,
                                          std::size_t& index);

}  // namespace mirl::desktop::commands::detail
