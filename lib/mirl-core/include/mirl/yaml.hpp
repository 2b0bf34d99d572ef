#pragma once
// A YAML value as read from a document: ordered mappings, sequences and
// scalars resolved by the YAML 1.2 core schema, with the scalar's style.

#include <cstdint>
#include <string>
#include <vector>

namespace mirl::yaml {

enum class Kind : std::uint8_t { Null, Bool, Int, Float, String, Sequence, Mapping };
enum class ScalarStyle : std::uint8_t { None, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Entry;

struct Value {
  Kind kind = Kind::Null;
  ScalarStyle style = ScalarStyle::None;  // None for collections
  bool boolean = false;
  // Int: the magnitude and its sign (so every u64 and i64 fits).
  bool negative = false;
  // The reading stopped inside this node at a syntax error: what it holds is
  // all that came before the fault.
  bool cut_short = false;
  std::uint64_t magnitude = 0;
  double number = 0.0;              // Float
  std::string text;                 // String; the source text of any scalar otherwise
  std::vector<Value> items;         // Sequence
  std::vector<Entry> entries;       // Mapping, in document order
  std::uint64_t line = 0;           // 1-based position of the node
  std::uint64_t column = 0;

  bool is_null() const { return kind == Kind::Null; }
  bool is_string() const { return kind == Kind::String; }
  bool is_mapping() const { return kind == Kind::Mapping; }
  bool is_sequence() const { return kind == Kind::Sequence; }

  // Structural equality (positions and styles ignored).
  bool same_as(const Value& other) const;

  bool operator==(const Value&) const = default;
};

struct Entry {
  Value key;
  Value value;
  bool operator==(const Entry&) const = default;
};

// The value written as block-style YAML, without a trailing line break.
std::string render(const Value& v);

}  // namespace mirl::yaml
