#pragma once
// Reads one YAML document with libyaml's event API into a mirl::yaml::Value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/yaml.hpp"

namespace mirl::yaml {

struct ReadError {
  std::string message;  // already carries "at line L column C" when known
  // The same fault in parts, for callers that place the position themselves:
  // the description without the fault's own position, and that position.
  std::string description;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

struct ReadOptions {
  std::uint64_t first_line = 1;       // line number of the text's first line
  std::size_t max_nodes = 100'000;    // cap on nodes, aliases expanded
};

// At most this many nested sequences and mappings; the top one counts.
inline constexpr int kMaxNestingLevels = 127;

// Empty text or a text of comments only reads as Null.
std::expected<Value, ReadError> read_document(std::string_view text, const ReadOptions& options = {});

// The first document of a text, for readers that judge its records before its
// syntax. A syntax error keeps the tree read up to it, every node it cut short
// marked `cut_short`; the size and nesting caps still fail at once.
struct FirstDocument {
  Value root;                             // Null when the text holds no document
  std::optional<ReadError> syntax_error;  // met in the first document or right after it
  bool more_documents = false;            // a second document begins after the first
};
std::expected<FirstDocument, ReadError> read_first_document(std::string_view text, const ReadOptions& options = {});

// How a plain scalar resolves under the core schema.
Value resolve_plain(std::string_view text);

// A found value as the record messages name it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

// " at line L column C".
std::string position_suffix(std::uint64_t line, std::uint64_t column);

}  // namespace mirl::yaml
