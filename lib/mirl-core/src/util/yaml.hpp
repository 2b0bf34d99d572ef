#pragma once
// Reads one YAML document with libyaml's event API into a mirl::yaml::Value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mirl/yaml.hpp"

namespace mirl::yaml {

struct ReadError {
  std::string message;  // already carries "at line L column C" when known
};

struct ReadOptions {
  std::uint64_t first_line = 1;       // line number of the text's first line
  std::size_t max_nodes = 100'000;    // cap on nodes, aliases expanded
};

// Empty text or a text of comments only reads as Null.
std::expected<Value, ReadError> read_document(std::string_view text, const ReadOptions& options = {});

// How a plain scalar resolves under the core schema.
Value resolve_plain(std::string_view text);

}  // namespace mirl::yaml
