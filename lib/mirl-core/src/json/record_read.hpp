#pragma once
// Reading typed records out of a parsed JSON value with the reader's own
// positions: a problem is placed where a streaming reader would have stopped.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/json.hpp"

namespace mirl::json {

template <class T>
using RecordRead = std::expected<T, ParseError>;

// At the value's first byte (an array or object of the wrong kind).
ParseError at_first(const Value& v, std::string description);
// At the value's last byte (a closing bracket: a missing field, a short array).
ParseError at_last(const Value& v, std::string description);
// A value of the wrong kind or range: containers at their first byte, scalars
// at their last.
ParseError at_kind(const Value& v, std::string description);
// At the closing quote of the key whose value is `member_value`; `text` is the
// text that was parsed.
ParseError at_key(std::string_view text, const Value& member_value, std::string description);

// A plain reader's result with its message placed by at_kind.
template <class T>
RecordRead<T> placed(const Value& v, std::expected<T, std::string> r) {
  if (!r) return std::unexpected(at_kind(v, std::move(r).error()));
  return std::move(*r);
}

// Stores a successful read in `slot`.
template <class T, class U>
RecordRead<void> assign(T& slot, RecordRead<U> read) {
  if (!read) return std::unexpected(std::move(read).error());
  slot = std::move(*read);
  return {};
}

// An array whose elements `read_element` turns into T, in order; anything else
// is "invalid type: …, expected a sequence".
template <class T, class ReadElement>
RecordRead<std::vector<T>> read_sequence(const Value& v, ReadElement&& read_element) {
  if (!v.is_array()) return std::unexpected(at_kind(v, invalid_type(v, "a sequence")));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const Value& e : v.as_array()) {
    RecordRead<T> item = read_element(e);
    if (!item) return std::unexpected(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

// An array of strings.
RecordRead<std::vector<std::string>> read_strings(const Value& v);

// An enumeration written as one of `names`: a string, or an object whose only
// key is the name and whose value is null. Anything else is "expected value".
// The result is the index into `names`.
RecordRead<std::size_t> read_variant(std::string_view text, const Value& v, std::span<const std::string_view> names);

// The same as an enumeration whose values are numbered like `names`.
template <class E>
RecordRead<E> read_enum(std::string_view text, const Value& v, std::span<const std::string_view> names) {
  auto i = read_variant(text, v, names);
  if (!i) return std::unexpected(std::move(i).error());
  return static_cast<E>(*i);
}

// "description at line L column C", or the description alone without a position.
std::string located_message(const ParseError& e);

}  // namespace mirl::json
