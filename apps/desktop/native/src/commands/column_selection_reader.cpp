/*
 * Turns a JSON value into a column set-up selection or an error message. The "mode" tag is judged
 * first, because it decides which other fields are read. The value may be an object with a "mode"
 * key or an array whose first element is the tag. The remaining fields are read into locals
 * through a record shape, and moved into the result only once reading has succeeded.
 */
#include "commands/column_selection_reader.hpp"

#include "commands/record_fields.hpp"

namespace mirl::desktop::commands {

namespace {

using detail::Field;
using detail::RecordShape;
using Msg = std::optional<std::string>;

// The returned field keeps a reference to `out`, so the variable must outlive every shape that
// holds the field.
Field bool_field(std::string_view name, bool& out) {
  return Field{name, true, false, [&out](const json::Value& v) -> Msg {
                 auto r = json::read_bool(v);
                 if (!r) return r.error();
                 out = *r;
                 return std::nullopt;
               }};
}

Field headings_field(std::vector<ColumnHeadingSelection>& out) {
  return Field{"headings", true, false, [&out](const json::Value& v) -> Msg {
                 if (!v.is_array()) return json::invalid_type(v, "a sequence");
                 out.clear();
                 // The first heading that fails ends the reading, and its message becomes the
                 // error for the whole field.
                 for (const auto& e : v.as_array()) {
                   auto h = parse_column_heading_selection(e);
                   if (!h) return h.error();
                   out.push_back(std::move(*h));
                 }
                 return std::nullopt;
               }};
}

}  // namespace

std::expected<ColumnHeadingSelection, std::string> parse_column_heading_selection(const json::Value& value) {
  ColumnHeadingSelection out;
  RecordShape shape{{detail::text_field("name", out.name), bool_field("done", out.done)},
                    true,
                    "struct ColumnHeadingSelection with 2 elements"};
  Msg err = detail::read_plain_record(value, shape, "ColumnHeadingSelection");
  if (err) return std::unexpected(std::move(*err));
  return out;
}

std::expected<ColumnSetupSelection, std::string> parse_column_setup_selection(const json::Value& value) {
  constexpr std::string_view kTag = "mode";
  // Gives the tag's place in the list of names: "defaults" is 0, "defaults_and_start" 1,
  // "existing" 2. Both switches below depend on this order.
  auto judge = [](const json::Value& tag) -> std::expected<std::size_t, std::string> {
    std::size_t i = 0;
    if (auto err = detail::tag_name_error(tag, {"defaults", "defaults_and_start", "existing"}, i)) {
      return std::unexpected(std::move(*err));
    }
    return i;
  };

  std::vector<const json::Value::Member*> entries;
  std::size_t index = 0;
  if (value.is_object()) {
    // The tag may stand anywhere among the members, so the other members are set aside until the
    // loop has found it.
    bool seen = false;
    for (const auto* m : json::sorted_members(value)) {
      if (m->first != kTag) {
        entries.push_back(m);
        continue;
      }
      // A second "mode" is refused even when it repeats the same value.
      if (seen) return std::unexpected(json::duplicate_field(kTag));
      seen = true;
      auto r = judge(m->second);
      if (!r) return std::unexpected(r.error());
      index = *r;
    }
    if (!seen) return std::unexpected(json::missing_field(kTag));
  } else if (value.is_array()) {
    if (value.as_array().empty()) return std::unexpected(json::missing_field(kTag));
    auto r = judge(value.as_array()[0]);
    if (!r) return std::unexpected(r.error());
    index = *r;
  } else {
    return std::unexpected(json::invalid_type(value, "internally tagged enum ColumnSetupSelection"));
  }

  ColumnSetupSelection out;
  // The shape's fields write into these locals, so they are declared before it and stay alive
  // until the reading is done.
  std::string task_id;
  std::vector<ColumnHeadingSelection> headings;
  RecordShape shape;
  switch (index) {
    case 0:
      break;  // other keys are skipped
    case 1:
      shape = RecordShape{{detail::text_field("task_id", task_id)},
                          true,
                          "struct variant ColumnSetupSelection::DefaultsAndStart with 1 element"};
      break;
    default:
      shape = RecordShape{{headings_field(headings)}, true, "struct variant ColumnSetupSelection::Existing with 1 element"};
      break;
  }
  // The tag is already consumed: `entries` leaves it out, and the 1 steps over it in an array. For
  // example ["defaults_and_start","t1"] gives index 1, and "t1" is read as the task id.
  Msg err = value.is_object() ? detail::read_object_fields(entries, shape)
                              : detail::read_array_fields(value.as_array(), 1, shape);
  if (err) return std::unexpected(std::move(*err));
  switch (index) {
    case 0: out.mode = ColumnSetupMode::Defaults; break;
    case 1:
      out.mode = ColumnSetupMode::DefaultsAndStart;
      out.task_id = std::move(task_id);
      break;
    default:
      out.mode = ColumnSetupMode::Existing;
      out.headings = std::move(headings);
      break;
  }
  return out;
}

}  // namespace mirl::desktop::commands
