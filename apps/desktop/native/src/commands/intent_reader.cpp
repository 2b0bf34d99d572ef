/*
 * Turns the JSON of a board change into a typed DesktopIntent, or into a message that says what is
 * wrong with it. A record may come as an object with a "type" member or as an array whose first
 * element is the tag. Reading takes two steps: judge_tag finds the variant and sets the other
 * members aside, then read_variant_fields runs them through a RecordShape whose converters write
 * straight into local variables. Those variables must therefore outlive the shape's use, and the
 * result is put together only after the reading.
 */
#include "commands/intent_reader.hpp"

#include "commands/args.hpp"
#include "commands/record_fields.hpp"

namespace mirl::desktop::commands {

namespace {

using detail::Convert;
using detail::Field;
using detail::RecordShape;
using Msg = std::optional<std::string>;

// Flips the sense of a result: std::expected is true on success, while a Msg holds a value only on
// failure. The converters may call it after moving the value out of r, since on success it looks
// at nothing but the state.
template <class E>
Msg fail(const std::expected<E, std::string>& r) {
  return r ? Msg{} : Msg{r.error()};
}

// The converter keeps a reference to out, not a copy, so the target must still be alive and in
// place when the shape is read. A value of the wrong type leaves out as it was.
Convert to_string(std::string& out) {
  return [&out](const json::Value& v) -> Msg {
    auto r = json::read_string(v);
    if (r) out = std::move(*r);
    return fail(r);
  };
}

// An explicit null counts as a valid value and clears the target, so null is told apart from a
// wrong type before read_string sees it.
Convert to_opt_string(std::optional<std::string>& out) {
  return [&out](const json::Value& v) -> Msg {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    auto r = json::read_string(v);
    if (r) out = std::move(*r);
    return fail(r);
  };
}

Convert to_bool(bool& out) {
  return [&out](const json::Value& v) -> Msg {
    auto r = json::read_bool(v);
    if (r) out = *r;
    return fail(r);
  };
}

// Reads the number only as a u8. Whether a percentage lies above 100 is not judged here.
Convert to_u8(std::uint8_t& out) {
  return [&out](const json::Value& v) -> Msg {
    auto r = json::read_u8(v);
    if (r) out = *r;
    return fail(r);
  };
}

Convert to_opt_u8(std::optional<std::uint8_t>& out) {
  return [&out](const json::Value& v) -> Msg {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    auto r = json::read_u8(v);
    if (r) out = *r;
    return fail(r);
  };
}

Convert to_opt_evidence(std::optional<EvidenceRange>& out) {
  return [&out](const json::Value& v) -> Msg {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    auto r = parse_evidence_range(v);
    if (r) out = std::move(*r);
    return fail(r);
  };
}

// Nests one tagged record inside another: the target of a move_task goes through
// parse_move_target, and its message becomes the message of the whole intent.
Convert to_target(MoveTarget& out) {
  return [&out](const json::Value& v) -> Msg {
    auto r = parse_move_target(v);
    if (r) out = std::move(*r);
    return fail(r);
  };
}

Convert to_scope(PriorityScope& out) {
  return [&out](const json::Value& v) -> Msg {
    // The result is a position in this list, so the order is tied to the next line: "task" gives 0
    // and Task, "subtree" gives 1 and Subtree.
    auto r = read_unit_enum(v, {"task", "subtree"});
    if (r) out = *r == 0 ? PriorityScope::Task : PriorityScope::Subtree;
    return fail(r);
  };
}

Field required(std::string_view name, Convert c) { return Field{name, true, false, std::move(c)}; }
// array_default is handed on to Field unchanged. The callers pass true for note, evidence and
// scope, and false for column and priority, so the choice has to be made field by field.
Field optional(std::string_view name, Convert c, bool array_default) { return Field{name, false, array_default, std::move(c)}; }

// A tagged record: the tag under `tag_key` (or first in the array form) picks
// the variant, whose fields are then read from the rest.
struct Tagged {
  std::string_view tag_key;
  std::string_view expected;  // invalid type of the whole value
};

// The tag of the array form: its first element.
std::expected<const json::Value*, std::string> array_tag(const json::Value& value, const Tagged& t) {
  if (value.is_array()) {
    // The empty array is caught before element 0 is read, and is reported like an object without
    // its tag.
    if (value.as_array().empty()) return std::unexpected(json::missing_field(t.tag_key));
    return &value.as_array()[0];
  }
  return std::unexpected(json::invalid_type(value, t.expected));
}

// Expects a value that judge_tag has already accepted. Anything that is not an object must be an
// array by now, which as_array() relies on.
Msg read_variant_fields(const json::Value& value, const std::vector<const json::Value::Member*>& entries,
                        const RecordShape& shape) {
  if (value.is_object()) return detail::read_object_fields(entries, shape);
  // Starts at element 1, because element 0 is the tag. ["set_failed","T1","why"] thus gives id
  // "T1" and note "why", in the order of the shape's fields.
  return detail::read_array_fields(value.as_array(), 1, shape);
}

}  // namespace

// Has no tag, so it goes through read_plain_record. Both ends are strings, and their order is not
// compared here.
std::expected<EvidenceRange, std::string> parse_evidence_range(const json::Value& value) {
  EvidenceRange out;
  RecordShape shape{{required("from", to_string(out.from)), required("to", to_string(out.to))},
                    false,
                    "struct EvidenceRange with 2 elements"};
  Msg err = detail::read_plain_record(value, shape, "EvidenceRange");
  if (err) return std::unexpected(std::move(*err));
  return out;
}

namespace {

// A tag judged in the walk order: a duplicate tag is reported only after the
// first one passed.
template <class Judge>
std::expected<std::size_t, std::string> judge_tag(const json::Value& value, const Tagged& t,
                                                  std::vector<const json::Value::Member*>& entries, Judge judge) {
  if (value.is_object()) {
    bool seen = false;
    std::size_t index = 0;
    // The tag may stand anywhere among the members, so the walk goes to the end and collects the
    // others in entries. These are pointers into value, which must outlive them. For the array
    // form entries stays empty.
    for (const auto* m : json::sorted_members(value)) {
      if (m->first != t.tag_key) {
        entries.push_back(m);
        continue;
      }
      if (seen) return std::unexpected(json::duplicate_field(t.tag_key));
      seen = true;
      auto r = judge(m->second);
      if (!r) return r;
      index = *r;
    }
    if (!seen) return std::unexpected(json::missing_field(t.tag_key));
    return index;
  }
  auto tag = array_tag(value, t);
  if (!tag) return std::unexpected(tag.error());
  return judge(**tag);
}

}  // namespace

std::expected<MoveTarget, std::string> parse_move_target(const json::Value& value) {
  static constexpr Tagged kTagged{"type", "internally tagged enum MoveTarget"};
  std::vector<const json::Value::Member*> entries;
  // The tag may be a variant number or a name, and both must lead to the same case: 2 and "before"
  // each give index 2, while 4 is refused. The order of the names is therefore bound to the two
  // switches below.
  auto index = judge_tag(value, kTagged, entries, [](const json::Value& tag) -> std::expected<std::size_t, std::string> {
    if (tag.kind() == json::Kind::UInt) {
      if (tag.as_uint() < 4) return static_cast<std::size_t>(tag.as_uint());
      return std::unexpected(json::invalid_value(tag, "variant index 0 <= i < 4"));
    }
    std::size_t i = 0;
    if (auto err = detail::tag_name_error(tag, {"column_start", "column_end", "before", "after"}, i)) {
      return std::unexpected(std::move(*err));
    }
    return i;
  });
  if (!index) return std::unexpected(index.error());

  MoveTarget out;
  std::string task_id;
  RecordShape shape;
  // The shape has to be known before reading. The two column variants keep an empty shape, yet the
  // rest of the record is still read against it.
  switch (*index) {
    case 0:
    case 1:
      break;
    case 2:
      shape = RecordShape{{required("task_id", to_string(task_id))}, false, "struct variant MoveTarget::Before with 1 element"};
      break;
    default:
      shape = RecordShape{{required("task_id", to_string(task_id))}, false, "struct variant MoveTarget::After with 1 element"};
      break;
  }
  if (auto err = read_variant_fields(value, entries, shape)) return std::unexpected(std::move(*err));
  // A second switch is needed because task_id is filled only by the read above; moving it any
  // earlier would store an empty id.
  switch (*index) {
    case 0: out.where = MoveTarget::ColumnStart{}; break;
    case 1: out.where = MoveTarget::ColumnEnd{}; break;
    case 2: out.where = MoveTarget::Before{std::move(task_id)}; break;
    default: out.where = MoveTarget::After{std::move(task_id)}; break;
  }
  return out;
}

std::expected<DesktopIntent, std::string> parse_desktop_intent(const json::Value& value) {
  static constexpr Tagged kTagged{"type", "internally tagged enum DesktopIntent"};
  std::vector<const json::Value::Member*> entries;
  auto index = judge_tag(value, kTagged, entries, [](const json::Value& tag) -> std::expected<std::size_t, std::string> {
    std::size_t i = 0;
    // A name's position here selects the case below, with move_task, index 6, falling to default.
    // A new name needs its case at the same position.
    if (auto err = detail::tag_name_error(
            tag, {"add_task", "set_completed", "set_partial", "set_failed", "set_body", "set_priority", "move_task"}, i)) {
      return std::unexpected(std::move(*err));
    }
    return i;
  });
  if (!index) return std::unexpected(index.error());

  DesktopIntent out;
  Msg err;
  // Each case follows the same order: declare r, bind the shape to its fields, read, then move r
  // into out. Moving before reading would fill a record that is no longer used.
  switch (*index) {
    case 0: {
      DesktopIntent::AddTask r;
      RecordShape shape{{required("body", to_string(r.body)), optional("column", to_opt_string(r.column), false)},
                        false,
                        "struct variant DesktopIntent::AddTask with 2 elements"};
      err = read_variant_fields(value, entries, shape);
      out.change = std::move(r);
      break;
    }
    case 1: {
      DesktopIntent::SetCompleted r;
      RecordShape shape{{required("id", to_string(r.id)), required("completed", to_bool(r.completed)),
                         optional("note", to_opt_string(r.note), true),
                         optional("evidence", to_opt_evidence(r.evidence), true)},
                        false,
                        "struct variant DesktopIntent::SetCompleted with 4 elements"};
      err = read_variant_fields(value, entries, shape);
      out.change = std::move(r);
      break;
    }
    case 2: {
      DesktopIntent::SetPartial r;
      RecordShape shape{{required("id", to_string(r.id)), required("percent", to_u8(r.percent)),
                         required("note", to_string(r.note))},
                        false,
                        "struct variant DesktopIntent::SetPartial with 3 elements"};
      err = read_variant_fields(value, entries, shape);
      out.change = std::move(r);
      break;
    }
    case 3: {
      DesktopIntent::SetFailed r;
      RecordShape shape{{required("id", to_string(r.id)), required("note", to_string(r.note))},
                        false,
                        "struct variant DesktopIntent::SetFailed with 2 elements"};
      err = read_variant_fields(value, entries, shape);
      out.change = std::move(r);
      break;
    }
    case 4: {
      DesktopIntent::SetBody r;
      RecordShape shape{{required("id", to_string(r.id)), required("body", to_string(r.body))},
                        false,
                        "struct variant DesktopIntent::SetBody with 2 elements"};
      err = read_variant_fields(value, entries, shape);
      out.change = std::move(r);
      break;
    }
    case 5: {
      DesktopIntent::SetPriority r;
      RecordShape shape{{required("id", to_string(r.id)), optional("priority", to_opt_u8(r.priority), false),
                         optional("scope", to_scope(r.scope), true)},
                        false,
                        "struct variant DesktopIntent::SetPriority with 3 elements"};
      err = read_variant_fields(value, entries, shape);
      out.change = std::move(r);
      break;
    }
    default: {
      DesktopIntent::MoveTask r;
      RecordShape shape{{required("id", to_string(r.id)), required("column", to_string(r.column)),
                         required("target", to_target(r.target)), optional("note", to_opt_string(r.note), true),
                         optional("evidence", to_opt_evidence(r.evidence), true)},
                        false,
                        "struct variant DesktopIntent::MoveTask with 5 elements"};
      err = read_variant_fields(value, entries, shape);
      out.change = std::move(r);
      break;
    }
  }
  // One check serves all cases. After a failure out holds a partly filled change, which is dropped
  // here and never reaches the caller.
  if (err) return std::unexpected(std::move(*err));
  return out;
}

}  // namespace mirl::desktop::commands
