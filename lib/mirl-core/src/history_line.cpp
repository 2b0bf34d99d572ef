#include "history_line.hpp"

#include <array>

#include "mirl/json.hpp"

namespace mirl::history::detail {

namespace {

constexpr std::array<std::string_view, 6> kKeys = {"version", "at", "file", "op", "bytes", "blob"};

// Stores `v` in field `f` when it has the field's type: a JSON integer within
// 64 unsigned bits for version and bytes, a string for the others.
bool assign(HistoryEntry& e, std::size_t f, const json::Value& v) {
  if (f == 0 || f == 4) {
    if (v.kind() != json::Kind::UInt) return false;
    (f == 0 ? e.version : e.bytes) = v.as_uint();
    return true;
  }
  if (!v.is_string()) return false;
  std::string& field = f == 1 ? e.at : f == 2 ? e.file : f == 3 ? e.op : e.blob;
  field = v.as_string();
  return true;
}

}  // namespace

std::optional<HistoryEntry> parse_history_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::nullopt;
  HistoryEntry e;
  if (parsed->is_array()) {
    const auto& items = parsed->as_array();
    if (items.size() != kKeys.size()) return std::nullopt;
    for (std::size_t f = 0; f < kKeys.size(); ++f) {
      if (!assign(e, f, items[f])) return std::nullopt;
    }
    return e;
  }
  if (!parsed->is_object()) return std::nullopt;
  std::array<bool, kKeys.size()> seen{};
  for (const auto& [key, value] : parsed->members()) {
    for (std::size_t f = 0; f < kKeys.size(); ++f) {
      if (key != kKeys[f]) continue;
      if (seen[f] || !assign(e, f, value)) return std::nullopt;  // twice, or of the wrong type
      seen[f] = true;
    }
  }
  for (bool s : seen) {
    if (!s) return std::nullopt;
  }
  return e;
}

}  // namespace mirl::history::detail
