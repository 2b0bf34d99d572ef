/*
 * Turns the positions stored in parsed values into ParseErrors, and reads enumerations and string
 * lists whose errors are placed that way. A value knows its own first and last byte but not where
 * its key stands, so a refusal about a key searches the parsed text again. The readers stop at the
 * first problem and hand it back as the unexpected side of the result.
 */
#include "json/record_read.hpp"

#include <vector>

namespace mirl::json {

ParseError at_first(const Value& v, std::string description) {
  return ParseError{std::move(description), v.line(), v.column()};
}

ParseError at_last(const Value& v, std::string description) {
  return ParseError{std::move(description), v.end_line(), v.end_column()};
}

ParseError at_kind(const Value& v, std::string description) {
  if (v.is_array() || v.is_object()) return at_first(v, std::move(description));
  return at_last(v, std::move(description));
}

// Finds the value's first byte, then steps back over whitespace and the colon to the key's closing
// quote. In `{"a": 1}` the value is at column 7, the colon at 5 and the quote at 4, which is
// reported. If the text does not match, the error falls back to the value's own start.
ParseError at_key(std::string_view text, const Value& member_value, std::string description) {
  // Only reached on a refusal, so a scan of the text costs nothing that matters.
  if (member_value.line() == 0) return at_first(member_value, std::move(description));
  std::size_t i = 0;
  for (std::uint32_t line = 1; line < member_value.line() && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  std::size_t k = i + member_value.column() - 1;  // the value's first byte
  auto skip_back = [&] {
    while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '\n' || text[k - 1] == '\r')) --k;
  };
  skip_back();
  if (k == 0 || text[k - 1] != ':') return at_first(member_value, std::move(description));
  --k;
  skip_back();
  if (k == 0 || text[k - 1] != '"') return at_first(member_value, std::move(description));
  const std::size_t quote = k - 1;
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t j = 0; j < quote; ++j) {
    if (text[j] == '\n') {
      ++line;
      line_start = j + 1;
    }
  }
  return ParseError{std::move(description), line, quote - line_start + 1};
}

RecordRead<std::size_t> read_variant(std::string_view text, const Value& v, std::span<const std::string_view> names) {
  auto find = [&](std::string_view name) -> std::size_t {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return names.size();
  };
  auto unknown = [&](std::string_view name) {
    return unknown_variant(name, std::vector<std::string_view>(names.begin(), names.end()));
  };
  if (v.is_string()) {
    const std::size_t i = find(v.as_string());
    if (i == names.size()) return std::unexpected(at_last(v, unknown(v.as_string())));
    return i;
  }
  if (v.is_object() && v.members().size() == 1) {
    const auto& [name, unit] = v.members().front();
    const std::size_t i = find(name);
    // The name is checked before its value, so `{"x": 3}` with an unknown `x` is reported at the
    // key and not at the 3.
    if (i == names.size()) return std::unexpected(at_key(text, unit, unknown(name)));
    if (!unit.is_null()) return std::unexpected(at_kind(unit, invalid_type(unit, "unit variant")));
    return i;
  }
  return std::unexpected(at_first(v, "expected value"));
}

RecordRead<std::vector<std::string>> read_strings(const Value& v) {
  return read_sequence<std::string>(v, [](const Value& e) { return placed(e, read_string(e)); });
}

std::string located_message(const ParseError& e) {
  if (e.line == 0) return e.description;
  return e.message();
}

}  // namespace mirl::json
