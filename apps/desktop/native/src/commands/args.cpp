/*
 * Reads one command argument out of the JSON payload into a typed value. read_arg finds the
 * member, settles absent and null optional arguments, and then sends records to their own reader
 * and other kinds to read_arg_value. Reasons from either path come back through one wrapper that
 * names the key and the command. Path arguments get a last check for NUL once their text has been
 * read.
 */
#include <fmt/format.h>

#include "commands/args.hpp"

namespace mirl::desktop::commands {

// With the names "html" and "markdown", the string "markdown" and the map {"markdown":null} both
// give 1, while {"markdown":3} is refused because the variant carries no data.
std::expected<std::size_t, std::string> read_unit_enum(const json::Value& value,
                                                       std::initializer_list<std::string_view> names) {
  auto index_of = [&](std::string_view name) -> std::expected<std::size_t, std::string> {
    std::size_t i = 0;
    for (auto n : names) {
      if (n == name) return i;
      ++i;
    }
    return std::unexpected(json::unknown_variant(name, names));
  };
  if (value.is_string()) return index_of(value.as_string());
  if (value.is_object()) {
    const auto& m = value.members();
    // Tested before the first member is touched, since an empty map has none.
    if (m.size() != 1) return std::unexpected(json::invalid_value_text("map", "map with a single key"));
    // The name is looked up before the value is checked, so an unknown variant is reported as such
    // even when its value is wrong too.
    auto found = index_of(m[0].first);
    if (!found) return found;
    if (!m[0].second.is_null()) return std::unexpected(json::invalid_type(m[0].second, "unit"));
    return found;
  }
  return std::unexpected(json::invalid_type(value, "string or map"));
}

// Optional kinds share the case of their plain kind because read_arg has already dealt with absent
// and null. A caller that comes here directly has to do that itself.
std::expected<ArgValue, std::string> read_arg_value(const json::Value& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::String:
    case ArgKind::OptString: {
      auto s = json::read_string(value);
      if (!s) return std::unexpected(s.error());
      return ArgValue(std::move(*s));
    }
    case ArgKind::Bool:
    case ArgKind::OptBool: {
      auto b = json::read_bool(value);
      if (!b) return std::unexpected(b.error());
      return ArgValue(*b);
    }
    case ArgKind::U32: {
      auto u = json::read_u32(value);
      if (!u) return std::unexpected(u.error());
      return ArgValue(*u);
    }
    case ArgKind::U64: {
      auto u = json::read_u64(value);
      if (!u) return std::unexpected(u.error());
      return ArgValue(*u);
    }
    case ArgKind::OptStrings: {
      if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
      std::vector<std::string> out;
      out.reserve(value.as_array().size());
      // One element that is not a string refuses the whole list; no partial list is returned.
      for (const auto& e : value.as_array()) {
        auto s = json::read_string(e);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
      }
      return ArgValue(std::move(out));
    }
    case ArgKind::Format: {
      auto i = read_unit_enum(value, {"html", "markdown"});
      if (!i) return std::unexpected(i.error());
      // Relies on the order of the names above: index 0 is "html". Reordering that list would swap
      // the formats without an error.
      return ArgValue(*i == 0 ? ExportFormat::Html : ExportFormat::Markdown);
    }
    // Records cannot be read from the kind alone, so this leads to the refusal at the end.
    case ArgKind::Record:
      break;
  }
  return std::unexpected(std::string("record arguments need their reader"));
}

namespace {
// A new optional kind must be added here, or leaving the argument out would be refused as a
// missing key.
bool is_optional(ArgKind k) { return k == ArgKind::OptString || k == ArgKind::OptBool || k == ArgKind::OptStrings; }

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Whether a read path argument (a text or a list of texts) holds a NUL.
bool path_holds_nul(const ArgValue& v) {
  // Values that are neither a text nor a list of texts fall through to false, so the path flag has
  // no effect on them.
  if (const auto* s = std::get_if<std::string>(&v)) return holds_nul(*s);
  if (const auto* list = std::get_if<std::vector<std::string>>(&v)) {
    for (const auto& s : *list) {
      if (holds_nul(s)) return true;
    }
  }
  return false;
}
}  // namespace

std::expected<ArgValue, std::string> read_arg(const Payload& payload, std::string_view command, const Param& param,
                                              const RecordReader* record_reader) {
  const std::string_view key = param.name;
  // Adds the outer text, so reasons passed in must not repeat that prefix.
  auto refuse = [&](std::string_view reason) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
  };
  const json::Value* args = payload.value();
  if (!args) return refuse(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
  const json::Value* member = args->find(key);  // a non-object payload has no members
  if (!member) {
    if (is_optional(param.arg)) return ArgValue{};
    return refuse(fmt::format("command {} missing required key {}", command, key));
  }
  // A null for a kind that is not optional goes on to its reader and is judged there.
  if (member->is_null() && is_optional(param.arg)) return ArgValue{};
  if (param.arg == ArgKind::Record) {
    // Covers both a missing pointer and an empty std::function, which would throw when called.
    if (!record_reader || !*record_reader) return refuse("no reader for this record");
    auto r = (*record_reader)(*member);
    if (!r) return refuse(r.error());
    return ArgValue(std::move(*r));
  }
  auto r = read_arg_value(*member, param.arg);
  if (!r) return refuse(r.error());
  // Comes after the read because it needs the typed value. Records have returned by now, so their
  // paths are not looked at here.
  if (param.path && path_holds_nul(*r)) return refuse(kPathWithNul);
  return r;
}

}  // namespace mirl::desktop::commands
