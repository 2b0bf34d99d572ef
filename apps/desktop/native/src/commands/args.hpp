#pragma once
// Reading one parameter of a command from its argument payload, with the
// refusal texts the interface sees.

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/index.hpp"
#include "commands/invocation.hpp"
#include "mirl/json.hpp"
#include "mirl/reading/export.hpp"

namespace mirl::desktop::commands {

// The library's own, so a read format goes to the export as it is.
using ExportFormat = reading::ExportFormat;

// A read argument; std::monostate is an optional argument that was absent or null.
using ArgValue = std::variant<std::monostate, std::string, bool, std::uint32_t, std::uint64_t,
                              std::vector<std::string>, std::any, ExportFormat>;

// A record's own reader: the value to the record (held in std::any), or the
// reader's message.
using RecordReader = std::function<std::expected<std::any, std::string>(const json::Value&)>;

// The reason given for a path argument that holds a NUL character.
inline constexpr std::string_view kPathWithNul = "the path holds a NUL character, which no file name can contain";

// Reads the argument `param` of command `command`. On refusal the message is
// the whole "invalid args `{key}` for command `{name}`: {reason}" text.
std::expected<ArgValue, std::string> read_arg(const Payload& payload, std::string_view command, const Param& param,
                                              const RecordReader* record_reader);

// The reason text of a value read by a plain kind (no record); for tests and
// record readers that reuse the kinds.
std::expected<ArgValue, std::string> read_arg_value(const json::Value& value, ArgKind kind);

// An enumeration of unit variants as the records write them: a string naming
// the variant, or a map with exactly that one key holding null. Returns the
// index into `names`.
std::expected<std::size_t, std::string> read_unit_enum(const json::Value& value,
                                                       std::initializer_list<std::string_view> names);

}  // namespace mirl::desktop::commands
