// Reading the frontmatter mapping into FrontmatterData.

#include <fmt/format.h>

#include "mirl/parse.hpp"
#include "util/text.hpp"
#include "util/yaml.hpp"

namespace mirl::parse {

namespace {

using yaml::Kind;
using yaml::Value;

std::string at(const Value& v) { return yaml::position_suffix(v.line, v.column); }

using yaml::describe;

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}{}", describe(v), expected, at(v));
}

std::string duplicate_field(std::string_view name, const Value& key) {
  return fmt::format("duplicate field `{}`{}", name, at(key));
}

std::string missing_field(std::string_view name, const Value& mapping) {
  if (mapping.line == 0) return fmt::format("missing field `{}`", name);
  return fmt::format("missing field `{}`{}", name, at(mapping));
}

// Stands in for a null value, so that null fails on its first required field rather than on its
// type: a null column reports a missing `id`, null frontmatter a missing `mirl-spec`.
Value empty_mapping() {
  Value v;
  v.kind = Kind::Mapping;
  return v;
}

// Nothing is converted: an unquoted 12 read as an integer is refused, so such an id or name must
// be quoted.
std::expected<std::string, std::string> required_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.text;
}

}  // namespace

std::string_view debug_name(CompletionPolicy p) { return p == CompletionPolicy::Strict ? "Strict" : "Normal"; }

std::expected<ColumnDefinition, std::string> visit_column_definition(const Value& value) {
  static const Value kEmpty = empty_mapping();
  const Value& m = value.is_null() ? kEmpty : value;
  if (!m.is_mapping()) return std::unexpected(invalid_type(m, "a column mapping with id and name"));
  ColumnDefinition col;
  bool have_id = false, have_name = false, have_type = false;
  for (const auto& e : m.entries) {
    // The key's type is checked before its name, so a non-string key is refused, while an unknown
    // string key falls through the branches below and is ignored.
    if (!e.key.is_string()) return std::unexpected(invalid_type(e.key, "a string key"));
    const std::string& k = e.key.text;
    if (k == "id" || k == "name") {
      // One branch serves both fields, each with its own flag. The flag is tested before the value
      // is read, so a second `id` is reported as a duplicate even if its value also has the wrong
      // type.
      bool& have = k == "id" ? have_id : have_name;
      if (have) return std::unexpected(duplicate_field(k, e.key));
      have = true;
      auto s = required_string(e.value);
      if (!s) return std::unexpected(s.error());
      (k == "id" ? col.id : col.name) = std::move(*s);
    } else if (k == "type") {
      // A null type leaves col.type empty, as if the key were absent, so only the flag can tell
      // that the key was already seen.
      if (have_type) return std::unexpected(duplicate_field(k, e.key));
      have_type = true;
      if (e.value.is_null()) {
        col.type.reset();
      } else if (e.value.is_string()) {
        col.type = e.value.text;
      } else {
        return std::unexpected(invalid_type(e.value, "a string"));
      }
    }
  }
  // Takes `value` rather than `m`, so a null column is reported at its own position and not that
  // of the shared empty mapping.
  if (!have_id) return std::unexpected(missing_field("id", value));
  if (!have_name) return std::unexpected(missing_field("name", value));
  return col;
}

// Null gives an empty list, and the first bad column ends the read. Names repeated across columns
// are not refused here; the parser's lookup by heading text takes the first match.
std::expected<std::vector<ColumnDefinition>, std::string> visit_column_definitions(const Value& value) {
  std::vector<ColumnDefinition> out;
  if (value.is_null()) return out;
  if (!value.is_sequence()) return std::unexpected(invalid_type(value, "a sequence of columns"));
  out.reserve(value.items.size());
  for (const auto& item : value.items) {
    auto col = visit_column_definition(item);
    if (!col) return std::unexpected(col.error());
    out.push_back(std::move(*col));
  }
  return out;
}

// The caller must pass a mapping, since the kind is not checked here. Entry errors come out in
// source order, and a missing `mirl-spec` is reported only once every entry has passed.
std::expected<FrontmatterData, std::string> visit_frontmatter_map(const Value& m) {
  FrontmatterData data;
  bool have_spec = false, have_columns = false, have_policy = false;
  for (const auto& e : m.entries) {
    if (!e.key.is_string()) return std::unexpected(invalid_type(e.key, "a string key"));
    const std::string& k = e.key.text;
    if (k == "mirl-spec") {
      if (have_spec) return std::unexpected(duplicate_field(k, e.key));
      have_spec = true;
      // Kept as the raw value, whatever its kind; check_version judges it after this returns, so a
      // malformed column is reported ahead of an unsupported version.
      data.mirl_spec = e.value;
    } else if (k == "columns") {
      if (have_columns) return std::unexpected(duplicate_field(k, e.key));
      have_columns = true;
      auto cols = visit_column_definitions(e.value);
      if (!cols) return std::unexpected(cols.error());
      data.columns = std::move(*cols);
    } else if (k == "completion-policy") {
      if (have_policy) return std::unexpected(duplicate_field(k, e.key));
      have_policy = true;
      // Unlike `columns`, a null value is refused here, and the match is exact: `Strict` is an
      // unknown variant.
      if (!e.value.is_string()) return std::unexpected(invalid_type(e.value, "`normal` or `strict`"));
      if (e.value.text == "normal") {
        data.completion_policy = CompletionPolicy::Normal;
      } else if (e.value.text == "strict") {
        data.completion_policy = CompletionPolicy::Strict;
      } else {
        return std::unexpected(
            fmt::format("unknown variant `{}`, expected `normal` or `strict`{}", e.value.text, at(e.value)));
      }
    }
  }
  if (!have_spec) return std::unexpected(missing_field("mirl-spec", m));
  return data;
}

std::expected<FrontmatterData, std::string> frontmatter_from_yaml(const Value& value) {
  if (value.is_null()) return visit_frontmatter_map(empty_mapping());
  if (!value.is_mapping()) return std::unexpected(invalid_type(value, "a frontmatter mapping"));
  return visit_frontmatter_map(value);
}

CoreError invalid_frontmatter_error(std::string_view yaml_error) {
  return CoreError::with_text(ErrorKind::InvalidFrontmatter, yaml_error);
}

CoreError spec_not_positive_error() {
  return CoreError::with_text(ErrorKind::InvalidFrontmatter, "mirl-spec must be a positive integer");
}

// check_version puts this text into its unsupported-version error, so a rendering that is not
// valid UTF-8 is replaced whole by a fixed word.
std::string render_yaml_value(const yaml::Value& value) {
  std::string s = yaml::render(value);
  if (!text::is_valid_utf8(s)) return "unknown";
  return std::string(text::trim_white_space(s));
}

}  // namespace mirl::parse
